// Small helpers to compose test mails.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace mimex::test {

// Standard base64, lineLength symbols to a line (groups may run across line
// ends), each line ended by lineEnd.
inline std::string Base64(const std::string& data, size_t lineLength = 76,
                          const char* lineEnd = "\r\n") {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string symbols;
    // Each group of up to three bytes gives four symbols. The single byte "M" (0x4D) gives indices
    // 19 and 16 and then two pads: "TQ==".
    for (size_t i = 0; i < data.size(); i += 3) {
        // Through unsigned char, since a byte above 0x7F in a signed char would give an index
        // outside the alphabet.
        unsigned b0 = static_cast<unsigned char>(data[i]);
        unsigned b1 = i + 1 < data.size() ? static_cast<unsigned char>(data[i + 1]) : 0;
        unsigned b2 = i + 2 < data.size() ? static_cast<unsigned char>(data[i + 2]) : 0;
        symbols += alphabet[b0 >> 2];
        symbols += alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        symbols += i + 1 < data.size() ? alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        symbols += i + 2 < data.size() ? alphabet[b2 & 63] : '=';
    }
    std::string out;
    // lineLength must not be 0, or the loop would never advance. Empty data gives an empty string,
    // without even a line end.
    for (size_t i = 0; i < symbols.size(); i += lineLength)
        out += symbols.substr(i, lineLength) + lineEnd;
    return out;
}

// A uuencoded block: "begin 644 name", lines of 45 bytes, the closing pair.
inline std::string Uuencode(const std::string& data, const std::string& name) {
    // Zero becomes a backquote rather than a space, so no line ends in blanks that could be
    // stripped; 1 to 63 become '!' to '_'.
    auto symbol = [](unsigned value) { return static_cast<char>(value == 0 ? '`' : value + 32); };
    std::string out = "begin 644 " + name + "\r\n";
    for (size_t pos = 0; pos < data.size(); pos += 45) {
        size_t count = std::min<size_t>(45, data.size() - pos);
        // The line starts with its count of real bytes: 45 gives 'M', 5 gives '%'.
        out += static_cast<char>(count + 32);
        for (size_t g = 0; g < count; g += 3) {
            unsigned b[3] = {0, 0, 0};
            // A short last group is filled with zero bytes and still written as four symbols; the
            // count at the line's start tells a decoder what to drop. Five bytes give '%' and
            // eight symbols.
            for (size_t i = 0; i < 3 && g + i < count; ++i)
                b[i] = static_cast<unsigned char>(data[pos + g + i]);
            out += symbol(b[0] >> 2);
            out += symbol(((b[0] & 3) << 4) | (b[1] >> 4));
            out += symbol(((b[1] & 15) << 2) | (b[2] >> 6));
            out += symbol(b[2] & 63);
        }
        out += "\r\n";
    }
    // The backquote alone is a line of length zero, which closes the data before "end".
    return out + "`\r\nend\r\n";
}

// A multipart/mixed mail with one base64 attachment per (name, content).
inline std::string MultipartMail(const std::vector<std::pair<std::string, std::string>>& parts,
                                 const std::string& boundary = "=_part_boundary") {
    // The boundary is quoted because the default contains '=', which a bare parameter value may
    // not hold.
    std::string mail = "From: sender@example.com\r\nSubject: test\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n"
                       "This is a multipart message.\r\n";
    for (const auto& [name, content] : parts) {
        mail += "--" + boundary + "\r\n";
        mail += "Content-Type: application/octet-stream; name=\"" + name + "\"\r\n";
        mail += "Content-Transfer-Encoding: base64\r\n\r\n";
        // Base64 ends its last line, and for empty content the empty line after the fields stands
        // last, so the next delimiter starts a line either way.
        mail += Base64(content);
    }
    mail += "--" + boundary + "--\r\n";
    return mail;
}

}  // namespace mimex::test
