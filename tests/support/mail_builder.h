// Small helpers to compose test mails.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mimex::test {

// Standard base64 with CRLF line ends every 76 characters.
inline std::string Base64(const std::string& data) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t column = 0;
    for (size_t i = 0; i < data.size(); i += 3) {
        unsigned b0 = static_cast<unsigned char>(data[i]);
        unsigned b1 = i + 1 < data.size() ? static_cast<unsigned char>(data[i + 1]) : 0;
        unsigned b2 = i + 2 < data.size() ? static_cast<unsigned char>(data[i + 2]) : 0;
        out += alphabet[b0 >> 2];
        out += alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out += i + 1 < data.size() ? alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        out += i + 2 < data.size() ? alphabet[b2 & 63] : '=';
        column += 4;
        if (column == 76) {
            out += "\r\n";
            column = 0;
        }
    }
    if (column != 0) out += "\r\n";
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
        mail += Base64(content);
    }
    mail += "--" + boundary + "--\r\n";
    return mail;
}

}  // namespace mimex::test
