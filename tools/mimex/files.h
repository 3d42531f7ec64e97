// File-system work of the tool: copies, safe replacement of a file, the
// private work directory and the expansion of directory arguments.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mimex::tool {

// "what failed: strerror" for the current errno.
std::string SystemError(const std::string& what);

// Copies the file at source into the open descriptor (which it closes).
bool CopyToDescriptor(const std::string& source, int fd, std::string& error);

// Copies source into a new private file in directory, named prefix + six
// random characters; the new path goes to path.
bool CopyToNewFile(const std::string& source, const std::string& directory,
                   const std::string& prefix, std::string& path, std::string& error);

// Puts a copy of source at target without ever leaving target half written:
// the copy is made beside target under a temporary name, flushed to disk and
// then renamed over it.  The new file gets mode (permission bits).
bool ReplaceFileSafely(const std::string& source, const std::string& target, mode_t mode,
                       std::string& error);

// Copies source to the standard output.
bool CopyToStdout(const std::string& source, std::string& error);

// A new private directory (mode 0700) under base, or "" with error set.
std::string MakePrivateDirectory(const std::string& base, std::string& error);
// Removes a directory and everything in it.
void RemoveTree(const std::string& path);
// Creates a directory and its missing parents.
bool MakeDirectories(const std::string& path, std::string& error);

struct InputFile {
    std::string path;
    std::string problem;  // non-empty: the input cannot be processed, and why
};

// The files to process for the command-line arguments: files as given;
// directories by their files (a Maildir by the mails in cur/ and new/), or
// with recursive by every file below them.  Hidden files found in
// directories are left out; symbolic links to directories are not followed.
std::vector<InputFile> ExpandInputs(const std::vector<std::string>& arguments, bool recursive);

int64_t FileSize(const std::string& path);

// The process's file-creation mask, read once at start.
mode_t CreationMask();

}  // namespace mimex::tool
