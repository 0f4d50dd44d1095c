#pragma once

#include <filesystem>
#include <string>

#include "tools/common/PartialOutputs.h"

namespace tonemill::tool {

// An output folder that appears complete or not at all: files are written
// into a hidden partial folder beside it (PartialOutputs.h), and commit()
// moves that folder into place. A folder that is destroyed uncommitted (an
// error on the way) removes its partial folder; so does an interruption.
//
// The last file written into it is a manifest, `.tonemill-output.json`,
// naming the tool, the command and the files. An existing folder at the
// final path is replaced only when it is empty or its manifest lists every
// file in it (a listed file since removed does not matter); any other folder
// is the user's and is refused, and so is a folder that holds an input of
// the run. The check and the replacement are made with the parent folder
// locked, so that runs writing one folder at once take turns.
class OutputFolder {
public:
    static constexpr const char* kManifestName = ".tonemill-output.json";

    // `command` names the command writing it ("simulate", "preview").
    // Throws std::runtime_error when the final path is taken by something
    // else or the temporary folder cannot be made.
    OutputFolder(std::filesystem::path finalPath, std::string command);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    std::filesystem::path file(const std::string& name) const { return mTemporary.path() / name; }
    const std::filesystem::path& finalPath() const { return mFinal; }

    // Writes the manifest and moves the folder into place. Throws
    // std::runtime_error when either fails; the previous folder stays.
    void commit();

    // Throws std::runtime_error, saying why, when `path` exists and is not a
    // folder this tool may replace. Called before a run's work starts, so
    // that a refused --out costs nothing.
    static void checkReplaceable(const std::filesystem::path& path);

private:
    // The check itself, with the parent folder already locked.
    static void checkReplaceableNow(const std::filesystem::path& path);

    std::filesystem::path mFinal;
    std::string mCommand;
    PartialPath mTemporary;
};

}  // namespace tonemill::tool
