// Small helpers to compose test mails.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mimex::test {

// Standard base64, lineLength symbols to a line (groups may run across line
// ends), each line ended by lineEnd.
inline std::string Base64(const std::string& data, size_t lineLength = 76,
                          const char* lineEnd = "\r\n") {
    // Symbols are gathered in one string first and cut into lines afterwards, so the line length
    // need not be a multiple of four.
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string symbols;
    for (size_t i = 0; i < data.size(); i += 3) {
        unsigned b0 = static_cast<unsigned char>(data[i]);
        // Bytes past the end count as 0 and their symbols become '='. The single byte "M" (0x4D)
        // gives 19 and 16, so "TQ==".
        unsigned b1 = i + 1 < data.size() ? static_cast<unsigned char>(data[i + 1]) : 0;
        unsigned b2 = i + 2 < data.size() ? static_cast<unsigned char>(data[i + 2]) : 0;
        symbols += alphabet[b0 >> 2];
        symbols += alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        symbols += i + 1 < data.size() ? alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        symbols += i + 2 < data.size() ? alphabet[b2 & 63] : '=';
    }
    std::string out;
    // Empty data gives an empty string without a line end. lineLength must not be 0, or i would
    // never advance. At 76, 60 bytes make 80 symbols, in lines of 76 and 4.
    for (size_t i = 0; i < symbols.size(); i += lineLength)
        out += symbols.substr(i, lineLength) + lineEnd;
    return out;
}

// A multipart/mixed mail with one base64 attachment per (name, content).
inline std::string MultipartMail(const std::vector<std::pair<std::string, std::string>>& parts,
                                 const std::string& boundary = "=_part_boundary") {
    std::string mail = "From: sender@example.com\r\nSubject: test\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n"
                       "This is a multipart message.\r\n";
    for (const auto& [name, content] : parts) {
        mail += "--" + boundary + "\r\n";
        mail += "Content-Type: application/octet-stream; name=\"" + name + "\"\r\n";
        mail += "Content-Transfer-Encoding: base64\r\n\r\n";
        // Base64 ends its last line, so the next delimiter starts at the beginning of a line, as
        // MIME requires.
        mail += Base64(content);
    }
    // The two hyphens after the boundary mark the end of the multipart. With no parts, this is the
    // sole delimiter.
    mail += "--" + boundary + "--\r\n";
    return mail;
}

}  // namespace mimex::test
