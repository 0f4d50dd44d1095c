#include "tools/output/OutputFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tonemill::tool {

void OutputFolder::checkReplaceable(const fs::path& path, const std::vector<std::string>& fileNames) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (!fs::exists(status)) return;
    if (!fs::is_directory(status))
        throw std::runtime_error(path.string() + ": exists and is not a folder; choose another --out");
    for (const fs::directory_entry& entry : fs::directory_iterator(path, ec)) {
        const std::string name = entry.path().filename().string();
        if (std::find(fileNames.begin(), fileNames.end(), name) == fileNames.end() || !entry.is_regular_file())
            throw std::runtime_error(path.string() + ": exists and holds '" + name +
                                     "', which this tool did not write; choose another --out");
    }
    if (ec) throw std::runtime_error(path.string() + ": cannot be read: " + ec.message());
}

OutputFolder::OutputFolder(fs::path finalPath, std::vector<std::string> fileNames)
    : mFinal(std::move(finalPath)), mFileNames(std::move(fileNames)) {
    if (mFinal.filename().empty()) mFinal = mFinal.parent_path();
    checkReplaceable(mFinal, mFileNames);
    fs::path parent = mFinal.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code ec;
    fs::create_directories(parent, ec);
    std::string pattern = (parent / ("." + mFinal.filename().string() + ".partial-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error(parent.string() + ": cannot create a folder there: " + strerror(errno));
    mTemporary = pattern;
    // mkdtemp makes the folder private; the output is an ordinary folder.
    const mode_t mask = umask(0);
    umask(mask);
    fs::permissions(mTemporary, static_cast<fs::perms>(0777 & ~mask), ec);
}

OutputFolder::~OutputFolder() {
    if (mCommitted) return;
    std::error_code ec;
    fs::remove_all(mTemporary, ec);
}

void OutputFolder::commit() {
    std::error_code ec;
    fs::path previous;
    if (fs::exists(fs::symlink_status(mFinal, ec))) {
        checkReplaceable(mFinal, mFileNames);
        std::string pattern = (mFinal.parent_path().empty() ? fs::path(".") : mFinal.parent_path()) /
                              ("." + mFinal.filename().string() + ".old-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error(mFinal.string() + ": cannot move the previous output aside: " + strerror(errno));
        previous = pattern;
        fs::rename(mFinal, previous / "out", ec);
        if (ec) {
            fs::remove(previous, ec);
            throw std::runtime_error(mFinal.string() + ": cannot move the previous output aside: " + ec.message());
        }
    }
    fs::rename(mTemporary, mFinal, ec);
    if (ec) {
        const std::string reason = ec.message();
        if (!previous.empty()) fs::rename(previous / "out", mFinal, ec);
        if (!previous.empty()) fs::remove_all(previous, ec);
        throw std::runtime_error(mFinal.string() + ": cannot move the output into place: " + reason);
    }
    mCommitted = true;
    if (!previous.empty()) fs::remove_all(previous, ec);
}

}  // namespace tonemill::tool
