#pragma once

#include <string>

namespace tonemill::tool {

// Inputs that can be read only once (standard input as "-", a pipe, a FIFO,
// a character device) are copied once, at the start of the run, into an
// anonymous temporary file, since every reader reads its input more than
// once (the first bytes tell the format, a video is demuxed and decoded
// apart and sought in). The copy has no name (O_TMPFILE, else a file removed
// as soon as it is made), so nothing is left behind by any end of the run.

// Spools `path` when it is such an input; a file by any other name is left
// as it is. Returns an error line ("PATH: ...") or "" when `path` can be
// read. At most one input of a run comes from standard input: a second name
// of it (or of one pipe) is refused. Prints one note on standard error with
// the size of what was spooled.
std::string spoolIfStream(const std::string& path);

// The name to open for the input the user named `path`: its spooled copy
// (/proc/self/fd/N), /dev/stdin for "-", else `path` itself. Messages keep
// naming `path`.
std::string readablePath(const std::string& path);

}  // namespace tonemill::tool
