/*
 * Parses JSON text by recursive descent into a tree of Json values. ParseJson hands the text to a
 * Reader, whose Value calls itself for members and items while one shared position moves forward
 * through the text. Syntax errors end in Fail, which throws, so no half-read tree is returned.
 * Lookups in the finished tree do not throw for an absent key or index but yield a shared null
 * value.
 */
#include "json_value.h"

#include <stdexcept>

namespace mimex::test {

namespace {

// Holds a reference to the text, so the text must outlive the reader. Each method starts at pos_
// and leaves it just after what it consumed.
class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    // Without the check for leftover text, "{} x" would pass as an empty object.
    Json Document() {
        Json value = Value();
        Space();
        if (pos_ != text_.size()) Fail("text after the document");
        return value;
    }

private:
    [[noreturn]] void Fail(const std::string& what) {
        throw std::runtime_error("bad JSON at " + std::to_string(pos_) + ": " + what);
    }
    void Space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\r' || text_[pos_] == '\t'))
            ++pos_;
    }
    // Skips white space first, and that stays consumed even when the character does not match.
    // Callers can therefore probe for a comma and then expect a closing bracket.
    bool Take(char c) {
        Space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void Expect(char c) {
        if (!Take(c)) Fail(std::string("expected ") + c);
    }
    // Compares byte by byte without skipping white space; the bounds test comes first so that a
    // cut-off "tru" fails instead of reading past the end.
    void Word(const char* word) {
        for (const char* p = word; *p; ++p)
            if (pos_ >= text_.size() || text_[pos_++] != *p) Fail("bad literal");
    }

    // Puts the high bits in the lead byte and six bits in each byte after it: 0xE9 gives 0xC3
    // 0xA9.
    static void AppendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::string String() {
        Expect('"');
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) Fail("unterminated string");
            char c = text_[pos_++];
            if (c == '"') return out;
            // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be
            // negative and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) Fail("control character in string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) Fail("bad escape");
            char e = text_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (pos_ + 4 > text_.size()) Fail("bad \\u escape");
                uint32_t cp = static_cast<uint32_t>(std::stoul(text_.substr(pos_, 4), nullptr, 16));
                pos_ += 4;
                AppendUtf8(out, cp);
                break;
            }
            default: Fail("bad escape");
            }
        }
    }

    // Chooses the kind of value by its first character. "null" sets no type, because a new Json is
    // already Null.
    Json Value() {
        Space();
        if (pos_ >= text_.size()) Fail("unexpected end");
        Json value;
        char c = text_[pos_];
        if (c == '{') {
            ++pos_;
            value.type = Json::Type::Object;
            // The empty object is handled before the loop, so a key must follow each comma and
            // "{"a":1,}" fails.
            if (Take('}')) return value;
            do {
                Space();
                std::string key = String();
                Expect(':');
                // Tested before the assignment, which would silently replace the earlier value.
                if (value.members.count(key)) Fail("duplicate key " + key);
                value.members[key] = Value();
            } while (Take(','));
            Expect('}');
        } else if (c == '[') {
            ++pos_;
            value.type = Json::Type::Array;
            if (Take(']')) return value;
            do value.items.push_back(Value());
            while (Take(','));
            Expect(']');
        } else if (c == '"') {
            value.type = Json::Type::String;
            value.text = String();
        } else if (c == 't') {
            Word("true");
            value.type = Json::Type::Bool;
            value.boolean = true;
        } else if (c == 'f') {
            Word("false");
            value.type = Json::Type::Bool;
        } else if (c == 'n') {
            Word("null");
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            // The start is taken before the minus sign, so that stoll sees it. Only integers are
            // read: "1.5" stops at the dot, which the caller then rejects.
            size_t start = pos_;
            if (c == '-') ++pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
            value.type = Json::Type::Number;
            value.number = std::stoll(text_.substr(start, pos_ - start));
        } else {
            Fail("unexpected character");
        }
        return value;
    }

    const std::string& text_;
    size_t pos_ = 0;
};

// One static object, so the reference stays valid and lookups can be chained:
// doc["x"][3]["y"].text is just empty when "x" is absent.
const Json& Missing() {
    static const Json missing;
    return missing;
}

}  // namespace

const Json& Json::operator[](const std::string& key) const {
    auto it = members.find(key);
    return it == members.end() ? Missing() : it->second;
}

const Json& Json::operator[](size_t index) const {
    return index < items.size() ? items[index] : Missing();
}

Json ParseJson(const std::string& text) { return Reader(text).Document(); }

// Cutting at raw newlines cannot split a valid string, since String refuses them unescaped.
std::vector<Json> ParseJsonLines(const std::string& text) {
    std::vector<Json> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then passes the size
        // and the loop ends.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty()) out.push_back(ParseJson(line));
        start = end + 1;
    }
    return out;
}

}  // namespace mimex::test
