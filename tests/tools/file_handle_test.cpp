#include "tools/common/FileHandle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/tool_fixture.h"

namespace tonemill::tool {
namespace {

// F_GETFD fails on a closed descriptor. The kernel reuses numbers, so ask before anything else
// opens a file, or a closed one may look open again.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(FileHandle, ClosesItsDescriptorOnceWhateverWayItEnds) {
    int fd = -1;
    {
        const FileHandle file = FileHandle::open("/dev/null", "rb");
        ASSERT_TRUE(file);
        fd = file.descriptor();
        EXPECT_TRUE(isOpen(fd));
    }
    EXPECT_FALSE(isOpen(fd)) << "the destructor left it open";

    FileHandle first = FileHandle::open("/dev/null", "rb");
    const int firstFd = first.descriptor();
    FileHandle moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.descriptor(), firstFd);
    FileHandle second = FileHandle::open("/dev/null", "rb");
    const int secondFd = second.descriptor();
    moved = std::move(second);  // gives up the first file
    EXPECT_EQ(moved.descriptor(), secondFd);
    // An equal number would name the second file, which is still open here, so the check only
    // makes sense when they differ.
    if (secondFd != firstFd) EXPECT_FALSE(isOpen(firstFd));
    EXPECT_EQ(moved.close(), 0);
    EXPECT_FALSE(isOpen(secondFd));
    EXPECT_EQ(moved.close(), 0) << "a second close is a no-op";
}

TEST(FileHandle, CloseTellsAWriteThatNeverReachedTheFile) {
    // The bytes sit in the stream's buffer until the close, which is where a
    // full disk shows.
    FileHandle full = FileHandle::open("/dev/full", "wb");
    ASSERT_TRUE(full);
    EXPECT_EQ(fwrite("0123456789", 1, 10, full.get()), 10u);
    EXPECT_EQ(full.close(), ENOSPC);

    FileHandle flushed = FileHandle::open("/dev/full", "wb");
    setvbuf(flushed.get(), nullptr, _IONBF, 0);  // the write fails at once; the close alone would succeed
    const size_t written = fwrite("0123456789", 1, 10, flushed.get());
    const int error = flushed.close();
    EXPECT_NE(written, 10u);
    // Nothing is left to flush by now, so this ENOSPC has to stem from the earlier failed write.
    EXPECT_EQ(error, ENOSPC);
}

TEST(FileHandle, OpeningFailuresLeaveItEmptyWithTheReason) {
    // A successful call need not reset errno, so a leftover ENOENT could satisfy the check below.
    errno = 0;
    EXPECT_FALSE(FileHandle::open("/nonexistent/file", "rb"));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_FALSE(FileHandle::create("/nonexistent/file", 0644));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(FileHandle().descriptor(), -1);
}

TEST(FileHandle, CreateTruncatesAndKeepsTheDescriptorFromChildProcesses) {
    test::TempFolder folder;
    const auto path = folder / "traces";
    test::writeFile(path, std::string("old contents"));
    FileHandle file = FileHandle::create(path, 0600);
    ASSERT_TRUE(file);
    EXPECT_NE(fcntl(file.descriptor(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(test::readText(path), "");

    const auto fresh = folder / "fresh";
    // The temporary handle closes at the end of this statement; the file stays for stat to
    // examine.
    ASSERT_TRUE(FileHandle::create(fresh, 0600));
    struct stat info;
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    // The mask drops the file type bits. A common umask such as 022 takes nothing from 0600, so
    // the mode compares exactly.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// writeFile is the one way the tool writes a file: whatever stops a byte on
// its way, the caller hears of it, with the file's name and the reason.
TEST(FileHandle, WriteFileTellsEveryFailureWithTheReason) {
    test::TempFolder folder;
    const std::string bytes(100000, 'x');
    // The result of fwrite is dropped on purpose: the caller can hear of a failure only through
    // writeFile itself.
    auto fill = [&](FILE* file) { fwrite(bytes.data(), 1, bytes.size(), file); };
    const struct {
        std::filesystem::path path;
        const char* message;
    } cases[] = {
        {"/dev/full", "/dev/full: cannot write: No space left on device"},  // seen at the close
        {folder / "missing" / "file", "missing/file: cannot write: No such file or directory"},
        {folder.path(), ": cannot write: Is a directory"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path.string());
        try {
            writeFile(k.path, fill);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
        }
    }

    const auto written = folder / "written";
    writeFile(written, fill, 0600);
    EXPECT_EQ(test::readText(written), bytes);
    struct stat info {};
    ASSERT_EQ(stat(written.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // An exception from the writer leaves through writeFile, the file closed.
    const int before = FileHandle::open("/dev/null", "rb").descriptor();
    // A logic_error is not a runtime_error, so this also shows that the writer's own exception is
    // not turned into a write failure.
    EXPECT_THROW(writeFile(folder / "thrown", [](FILE*) { throw std::logic_error("writer failed"); }),
                 std::logic_error);
    // open returns the lowest free number: if the first probe got 5, a leaked descriptor would
    // hold 5 and this probe would get 6.
    EXPECT_EQ(FileHandle::open("/dev/null", "rb").descriptor(), before) << "a descriptor leaked";
}

// A write that fails halfway leaves the previous file as it was, and nothing
// beside it; one that succeeds replaces it whole, keeping its permissions.
// A link is never written through (nor replaced): a link planted where an
// output goes would otherwise aim the write at any file.
TEST(FileHandle, WriteFileKeepsThePreviousFileUntilTheNewOneIsWhole) {
    test::TempFolder folder;
    const auto target = folder / "result.json";
    test::writeFile(target, std::string("the previous good result"));
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const std::string half(50000, 'n');
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listing();

    EXPECT_THROW(writeFile(target,
                           [&](FILE* file) {
                               fwrite(half.data(), 1, half.size(), file);
                               fflush(file);
                               throw std::runtime_error("disk full halfway");
                           }),
                 std::runtime_error);
    EXPECT_EQ(test::readText(target), "the previous good result");
    EXPECT_EQ(listing(), before) << "a partial file was left";

    writeFile(target, [&](FILE* file) { fwrite(half.data(), 1, half.size(), file); });
    EXPECT_EQ(test::readText(target), half);
    EXPECT_EQ(listing(), before);
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    for (const char* aim : {"result.json", "missing.json"}) {
        const auto link = folder / "link.json";
        std::filesystem::remove(link);
        std::filesystem::create_symlink(aim, link);
        try {
            writeFile(link, [](FILE* file) { fputs("through the link", file); });
            ADD_FAILURE() << "written through a link to " << aim;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), link.string() + ": is a symbolic link; the tool writes no file through a "
                                                              "link: give its target, or remove it");
        }
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(test::readText(target), half);
        EXPECT_FALSE(std::filesystem::exists(folder / "missing.json"));
    }
}

}  // namespace
}  // namespace tonemill::tool
