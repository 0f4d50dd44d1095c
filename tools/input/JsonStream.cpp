#include "tools/input/JsonStream.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

namespace tonemill::tool {

namespace {

// Tokens as jsoncpp's reader cuts them, including its quirks: a NUL byte
// where a token starts ends the document, "+1" reads as a number,
// comments pass between members and after elements even in strict mode.
enum class TokenType {
    EndOfStream, ObjectBegin, ObjectEnd, ArrayBegin, ArrayEnd, String, Number,
    Literal, ArraySeparator, MemberSeparator, Comment, Error
};

struct Token {
    TokenType type = TokenType::Error;
    uint64_t start = 0;  // byte offsets in the document
    uint64_t end = 0;
    bool escaped = false;  // a string holding a backslash
};

constexpr uint64_t kNone = UINT64_MAX;
constexpr size_t kChunk = size_t(1) << 20;
// jsoncpp's nesting limit: it refuses a value whose depth (the root's is 0)
// reaches it.
constexpr size_t kStackLimit = 1000;
// Text read past a fault for the message: jsoncpp steps on past the first
// fault to the end of the containers around it, and reports what follows.
constexpr size_t kLookahead = size_t(2) << 20;

std::unique_ptr<Json::CharReader> strictReader() {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// `text` as a JSON string that decodes to it.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Where a parse stands in one open container, for rebuilding it in front of
// the text at a fault.
enum class Phase {
    ArrayFirst,        // after '[': an element or ']'
    ArrayAfterComma,   // an element
    ArrayAfterValue,   // ',' or ']'
    ObjectFirst,       // after '{': a key or '}'
    ObjectAfterComma,  // a key ('}' too after an empty key, as jsoncpp has it)
    ObjectAfterKey,    // ':'
    ObjectAfterColon,  // a value
    ObjectAfterValue,  // ',', '}' or a comment
};

struct Level {
    bool object = false;
    Phase phase = Phase::ArrayFirst;
    std::unordered_set<std::string> keys;
    std::string key;  // the last key read
};

struct Fault {
    uint64_t at;
    std::string skeleton;
};

class StreamChecker {
public:
    StreamChecker(const std::string& path, const ChunkRead& read, JsonStreamListener& listener)
        : mPath(path), mRead(read), mListener(listener), mReader(strictReader()) {}

    void run() {
        try {
            readValue(0, nullptr);
            mRootDone = true;
            const Token after = readToken();
            if (after.type != TokenType::EndOfStream) fail(after);
            if (!mRootIsContainer) fail(Token{TokenType::Error, 0, 0});
        } catch (const Fault& fault) {
            throw JsonSyntaxError(message(fault), mElementStart != kNone);
        }
    }

private:
    // --- the window over the document

    uint64_t docPos() const { return mBufStart + mPos; }
    uint64_t docEnd() const { return mBufStart + mBuf.size(); }

    // Reads the next chunk; false at the end of the document.
    bool refill() {
        if (mEof) return false;
        uint64_t keep = std::min({mTokenStart, mElementStart, mFaultAt, docPos()});
        countLinesTo(keep);
        keep = std::min(keep, mCounted);
        if (keep - mBufStart >= kChunk) {
            mBuf.erase(0, size_t(keep - mBufStart));
            mPos -= size_t(keep - mBufStart);
            mBufStart = keep;
        }
        if (mFaultAt == kNone) checkHeldLength();
        const size_t had = mBuf.size();
        mBuf.resize(had + kChunk);
        const size_t n = mRead(reinterpret_cast<uint8_t*>(mBuf.data() + had), kChunk);
        mBuf.resize(had + n);
        if (n == 0) mEof = true;
        return n > 0;
    }

    // Throws when the element or the token being read, up to the read
    // position, is over the bound.
    void checkHeldLength() {
        if (mElementStart != kNone && docPos() - mElementStart > kJsonLongestValue)
            throw InputError(describeInputProblem(
                mPath, int64_t(mElementIndex), mElementName + "[" + std::to_string(mElementIndex) + "]",
                "is longer than " + std::to_string(kJsonLongestValue >> 20) +
                    " MB (an entry takes some hundred bytes); refused"));
        if (mTokenStart != kNone && docPos() - mTokenStart > kJsonLongestValue)
            throw InputError(mPath + ": the JSON value at byte " + std::to_string(mTokenStart) + " is longer than " +
                             std::to_string(kJsonLongestValue >> 20) + " MB; refused");
    }

    // The byte at the read position, -1 at the end.
    int peek() {
        if (mPos == mBuf.size() && !refill()) return -1;
        return static_cast<unsigned char>(mBuf[mPos]);
    }
    int next() {
        const int c = peek();
        if (c >= 0) ++mPos;
        return c;
    }
    // Whether `n` more bytes are there.
    bool have(size_t n) {
        while (mBuf.size() - mPos < n)
            if (!refill()) return false;
        return true;
    }

    // Lines as jsoncpp counts them: "\r\n", "\r" and "\n" end one each.
    void countLinesTo(uint64_t offset) {
        for (uint64_t i = std::max(mCounted, mBufStart); i < offset;) {
            const char c = mBuf[size_t(i - mBufStart)];
            if (c == '\r') {
                if (i + 1 == docEnd() && !mEof) break;  // its '\n' may follow in the next chunk
                if (i + 1 < docEnd() && mBuf[size_t(i + 1 - mBufStart)] == '\n') ++i;
                mLineStart = i + 1;
                ++mLines;
            } else if (c == '\n') {
                mLineStart = i + 1;
                ++mLines;
            }
            mCounted = ++i;
        }
    }

    // --- tokens

    void skipSpaces() {
        for (int c; (c = peek()) == ' ' || c == '\t' || c == '\r' || c == '\n';) ++mPos;
    }

    Token readToken() {
        mTokenStart = kNone;
        skipSpaces();
        Token token;
        token.start = mTokenStart = docPos();
        if (mCaptureNext) {
            mElementStart = token.start;
            mCaptureNext = false;
        }
        const int c = next();
        switch (c) {
            case -1:
            case 0: token.type = TokenType::EndOfStream; break;
            case '{': token.type = TokenType::ObjectBegin; break;
            case '}': token.type = TokenType::ObjectEnd; break;
            case '[': token.type = TokenType::ArrayBegin; break;
            case ']': token.type = TokenType::ArrayEnd; break;
            case ',': token.type = TokenType::ArraySeparator; break;
            case ':': token.type = TokenType::MemberSeparator; break;
            case '"': token.type = readString(token.escaped) ? TokenType::String : TokenType::Error; break;
            case '\'':  // no single quotes in strict mode: read as jsoncpp reads a comment
            case '/': token.type = readComment() ? TokenType::Comment : TokenType::Error; break;
            case '-':
            case '+':
                if (peek() == 'I') {  // -Infinity and +Infinity are not allowed
                    ++mPos;
                    token.type = TokenType::Error;
                    break;
                }
                [[fallthrough]];
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                readNumber();
                token.type = TokenType::Number;
                break;
            case 't': token.type = match("rue") ? TokenType::Literal : TokenType::Error; break;
            case 'f': token.type = match("alse") ? TokenType::Literal : TokenType::Error; break;
            case 'n': token.type = match("ull") ? TokenType::Literal : TokenType::Error; break;
            default: token.type = TokenType::Error; break;
        }
        token.end = mLastTokenEnd = docPos();
        checkHeldLength();
        return token;
    }

    bool readString(bool& escaped) {
        for (;;) {
            const int c = next();
            if (c < 0) return false;
            if (c == '\\') {
                escaped = true;
                if (next() < 0) return false;
            } else if (c == '"') {
                return true;
            }
        }
    }

    bool readComment() {
        const int kind = next();
        if (kind == '*') {
            while (have(2)) {
                const int c = next();
                if (c == '*' && peek() == '/') break;
            }
            return next() == '/';
        }
        if (kind != '/') return false;
        for (int c; (c = next()) >= 0;) {
            if (c == '\n') break;
            if (c == '\r') {
                if (peek() == '\n') ++mPos;
                break;
            }
        }
        return true;
    }

    void digits() {
        for (int c; (c = peek()) >= '0' && c <= '9';) ++mPos;
    }
    void readNumber() {
        digits();
        if (peek() == '.') {
            ++mPos;
            digits();
        }
        if (const int c = peek(); c == 'e' || c == 'E') {
            ++mPos;
            if (const int sign = peek(); sign == '+' || sign == '-') ++mPos;
            digits();
        }
    }

    bool match(const char* rest) {
        const size_t n = strlen(rest);
        if (!have(n) || mBuf.compare(mPos, n, rest) != 0) return false;
        mPos += n;
        return true;
    }

    std::string_view text(const Token& token) const {
        return std::string_view(mBuf).substr(size_t(token.start - mBufStart), size_t(token.end - token.start));
    }

    // jsoncpp decodes strings (escapes) and numbers ("+", "-.") itself; a
    // token that may fail there is handed to it.
    bool decodes(const Token& token, Json::Value* value) {
        const std::string wrapped = "[" + std::string(text(token)) + "]";
        try {
            return mReader->parse(wrapped.data(), wrapped.data() + wrapped.size(), value, nullptr);
        } catch (const Json::Exception&) {
            return false;
        }
    }
    void checkScalar(const Token& token) {
        Json::Value value;
        if (mayFailToDecode(token) && !decodes(token, &value)) fail(token);
    }
    // Plain strings and integers always decode; escapes and other numbers
    // ("+", "1e", "-.") are for jsoncpp to judge.
    bool mayFailToDecode(const Token& token) const {
        if (token.type == TokenType::String) return token.escaped;
        std::string_view number = text(token);
        if (number[0] == '-') number.remove_prefix(1);
        return number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos;
    }
    std::string key(const Token& token) {
        const std::string_view raw = text(token);
        if (!token.escaped) return std::string(raw.substr(1, raw.size() - 2));
        Json::Value value;
        if (!decodes(token, &value)) fail(token);
        return value[0].asString();
    }

    // --- the grammar, as jsoncpp's readValue, readObject and readArray

    JsonKind kindOf(TokenType type) {
        switch (type) {
            case TokenType::ObjectBegin: return JsonKind::Object;
            case TokenType::ArrayBegin: return JsonKind::Array;
            case TokenType::String: return JsonKind::String;
            case TokenType::Number: return JsonKind::Number;
            default: return JsonKind::Literal;
        }
    }

    // One value at `depth`; `member` names it when it is a member of the root object.
    JsonKind readValue(size_t depth, const std::string* member) {
        if (depth + 1 > kStackLimit) throw JsonSyntaxError(mPath + ": not valid JSON: Exceeded stackLimit in readValue().",
                                                           mElementStart != kNone);
        const Token token = readToken();
        if (depth == 0) {
            mRootIsContainer = token.type == TokenType::ObjectBegin || token.type == TokenType::ArrayBegin;
            if (mRootIsContainer) mListener.root(kindOf(token.type));
        }
        bool capture = false;
        switch (token.type) {
            case TokenType::String:
            case TokenType::Number:
                checkScalar(token);
                [[fallthrough]];
            case TokenType::Literal:
                if (member) mListener.rootMember(*member, kindOf(token.type), text(token));
                break;
            case TokenType::ObjectBegin:
                if (member) mListener.rootMember(*member, JsonKind::Object, {});
                readObject(depth);
                break;
            case TokenType::ArrayBegin:
                if (member) capture = mListener.rootMember(*member, JsonKind::Array, {});
                if (capture) mElementName = *member;
                readArray(depth, capture);
                break;
            default: fail(token);
        }
        return kindOf(token.type);
    }

    void readObject(size_t depth) {
        mLevels.push_back(Level{true, Phase::ObjectFirst, {}, {}});
        for (;;) {
            Level& level = mLevels.back();
            Token name = readToken();
            while (name.type == TokenType::Comment) name = readToken();
            if (name.type == TokenType::ObjectEnd && level.key.empty()) break;
            if (name.type != TokenType::String) fail(name);
            std::string decoded = key(name);
            if (level.keys.count(decoded)) fail(name, &decoded);
            level.key = decoded;
            level.keys.insert(std::move(decoded));
            level.phase = Phase::ObjectAfterKey;
            const Token colon = readToken();
            if (colon.type != TokenType::MemberSeparator) fail(colon);
            level.phase = Phase::ObjectAfterColon;
            const std::string member = depth == 0 ? level.key : std::string();
            readValue(depth + 1, depth == 0 ? &member : nullptr);
            Level& same = mLevels.back();  // readValue may have grown mLevels
            same.phase = Phase::ObjectAfterValue;
            Token comma = readToken();
            if (comma.type != TokenType::ObjectEnd && comma.type != TokenType::ArraySeparator &&
                comma.type != TokenType::Comment)
                fail(comma);
            // After a comment jsoncpp takes any token for the separator.
            while (comma.type == TokenType::Comment) comma = readToken();
            if (comma.type == TokenType::ObjectEnd) break;
            same.phase = Phase::ObjectAfterComma;
        }
        mLevels.pop_back();
    }

    void readArray(size_t depth, bool capture) {
        mLevels.push_back(Level{false, Phase::ArrayFirst, {}, {}});
        skipSpaces();
        if (peek() == ']') {
            readToken();
        } else {
            for (size_t index = 0;; ++index) {
                if (capture) {
                    mCaptureNext = true;
                    mElementIndex = index;
                }
                const JsonKind kind = readValue(depth + 1, nullptr);
                if (capture) {
                    mListener.element(index, kind, std::string_view(mBuf).substr(
                                                       size_t(mElementStart - mBufStart),
                                                       size_t(mLastTokenEnd - mElementStart)));
                    mElementStart = kNone;
                }
                mLevels.back().phase = Phase::ArrayAfterValue;
                Token separator = readToken();
                while (separator.type == TokenType::Comment) separator = readToken();
                if (separator.type == TokenType::ArrayEnd) break;
                if (separator.type != TokenType::ArraySeparator) fail(separator);
                mLevels.back().phase = Phase::ArrayAfterComma;
            }
        }
        mLevels.pop_back();
    }

    // --- faults

    // The open containers as text that brings jsoncpp to where this parse
    // stands, so that the document's own text from the fault on reads there
    // as in the whole document. `duplicate`: the key a duplicate repeats.
    std::string skeleton(const std::string* duplicate) const {
        if (mLevels.empty()) return mRootDone ? "{}" : "";
        std::string out;
        for (const Level& level : mLevels) {
            switch (level.phase) {
                case Phase::ArrayFirst: out += "["; break;
                case Phase::ArrayAfterComma: out += "[null,"; break;
                case Phase::ArrayAfterValue: out += "[null"; break;
                case Phase::ObjectFirst: out += "{"; break;
                case Phase::ObjectAfterComma:
                    out += "{";
                    if (duplicate && *duplicate != level.key) out += quoted(*duplicate) + ":null,";
                    out += quoted(level.key) + ":null,";
                    break;
                case Phase::ObjectAfterKey: out += "{" + quoted(level.key); break;
                case Phase::ObjectAfterColon: out += "{" + quoted(level.key) + ":"; break;
                case Phase::ObjectAfterValue: out += "{" + quoted(level.key) + ":null"; break;
            }
        }
        return out;
    }

    [[noreturn]] void fail(const Token& token, const std::string* duplicate = nullptr) {
        uint64_t at = token.start;
        // At the root, jsoncpp's faults may name the document's start: give it all when it is at hand.
        if (mLevels.empty() && mBufStart == 0) at = 0;
        throw Fault{at, mLevels.empty() && at == 0 ? std::string() : skeleton(duplicate)};
    }

    // jsoncpp's message for the whole document, from the rebuilt containers
    // and the text from the fault on, with its lines and columns moved to
    // the document's.
    std::string message(Fault fault) {
        if (fault.at < mBufStart) fault = Fault{mBufStart, std::string()};  // a root scalar after a megabyte of spaces
        mFaultAt = fault.at;
        while (docEnd() < fault.at + kLookahead && refill()) {}
        countLinesTo(fault.at);
        const uint64_t line = mLines + 1, column = fault.at - mLineStart + 1;
        const std::string synthetic = fault.skeleton + mBuf.substr(size_t(fault.at - mBufStart));
        std::string errors;
        Json::Value ignored;
        bool parsed;
        try {
            parsed = mReader->parse(synthetic.data(), synthetic.data() + synthetic.size(), &ignored, &errors);
        } catch (const Json::Exception& e) {
            return mPath + ": not valid JSON: " + e.what();
        }
        if (parsed) errors = "* Line 1, Column " + std::to_string(fault.skeleton.size() + 1) + "\n  Syntax error\n";
        std::string out;
        static const std::string kLine = "Line ", kColumn = ", Column ";
        size_t from = 0;
        for (size_t at; (at = errors.find(kLine, from)) != std::string::npos;) {
            size_t p = at + kLine.size();
            uint64_t l = 0, c = 0;
            const size_t lineDigits = p;
            while (p < errors.size() && isdigit(static_cast<unsigned char>(errors[p]))) l = l * 10 + uint64_t(errors[p++] - '0');
            if (p == lineDigits || errors.compare(p, kColumn.size(), kColumn) != 0) {
                out += errors.substr(from, p - from);
                from = p;
                continue;
            }
            p += kColumn.size();
            const size_t columnDigits = p;
            while (p < errors.size() && isdigit(static_cast<unsigned char>(errors[p]))) c = c * 10 + uint64_t(errors[p++] - '0');
            if (p == columnDigits) {
                out += errors.substr(from, p - from);
                from = p;
                continue;
            }
            const uint64_t docLine = line + l - 1;
            const uint64_t docColumn = l == 1 ? column + c - 1 - fault.skeleton.size() : c;
            out += errors.substr(from, at - from) + kLine + std::to_string(docLine) + kColumn + std::to_string(docColumn);
            from = p;
        }
        out += errors.substr(from);
        return mPath + ": not valid JSON: " + jsonErrorLine(out);
    }

    const std::string& mPath;
    const ChunkRead& mRead;
    JsonStreamListener& mListener;
    std::unique_ptr<Json::CharReader> mReader;

    std::string mBuf;
    uint64_t mBufStart = 0;
    size_t mPos = 0;
    bool mEof = false;
    uint64_t mTokenStart = kNone;    // held while its token is read
    uint64_t mElementStart = kNone;  // held while an element handed over is read
    uint64_t mFaultAt = kNone;
    uint64_t mLastTokenEnd = 0;
    bool mCaptureNext = false;
    size_t mElementIndex = 0;
    std::string mElementName;
    uint64_t mCounted = 0, mLines = 0, mLineStart = 0;

    std::vector<Level> mLevels;
    bool mRootDone = false;
    bool mRootIsContainer = false;
};

}  // namespace

std::string jsonErrorLine(const std::string& errors) {
    std::string first = errors;
    const size_t next = first.find("\n* ", 1);
    if (next != std::string::npos) first.resize(next);
    if (first.rfind("* ", 0) == 0) first.erase(0, 2);
    // The message's first line break ends the place: "Line 1, Column 40: ...".
    std::string line;
    bool placed = false;
    for (size_t i = 0; i < first.size(); ++i) {
        if (first[i] != '\n' && first[i] != '\r') {
            line += first[i];
            continue;
        }
        while (i + 1 < first.size() && isspace(static_cast<unsigned char>(first[i + 1]))) ++i;
        if (i + 1 < first.size()) line += placed || line.rfind("Line ", 0) != 0 ? " " : ": ";
        placed = true;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Quoted tokens: jsoncpp quotes the text it refused with single quotes.
    constexpr size_t kLongest = 40, kShown = 16;
    std::string shown;
    for (size_t at = 0; at < line.size();) {
        const size_t open = line.find('\'', at);
        const size_t close = open == std::string::npos ? std::string::npos : line.find('\'', open + 1);
        if (close == std::string::npos) {
            shown += line.substr(at);
            break;
        }
        const size_t length = close - open - 1;
        shown += line.substr(at, open - at + 1);
        if (length > kLongest)
            shown += line.substr(open + 1, kShown) + "...' (" + std::to_string(length) + " characters)";
        else
            shown += line.substr(open + 1, length) + "'";
        at = close + 1;
    }
    return shown;
}

void readJsonStream(const std::string& path, const ChunkRead& read, JsonStreamListener& listener) {
    StreamChecker(path, read, listener).run();
}

}  // namespace tonemill::tool
