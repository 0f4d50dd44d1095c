#include "tools/output/OutputFolder.h"

#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "tools/common/FileHandle.h"
#include "tools/common/OutputTargets.h"

namespace fs = std::filesystem;

namespace tonemill::tool {

namespace {

// The names the manifest of `folder` lists. Throws when it has none or it
// is not one this tool wrote.
std::set<std::string> manifestFiles(const fs::path& folder) {
    const fs::path manifest = folder / OutputFolder::kManifestName;
    std::ifstream in(manifest, std::ios::binary);
    if (!in)
        throw std::runtime_error(folder.string() + ": exists and was not written by tonemill (it has no " +
                                 OutputFolder::kManifestName +
                                 "; neither has a folder an older tonemill wrote: remove that first); "
                                 "choose another --out");
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    const bool parsed = Json::parseFromStream(builder, in, &root, &errors);
    // The members are looked up only in a parsed object, because jsoncpp throws when other kinds
    // of value are indexed by name. A missing "files" comes back as null and fails the isArray()
    // test below.
    const Json::Value& files = parsed && root.isObject() ? root["files"] : Json::Value::nullSingleton();
    if (!parsed || !root.isObject() || root["tool"] != "tonemill" || !files.isArray())
        throw std::runtime_error(manifest.string() + ": not a manifest tonemill wrote; choose another --out");
    std::set<std::string> names;
    for (const Json::Value& name : files)
        if (name.isString()) names.insert(name.asString());
    return names;
}

// The names are collected before the manifest is written, so it does not list itself;
// checkReplaceable() skips it by name instead. Sorting makes the list independent of the order in
// which the directory is read.
void writeManifest(const fs::path& folder, const std::string& command) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    Json::Value root(Json::objectValue);
    root["tool"] = "tonemill";
    root["command"] = command;
    Json::Value& files = root["files"] = Json::Value(Json::arrayValue);
    for (const std::string& name : names) files.append(name);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    const std::string text = Json::writeString(builder, root) + "\n";
    writeFile(folder / OutputFolder::kManifestName, [&](FILE* file) { fwrite(text.data(), 1, text.size(), file); });
}

}  // namespace

void OutputFolder::checkReplaceable(const fs::path& given) {
    const fs::path path = withoutTrailingSlash(given);
    if (isStandardOutput(given.string()))
        throw std::runtime_error(given.string() + ": an output folder cannot go to standard output; give --out a name");
    // Under the folder's lock: another run may be moving its output there.
    withFolderLocked(path.parent_path(), [&] { checkReplaceableNow(path); });
}

void OutputFolder::checkReplaceableNow(const fs::path& path) {
    refuseFolderOverInput(path);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (!fs::exists(status)) return;
    if (!fs::is_directory(status))
        throw std::runtime_error(path.string() + ": exists and is not a folder; choose another --out");
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, ec)) entries.push_back(entry);
    if (ec) throw std::runtime_error(path.string() + ": cannot be read: " + ec.message());
    if (entries.empty()) return;
    const std::set<std::string> ours = manifestFiles(path);
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name == kManifestName) continue;
        if (ours.count(name) == 0 || !entry.is_regular_file())
            throw std::runtime_error(path.string() + ": exists and holds '" + name +
                                     "', which this tool did not write; choose another --out");
    }
}

OutputFolder::OutputFolder(fs::path finalPath, std::string command)
    : mFinal(withoutTrailingSlash(std::move(finalPath))), mCommand(std::move(command)) {
    checkReplaceable(mFinal);
    std::error_code ec;
    fs::create_directories(folderOf(mFinal), ec);
    mTemporary = PartialPath::create(mFinal, PartialPath::Kind::Folder);
}

OutputFolder::~OutputFolder() = default;

void OutputFolder::commit() {
    writeManifest(mTemporary.path(), mCommand);
    fs::path previous;  // the folder the previous output was moved into
    auto moveAside = [&] {
        // Checked again where nothing moves: the check before the run is long past.
        checkReplaceableNow(mFinal);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(mFinal, ec))) return;
        std::string pattern = (folderOf(mFinal) / ("." + mFinal.filename().string() + kOldOutputMark + "XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error(mFinal.string() + ": cannot move the previous output aside: " + strerror(errno));
        fs::rename(mFinal, fs::path(pattern) / "out", ec);
        if (ec) {
            // The reason is the rename's, not the clean-up's.
            const std::string reason = ec.message();
            fs::remove(pattern, ec);
            throw std::runtime_error(mFinal.string() + ": cannot move the previous output aside: " + reason);
        }
        previous = pattern;
    };
    // The folder stays locked until the previous output is back, should the
    // move fail: unlocked, another run would take its folder for a leftover.
    withFolderLocked(folderOf(mFinal), [&] {
        try {
            mTemporary.moveOver(mFinal, moveAside, [&] {
                std::error_code ec;
                if (!previous.empty()) fs::remove_all(previous, ec);
            });
        } catch (const std::runtime_error&) {
            // The previous output back where it was.
            std::error_code ec;
            if (!previous.empty()) fs::rename(previous / "out", mFinal, ec);
            if (!previous.empty()) fs::remove_all(previous, ec);
            throw;
        }
    });
}

}  // namespace tonemill::tool
