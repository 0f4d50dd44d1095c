#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tonemill::tool {

// Where outputs may go, one rule for every command.

// The descriptor of the real standard output. Descriptor 1 belongs to the
// library's traces once the tool has set up its own output (host/LibraryIo
// tells it here); until then, 1.
int standardOutputDescriptor();
void setStandardOutputDescriptor(int fd);

// Whether an output path names standard output: "-", or /dev/stdout,
// /dev/fd/1, /proc/self/fd/1 (which would otherwise reach descriptor 1 and
// with it the traces' /dev/null). A command whose data goes there writes its
// summary to standard error.
bool isStandardOutput(const std::string& path);
// Whether an input path names standard input: "-", /dev/stdin, /dev/fd/0,
// /proc/self/fd/0.
bool isStandardInput(const std::string& path);

// "out/" and "out" name the same folder; without the slash a link named
// "out" is the link itself, not the folder it points to.
std::filesystem::path withoutTrailingSlash(std::filesystem::path path);

// The files this run reads. No output may be one of them (the same device
// and inode, through any link or other name), nor a folder holding one:
// writeFile and the output folder refuse such an output. Standard input
// (unless it is a regular file) and paths that do not exist are skipped. The files among `outputs` (empty
// ones and standard output aside) are checked at once, so that a refused
// output costs no work: throws std::runtime_error as below.
void protectInputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs = {});
// Throws std::runtime_error "OUT: is the input FILE; ..." when the file
// `output` is an input of the run.
void refuseOutputOverInput(const std::filesystem::path& output);
// Throws std::runtime_error "DIR: holds the input FILE; ..." when the folder
// `folder` is or holds an input of the run (replacing it would remove it).
void refuseFolderOverInput(const std::filesystem::path& folder);

}  // namespace tonemill::tool
