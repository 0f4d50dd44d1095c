#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tonemill::tool {

// An output folder that appears complete or not at all: files are written
// into a hidden temporary folder beside it, and commit() moves that folder
// into place. A folder that is destroyed uncommitted (an error on the way)
// removes its temporary folder. An existing folder at the final path is
// replaced only when it holds nothing but files this tool writes.
class OutputFolder {
public:
    // Throws std::runtime_error when the final path is taken by something
    // else or the temporary folder cannot be made.
    OutputFolder(std::filesystem::path finalPath, std::vector<std::string> fileNames);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    std::filesystem::path file(const std::string& name) const { return mTemporary / name; }
    const std::filesystem::path& finalPath() const { return mFinal; }

    // Throws std::runtime_error when the folder cannot be moved into place.
    void commit();

    // Throws when `path` exists and is not a folder of these files only.
    static void checkReplaceable(const std::filesystem::path& path, const std::vector<std::string>& fileNames);

private:
    std::filesystem::path mFinal;
    std::filesystem::path mTemporary;
    std::vector<std::string> mFileNames;
    bool mCommitted = false;
};

}  // namespace tonemill::tool
