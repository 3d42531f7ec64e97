// One input of a run as the command line names it, and the expansion of
// directory arguments into the files they hold.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mimex::tool {

struct InputFile {
    InputFile(std::string shown, std::string why = "", int code = 0)
        : path(std::move(shown)), problem(std::move(why)), error(code) {}

    std::string path;     // as the user named it: shown in every message
    std::string problem;  // non-empty: the input cannot be processed, and why
    int error = 0;        // the errno behind problem (or mboxUnknown), 0 when none
    std::string file;     // the file to read when it is not path: a copy of
                          // the standard input or a FIFO in the work
                          // directory, or the mailbox of a message
    // One message of an mbox mailbox: path is "FILE:N", and its bytes are
    // the length bytes at offset in file, quoted.
    bool mboxMessage = false;
    bool mboxUnknown = false;  // whether it is an mbox could not be read
    // A single message after its "From " envelope line: path is the file's
    // own, and a rewrite writes the bytes around the message back as they
    // were.
    bool envelope = false;
    int64_t offset = 0;
    int64_t length = 0;

    const std::string& source() const { return file.empty() ? path : file; }
};

// The files to process for the command-line arguments: files as given;
// directories by their files (a Maildir by the mails in cur/ and new/), or
// with recursive by every file below them.  Hidden files found in
// directories are left out; symbolic links to directories are not followed.
[[nodiscard]] std::vector<InputFile> ExpandInputs(const std::vector<std::string>& arguments, bool recursive);

}  // namespace mimex::tool
