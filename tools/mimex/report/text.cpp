/*
 * Makes text from mails and the engine fit for output: statuses become sentences, names become
 * UTF-8, and strings are escaped for JSON or masked for a terminal. Utf8Length is the shared base,
 * used by IsValidUtf8 and JsonString to step through sequences. A raw name goes through NameToUtf8
 * first, as JsonString replaces invalid bytes and Printable looks for control characters in their
 * UTF-8 form.
 */
#include "report/text.h"

#include "report/charset_names.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace mimex::tool {

namespace {

struct StatusText {
    KovStatus status;
    const char* words;
};

const StatusText kStatusTexts[] = {
    {S_OK, "success"},
    {E_FAIL, "the engine failed"},
    {kStatusInterrupted, "interrupted"},
    {ERR_NULL_DOCUMENT, "the engine had no document to close"},
    {ERR_OPEN_FAILED, "the file could not be opened"},
    {ERR_CHANGE_FAILED, "a change could not be recorded"},
    {ERR_REBUILD_FAILED, "the rebuilt mail could not be written completely"},
    {ERR_EXTRACT_FAILED, "the part could not be decoded (malformed, or a read or write failed)"},
    {ERR_NO_MORE_ENTRIES, "no further part"},
    {ERR_VALUE_NOT_SET, "a value is not set"},
    {ERR_TEMP_DIR, "the work directory is not usable"},
    {ERR_TEMP_FILE, "no work file could be created"},
    {ERR_OUT_OF_MEMORY, "out of memory"},
    {ERR_INVALID_ARG, "an argument was refused"},
    {ERR_UPDATE_REFUSED, "the mail may not be changed"},
    {ERR_REPLACE_REFUSED, "the mail may not be changed"},
    {ERR_DELETE_REFUSED, "the part can be removed neither from the mail nor with it"},
    {ERR_NOT_FOUND, "not found, or an unknown reply"},
};

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is
// not valid (overlong forms, surrogates and values past U+10FFFF included).
size_t Utf8Length(const std::string& text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t length;
    uint32_t value;
    // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and up only values past U+10FFFF, so
    // they fall through to the 0 below.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        value = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and the loop may not read past that
    // end.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // Catches what the first byte cannot show: E0 80 80 gives 0, which is overlong; ED A0 80 gives
    // 0xD800, a surrogate; F4 90 80 80 gives 0x110000, which is too large.
    if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

// The last two bytes of U+202A-U+202E or U+2066-U+2069 in UTF-8 (after
// 0xE2).
bool IsBidiControl(char second, char third) {
    unsigned char b = static_cast<unsigned char>(second), c = static_cast<unsigned char>(third);
    return (b == 0x80 && c >= 0xAA && c <= 0xAE) || (b == 0x81 && c >= 0xA6 && c <= 0xA9);
}

std::string Latin1ToUtf8(const std::string& raw) {
    std::string out;
    for (unsigned char c : raw) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Two bytes are enough for 0x80 to 0xFF: 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool ConvertWithIconv(const std::string& raw, const char* charset, std::string& out) {
    iconv_t cd = ::iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::vector<char> input(raw.begin(), raw.end());
    char* in = input.data();
    size_t inLeft = input.size();
    // Room for four output bytes for each input byte. Should that not do, iconv fails and the
    // conversion counts as failed.
    std::vector<char> buffer(raw.size() * 4 + 16);
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    size_t done = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    ::iconv_close(cd);
    // A name converted only in part is dropped, so that NameToUtf8 can try its other readings on
    // the whole name.
    if (done == static_cast<size_t>(-1) || inLeft != 0) return false;
    out.assign(buffer.data(), buffer.size() - outLeft);
    return IsValidUtf8(out);
}

}  // namespace

std::string HexStatus(KovStatus status) {
    char text[16];
    // The cast shows a negative status by its bit pattern: -1 gives 0xFFFFFFFF. Ten characters and
    // the final NUL fit the buffer.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(status));
    return text;
}

std::string DescribeStatus(KovStatus status, const std::string& cause) {
    for (const StatusText& entry : kStatusTexts) {
        if (entry.status != status) continue;
        // A known cause replaces the guesses in the status's words.
        std::string words = entry.words;
        // Words without " (" stay whole, since find then gives npos. For ERR_EXTRACT_FAILED and
        // the cause "disk full" the text starts "the part could not be decoded: disk full".
        if (!cause.empty()) words = words.substr(0, words.find(" (")) + ": " + cause;
        return words + " (status " + HexStatus(status) + ")";
    }
    return "unexpected engine status " + HexStatus(status) + (cause.empty() ? "" : ": " + cause);
}

bool IsValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        size_t length = Utf8Length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = Utf8Length(text, i);
        if (length == 0) {
            // Only one byte is skipped, so a valid sequence right after a bad byte is still kept.
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text, i, length);
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
        i += length;
    }
    return out + "\"";
}

std::string NameToUtf8(const std::string& raw, int32_t charsetIndex) {
    bool ascii = true;
    for (unsigned char c : raw) ascii = ascii && c < 0x80;
    if (ascii) return raw;
    std::string converted;
    // Index 0 and indices outside the table skip the conversion. The order matters: the charset
    // given with the name comes first, then UTF-8 if the bytes are valid as such, and last
    // Latin-1, which has a character for each byte and so cannot fail.
    if (charsetIndex > 0 && charsetIndex < kCharsetNameCount &&
        ConvertWithIconv(raw, CharsetName(charsetIndex), converted))
        return converted;
    if (IsValidUtf8(raw)) return raw;
    return Latin1ToUtf8(raw);
}

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char u = static_cast<unsigned char>(text[i]);
        // Line breaks are masked here too, so a name cannot spread over several lines of a report.
        if (u < 0x20 || u == 0x7F) {
            out += '?';
        } else if (u == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: terminals take some of these as controls.
            out += '?';
            // Steps over the second byte, so the pair C2 9B becomes a single '?'.
            ++i;
        } else if (u == 0xE2 && i + 2 < text.size() && IsBidiControl(text[i + 1], text[i + 2])) {
            // Embeddings, overrides and isolates reorder what follows on the
            // screen: "gpj.exe" would show as "exe.jpg".
            out += '?';
            i += 2;
        } else {
            out += static_cast<char>(u);
        }
    }
    return out;
}

// A quote mark inside the name is not escaped: the result is for people to read, not for parsing.
std::string Quoted(const std::string& name) {
    std::string out(1, '\'');
    out += Printable(name);
    out += '\'';
    return out;
}

}  // namespace mimex::tool
