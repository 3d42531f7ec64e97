/*
 * Prepares a mail that was not processed for being passed on with a note in its header.
 * HeaderReason turns a message into text that fits in one header line, and WriteMarkedCopy puts a
 * field with the reason it is given into a copy, leaving the original as it was.
 */
#include "commands/pass_on.h"

#include "fs/files.h"
#include "inputs/mbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace mimex::tool {

std::string HeaderReason(const std::string& message) {
    std::string reason;
    for (unsigned char c : message) {
        if (reason.size() == kMaxHeaderReason) break;
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        reason += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    while (!reason.empty() && reason.back() == ' ') reason.pop_back();
    return reason.empty() ? "unknown" : reason;
}

bool WriteMarkedCopy(const std::string& original, const std::string& reason,
                     const std::string& directory, std::string& copy) {
    int in = OpenFile(original, O_RDONLY);
    if (in < 0) return false;
    // The first line tells where the field goes and which line end it takes.
    char head[1024];
    ssize_t got;
    do {
        got = ::pread(in, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    int out = got < 0 ? -1 : MakeTemporaryFile(directory + "/marked-XXXXXX", copy);
    if (out < 0) {
        int error = errno;
        ::close(in);
        errno = error;
        return false;
    }
    size_t size = static_cast<size_t>(got);
    const char* newline = static_cast<const char*>(std::memchr(head, '\n', size));
    bool crlf = newline && newline > head && newline[-1] == '\r';
    int64_t at = 0;
    // For "From a\r\n" the newline is at 7, so the field goes in at 8, after the envelope line;
    // any other mail gets it at 0.
    if (newline && size >= 5 && std::memcmp(head, "From ", 5) == 0) at = newline - head + 1;
    std::string field = "X-Mimex: not processed; " + reason + (crlf ? "\r\n" : "\n");
    bool ok = CopyBytes(in, 0, at, out) && WriteAll(out, field.data(), field.size()) &&
              CopyBytes(in, at, INT64_MAX, out);
    int error = errno;
    // A failed close can be the first sign of a failed write, so it fails the copy too, except for
    // EINTR.
    if (::close(out) != 0 && ok && errno != EINTR) {
        ok = false;
        error = errno;
    }
    ::close(in);
    if (!ok) {
        ::unlink(copy.c_str());
        copy.clear();
    }
    // Put back last, since close and unlink may have changed it.
    errno = error;
    return ok;
}

}  // namespace mimex::tool
