#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tonemill::tool {

// A problem with an input file, told in the reader's terms: which file, which
// frame (or entry) and which field. The message is complete as it stands, so
// the command line prints it unchanged.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A problem found while decoding one field of a payload, before the payload's
// place in a file is known. Readers catch it and re-throw an InputError that
// names the file and the frame.
class FieldError : public std::runtime_error {
public:
    FieldError(std::string field, const std::string& detail)
        : std::runtime_error(detail), mField(std::move(field)) {}
    const std::string& field() const { return mField; }

private:
    std::string mField;
};

// "FILE: frame N: FIELD: detail", leaving out the parts that are not known.
inline std::string describeInputProblem(const std::string& path, int64_t frame,
                                        const std::string& field, const std::string& detail) {
    std::string text = path;
    if (frame >= 0) text += ": frame " + std::to_string(frame);
    if (!field.empty()) text += ": " + field;
    text += ": " + detail;
    return text;
}

}  // namespace tonemill::tool
