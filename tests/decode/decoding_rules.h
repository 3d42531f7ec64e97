// The body decoders' rules, written out plainly over the container's text:
// what the decoders (files) and their steps (memory) must give, byte for
// byte and reason for reason.  Slow and obvious on purpose.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "parser/structure.h"

namespace mimex::test {

// The result is 0 for success and 1 for failure, like the decoders' return value. The reason
// counts only on failure, the output only on success.
struct Expected {
    int result = 0;
    MimeError reason = MimeError::None;
    std::string output;
};

// Bytes decoded before the failure are thrown away, as a decoder removes its unfinished file.
inline Expected Fail(MimeError reason) { return {1, reason, ""}; }

// One line as the line reader gives it: at most 1000 characters before the
// line feed, a NUL refused, and (without keepEnd) one CR before the LF dropped.
struct RefLine {
    MimeError failure = MimeError::None;
    std::string line;
    // False when the text ran out before a line feed, which is how RefUuencode knows that it holds
    // the last line.
    bool feed = false;
};

// Moves pos behind the line it returns and leaves it alone on failure. At the end of the text it
// gives an empty line without a feed, not a failure.
inline RefLine ReadRefLine(const std::string& text, size_t& pos, bool keepEnd) {
    RefLine r;
    size_t left = pos < text.size() ? text.size() - pos : 0;
    // The window is 1000 characters and the line feed: a feed at index 1000 is still found, one at
    // index 1001 is not. A NUL inside the window is reported before the length.
    size_t window = std::min<size_t>(1001, left);
    for (size_t k = 0; k < window; ++k) {
        char c = text[pos + k];
        if (c == '\0') {
            r.failure = MimeError::BinaryData;
            return r;
        }
        if (c == '\n') {
            r.line = text.substr(pos, k);
            pos += k + 1;
            r.feed = true;
            if (keepEnd)
                r.line += '\n';
            else if (!r.line.empty() && r.line.back() == '\r')
                r.line.pop_back();
            return r;
        }
    }
    // A full window without a feed is too long, while exactly 1000 characters at the end of the
    // text still pass as a last line.
    if (left >= 1001) {
        r.failure = MimeError::LineTooLong;
        return r;
    }
    // The min keeps substr from throwing when pos lies past the end. A CR at the end of this line
    // stays even without keepEnd, since no feed follows it.
    r.line = text.substr(std::min(pos, text.size()));
    pos = text.size();
    return r;
}

inline int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // Padding takes a place in the group with value 0; RefBase64 counts it separately.
    if (c == '=') return 0;
    return -1;
}

// The casts keep the low eight bits. "QUJD" has the values 16, 20, 9, 3: 16*4+1 is 65, 20*16+2 is
// 322 and leaves 66, 9*64+3 is 579 and leaves 67, together "ABC".
inline void PutGroup(std::string& out, const int v[4], int count) {
    unsigned char bytes[3] = {
        static_cast<unsigned char>(v[0] * 4 + v[1] / 16),
        static_cast<unsigned char>(v[1] * 16 + v[2] / 4),
        static_cast<unsigned char>(v[2] * 64 + v[3]),
    };
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
}

// A group left unfinished at the end of the range is dropped without an error, so "QUJDQQ" gives
// "ABC". A range that reaches past the container fails.
inline Expected RefBase64(const std::string& c, uint64_t start, uint64_t end) {
    Expected e;
    int values[4];
    int size = 0;
    int pads = 0;
    for (uint64_t pos = start; pos < end; ++pos) {
        if (pos >= c.size()) return Fail(MimeError::BadData);
        unsigned char b = static_cast<unsigned char>(c[pos]);
        if (b == ' ' || b == '\t' || b == '\r' || b == '\n') continue;
        int v = Base64Value(b);
        if (v < 0) return Fail(MimeError::BadData);
        if (b == '=') ++pads;
        values[size++] = v;
        if (size == 4) {
            // Only the number of pads counts, not their place. Three or four would leave 0 or -1
            // bytes to write. After a padded group decoding goes on, so "QQ==QUJD" gives "AABC".
            if (pads >= 3) return Fail(MimeError::BadData);
            PutGroup(e.output, values, 3 - pads);
            size = pads = 0;
        }
    }
    return e;
}

inline bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
// Relies on IsHex having accepted the character; anything else would give a meaningless number.
inline int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c - 'a' + 10;
}

inline Expected RefQuotedPrintable(const std::string& c, uint64_t start, uint64_t end) {
    Expected e;
    size_t pos = static_cast<size_t>(start);
    for (;;) {
        // The end is tested only between lines, so a line begun before it is decoded whole.
        if (pos >= end || pos >= c.size()) return e;
        RefLine r = ReadRefLine(c, pos, true);
        if (r.failure != MimeError::None) return Fail(r.failure);
        std::string line = r.line;
        size_t ending = 0;
        if (!line.empty() && line.back() == '\n')
            ending = line.size() > 1 && line[line.size() - 2] == '\r' ? 2 : 1;
        std::string tail = line.substr(line.size() - ending);
        // The loop below strips blanks before the line end but keeps the first character: "a \r\n"
        // becomes "a\r\n", and a line of three spaces keeps one.
        std::string text = line.substr(0, line.size() - ending);
        while (text.size() > 1 && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
        line = text + tail;
        // The limit applies after stripping and includes the line end, which leaves 83 characters
        // before a CRLF.
        if (line.size() > 85) return Fail(MimeError::BadData);
        for (size_t i = 0; i < line.size();) {
            unsigned char b = static_cast<unsigned char>(line[i]);
            bool allowed = b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b <= 0x7E);
            if (!allowed) return Fail(MimeError::BadData);
            if (b != '=') {
                e.output += static_cast<char>(b);
                ++i;
                continue;
            }
            // A soft break: the rest of the line, its ending included, is neither written nor
            // checked, so "a=\r\n" gives "a".
            if (i + 1 == line.size() || line[i + 1] == '\r' || line[i + 1] == '\n') break;
            // Reached only on a last line without a feed. The "=" is dropped and the character
            // after it is taken as plain text, so "a=4" gives "a4".
            if (i + 2 == line.size()) {
                ++i;
                continue;
            }
            if (!IsHex(line[i + 1]) || !IsHex(line[i + 2])) return Fail(MimeError::BadData);
            e.output += static_cast<char>(Hex(line[i + 1]) * 16 + Hex(line[i + 2]));
            i += 3;
        }
    }
}

// The first line is read past without a look at its content, but it must end in a line feed.
inline Expected RefUuencode(const std::string& c, size_t begin) {
    Expected e;
    size_t pos = begin;
    RefLine r = ReadRefLine(c, pos, false);
    if (r.failure != MimeError::None) return Fail(r.failure);
    if (!r.feed) return Fail(MimeError::BadData);
    int group[4];
    // Not reset between lines: "#86" followed by "#)C" makes one group with the values 24, 22, 9,
    // 35 and gives "abc", using the second line's count.
    int size = 0;
    bool metEnd = false;
    for (;;) {
        if (metEnd) return e;
        r = ReadRefLine(c, pos, false);
        if (r.failure != MimeError::None) return Fail(r.failure);
        if (!r.feed) metEnd = true;
        const std::string& line = r.line;
        // This has to come before the look at the lead character, because "e" lies outside the
        // accepted range and would be refused.
        if (line == "end") return e;
        if (line.empty()) continue;
        unsigned char lead = static_cast<unsigned char>(line[0]);
        if (lead == ' ') continue;
        int count;
        if (lead == 0x60)
            count = 0;
        else if (lead >= 0x21 && lead <= 0x4D)
            count = lead - 0x20;
        else
            return Fail(MimeError::BadData);
        // Characters left over once the count is used up are not checked. A count of 4 takes three
        // bytes from the first group and one from the second.
        for (size_t i = 1; count > 0 && i < line.size(); ++i) {
            unsigned char b = static_cast<unsigned char>(line[i]);
            if (b < 0x20 || b > 0x60) return Fail(MimeError::BadData);
            group[size++] = b == 0x60 ? 0 : b - 0x20;
            if (size == 4) {
                PutGroup(e.output, group, std::min(count, 3));
                count -= 3;
                size = 0;
            }
        }
    }
}

inline Expected RefRawCopy(const std::string& c, uint64_t start, uint64_t end) {
    // An empty range fails: last falls below start, or, with start and end both 0, wraps round to
    // the largest value and lies past the container.
    uint64_t last = end - 1;
    if (last < start || last >= c.size()) return Fail(MimeError::IoError);
    while (c[last] == '\r' || c[last] == '\n') {
        // Testing before the step down keeps last from passing start, or from wrapping at 0. A
        // range of nothing but line ends fails.
        if (last == start) return Fail(MimeError::IoError);
        --last;
    }
    return {0, MimeError::None, c.substr(start, last - start + 1)};
}

}  // namespace mimex::test
