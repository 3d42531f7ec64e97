// File-system work of the tool: copies, placing a finished file under its
// name, the private work directory.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mimex::tool {

// "what failed: strerror" for the current errno.
[[nodiscard]] std::string SystemError(const std::string& what);

// open(2) with O_CLOEXEC, tried again when a signal interrupts it.
[[nodiscard]] int OpenFile(const std::string& path, int flags, mode_t mode = 0);

// Every function below that fails returns false (or -1, or "") with errno
// still telling why, whatever it cleaned up afterwards.

// mkostemp(3) from pattern (ending in XXXXXX), tried again when a signal
// interrupts it; the name made goes to path.  -1 with errno on failure.
[[nodiscard]] int MakeTemporaryFile(const std::string& pattern, std::string& path);

// Writes all of data to fd, going on after interruptions.
[[nodiscard]] bool WriteAll(int fd, const char* data, size_t count);

// Copies everything that can be read from in to out (both stay open);
// false with errno on failure, and readFailed set when it was the reading
// side.
[[nodiscard]] bool CopyAll(int in, int out, bool& readFailed);

// Copies the file at source into the open descriptor (which it closes).
// Messages call the source what and the destination label: the source may
// be a work file of ours, whose name means nothing to the user.
[[nodiscard]] bool CopyToDescriptor(const std::string& source, const std::string& what, int fd,
                      const std::string& label, std::string& error);

// Copies source into a new private file in directory, named prefix + six
// random characters; the new path goes to path.
[[nodiscard]] bool CopyToNewFile(const std::string& source, const std::string& directory,
                   const std::string& prefix, std::string& path, std::string& error);

// Copies everything that can be read from in (which stays open) into a new
// private file in directory, named prefix + six random characters; the new
// path goes to path.  Nothing is left behind on failure.
[[nodiscard]] bool CopyStreamToNewFile(int in, const std::string& directory, const std::string& prefix,
                         std::string& path, std::string& error);

// What PlaceFile did.
enum class Placed { Done, NameTaken, Failed };

// Gives source, a finished file of ours (a work file), the new name name
// in the directory open at directory (AT_FDCWD: name is a path) as a
// regular file of mode 0666 less the umask.  A hard link when the two
// are on one file system that has them, else a copy; links is cleared when
// the file system refused the link, so later calls copy at once.  An
// existing target is NameTaken, unless force replaces it (a symbolic link
// is replaced itself, never written through; a directory is NameTaken).
// Failed: error says why, naming target as label; nothing is left at
// target.
// hasMode: source was made with that mode already.
[[nodiscard]] Placed PlaceFile(const std::string& source, int directory, const std::string& name, bool force,
                 std::atomic<bool>& links, const std::string& label, std::string& error,
                 bool hasMode = false);

// Keeps a second name for source, a file of ours, at held (a new name in
// directory, which must be private to the caller, and is made when it is
// not there yet): a hard link when the file system allows, else a copy.
[[nodiscard]] bool HoldFile(const std::string& source, const std::string& directory, std::string& held,
              std::atomic<bool>& links, std::string& error);

// A new empty file at held, a fresh name in directory (private to the
// caller, and made when it is not there yet), open for writing, of mode
// 0600 or, with userMode, of the mode 0666 less the umask that a new file
// of the user's has (the directory keeps it private); -1 with errno when it
// cannot be made.
[[nodiscard]] int CreateHeldFile(const std::string& directory, std::string& held,
                                 bool userMode = false);

// A new file name in the directory open at directory, created exclusively
// for writing (never through a symbolic link) with mode 0666 less the
// umask; -1 with errno (EEXIST: the name is taken).
[[nodiscard]] int CreatePartFile(int directory, const std::string& name);
// Gives the finished file temporary in directory its name, never over
// what is there (with force, a file or a link there is replaced, as
// PlaceFile does): NameTaken when the name is another's, Failed (errno)
// on any other failure.
[[nodiscard]] Placed NameFinishedFile(int directory, const std::string& temporary,
                                      const std::string& name, bool force);

// Copies source to the standard output.
[[nodiscard]] bool CopyToStdout(const std::string& source, std::string& error);

// A new private directory (mode 0700) under base, named prefix and six
// random characters, or "" with error set.
[[nodiscard]] std::string MakePrivateDirectory(const std::string& base, std::string& error,
                                 const std::string& prefix = "mimex-");
// Removes a directory and everything in it; false with error set when
// something is left.
[[nodiscard]] bool RemoveTree(const std::string& path, std::string& error);

// The size of the regular file at path; none, with errno set, when it
// cannot be looked at or is no regular file.
[[nodiscard]] std::optional<int64_t> FileSize(const std::string& path);

// The process's file-creation mask, read once at start.
mode_t CreationMask();

}  // namespace mimex::tool
