#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/common/InputError.h"
#include "tools/input/InputFile.h"

namespace tonemill::tool {

// Reads a JSON document a window at a time and checks it as jsoncpp's strict
// reader checks a whole document: the same documents pass, and one that does
// not gets the same message, line and column (jsoncpp itself words it, from
// the text at the fault). Memory stays flat in the document's length: a value
// is held only while it is read, except the elements of the one array of the
// root object a listener asks for, each handed over whole as its own text.
//
// Bounds: an element handed over, and any single string, number or comment,
// may be at most kJsonLongestValue bytes long; nesting is bounded as
// jsoncpp bounds it (1000 levels).

constexpr size_t kJsonLongestValue = size_t(1) << 20;

enum class JsonKind { Object, Array, String, Number, Literal };

class JsonStreamListener {
public:
    virtual ~JsonStreamListener() = default;
    // The kind of the root value, before anything in it.
    virtual void root(JsonKind kind) = 0;
    // A member of the root object, as its value begins; `scalar` is the
    // value's text when it is no object or array. True asks for the elements
    // of the value, when it is an array.
    virtual bool rootMember(const std::string& key, JsonKind kind, std::string_view scalar) = 0;
    // One element of that array and its text (valid during the call only).
    virtual void element(size_t index, JsonKind kind, std::string_view text) = 0;
};

// "PATH: not valid JSON: ..." as a parse of the whole document says it.
// `insideElement` tells that the fault lies within an element handed over.
class JsonSyntaxError : public InputError {
public:
    JsonSyntaxError(const std::string& message, bool insideElement)
        : InputError(message), mInsideElement(insideElement) {}
    bool insideElement() const { return mInsideElement; }

private:
    bool mInsideElement;
};

// jsoncpp's list of errors ("* Line L, Column C" and a message on the next
// line, per error) as one line: the first error (the later ones follow from
// it), with a quoted token longer than 40 characters cut to its start and
// its length, so that a 2001-digit number does not fill the terminal.
std::string jsonErrorLine(const std::string& errors);

// Reads the document of `path` to its end through `read`. Throws
// JsonSyntaxError, or InputError for a value over the bounds above.
void readJsonStream(const std::string& path, const ChunkRead& read, JsonStreamListener& listener);

}  // namespace tonemill::tool
