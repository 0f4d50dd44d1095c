#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace tonemill::tool {

// What a run has begun to write and not finished: a hidden file or folder
// beside its target, `.NAME.tonemill-partial-...`, moved over the target
// once complete. Every one is known to the process while it exists, so that
// an interruption removes it, and is locked (flock) by its writer while it
// lives, so that a later run can tell the leftovers of a killed one (no lock
// held) from those of a run still writing (locked), and removes them.
//
// Creating one, and moving one into place, take the target folder's lock
// (flock on the folder itself), as does everything a run checks before it
// replaces a target: two runs writing one target take turns there, so that
// none checks a folder while another moves it.
class PartialPath {
public:
    enum class Kind { File, Folder };

    PartialPath() = default;
    // Removes it unless it was moved into place.
    ~PartialPath();
    PartialPath(PartialPath&& other) noexcept;
    PartialPath& operator=(PartialPath&& other) noexcept;
    PartialPath(const PartialPath&) = delete;
    PartialPath& operator=(const PartialPath&) = delete;

    // Makes a new one beside `target` (a file with `permissions` before the
    // umask, or a folder with 0777 before the umask), after removing the
    // leftovers of killed runs in that folder. Throws std::runtime_error
    // "TARGET: cannot write: REASON" (a file) or "FOLDER: cannot create a
    // folder there: REASON" when it cannot.
    static PartialPath create(const std::filesystem::path& target, Kind kind, mode_t permissions = 0666);

    const std::filesystem::path& path() const { return mPath; }
    // A file's own descriptor for writing, which the caller owns (a
    // duplicate: the lock stays with this object).
    int takeDescriptor() const;

    // Moves it over `target` with the target folder locked, `beforeMove`
    // run first under the lock (a check that the target may be replaced, a
    // previous folder moved aside), `afterMove` last. Throws what they throw,
    // or std::runtime_error "TARGET: cannot write: REASON" when the rename
    // fails; it is then still here and removed by the destructor.
    void moveOver(const std::filesystem::path& target, const std::function<void()>& beforeMove = {},
                  const std::function<void()>& afterMove = {});

private:
    std::filesystem::path mPath;
    Kind mKind = Kind::File;
    int mLock = -1;  // a descriptor of it, holding its flock
};

// The folder `target` is written in ("." for a bare name).
std::filesystem::path folderOf(const std::filesystem::path& target);

// The mark in the hidden name of a previous output folder on its way out
// (".NAME.tonemill-old-XXXXXX"), which a later run removes as a leftover.
inline constexpr const char* kOldOutputMark = ".tonemill-old-";

// Runs `body` with `folder` locked against other runs (flock; where the file
// system cannot lock a folder, unlocked, as before).
void withFolderLocked(const std::filesystem::path& folder, const std::function<void()>& body);

// From main, before any thread starts: SIGINT, SIGTERM and SIGHUP are taken
// by one thread of their own, which removes every partial file and folder of
// the run, says so in one line on standard error ("tonemill: interrupted by
// SIGINT: OUT not written") and ends the process by that signal (so a shell
// sees status 128 + N, 130 for Ctrl-C). SIGPIPE is ignored: a write to a
// closed pipe fails with EPIPE, which the commands report.
void takeInterruptions();

}  // namespace tonemill::tool
