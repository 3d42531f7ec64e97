// The operating-system services the engine relies on, behind one small
// interface.  platform_posix.cpp implements them for POSIX systems,
// platform_win32.cpp for Windows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mimex::platform {

// The separator that work-file names put between directory and file name.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// True for every character that ends a directory part of a path.  Both
// separators end an extension search, whatever the platform.
constexpr bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Writes the system's temporary-files directory, with a trailing separator,
// into buffer.  Returns false (buffer made empty) when it cannot be had or
// does not fit size bytes with its terminator.
bool GetTempDirectory(char* buffer, size_t size);

enum class PathKind { Missing, Directory, Other };
// Whether path names a directory, something else, or nothing that can be
// queried.
PathKind QueryPath(const char* path);

enum class MakeResult { Created, Exists, Failed };
// Creates the last level of path as a private directory.  Exists when the
// name was taken meanwhile (by another thread or process making the same
// directory, say): the caller looks again at what is there.
MakeResult MakeDirectory(const char* path);

uint32_t CurrentProcessId();

enum class CreateResult { Created, Exists, Failed };
// Creates path exclusively as a new, empty, owner-only file, never through a
// symbolic link.  With descriptor null the file is closed at once; otherwise
// it stays open for binary writing and *descriptor receives the descriptor
// (raw_file.h), so that the bytes go into the very file that was created.
CreateResult CreateExclusiveFile(const char* path, int* descriptor = nullptr);

// Makes sure that at least `count` files can be open in the process at once,
// where the system allows it.  Never lowers a limit.
void RaiseOpenFileLimit(unsigned count);

// Removes a file; true on success.  Leaves errno as it was, so that a
// clean-up does not hide the cause of the failure that led to it.
bool RemoveFile(const char* path);

enum class RemoveResult { Removed, InUse, Failed };
// The same, telling a file that cannot go yet because another program holds
// it open (Windows: without sharing its deletion) from one that cannot go at
// all, or is not there.  POSIX systems remove open files: never InUse.
RemoveResult TryRemoveFile(const char* path);

// What makes a file the file it is, however its path is spelled: the device
// and inode on POSIX systems, the volume and file index on Windows (where
// letter case, a slash for a backslash and trailing dots do not matter).
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};
// False when path names nothing that can be looked at.
bool IdentifyFile(const char* path, FileIdentity& identity);
// Whether both paths name one existing file.
bool SameFile(const char* first, const char* second);
// Removes path only if it is still the file identified: a name that came to
// stand for another file meanwhile is left alone.
RemoveResult TryRemoveFile(const char* path, const FileIdentity& identity);

// Removes the files that the engine is done with.  The plain remover tries
// each once; the engine's keeps those still in use and tries them again.
class FileRemover {
public:
    virtual void Remove(const char* path) = 0;

protected:
    ~FileRemover() = default;
};
FileRemover& PlainRemover();

// Byte-for-byte conversions of exactly length bytes between the OEM code
// page (CP850) and the ANSI code page (CP1252).  A character that the target
// page lacks becomes '?'.  source and destination may be the same buffer.
void OemToAnsi(const char* source, char* destination, size_t length);
void AnsiToOem(const char* source, char* destination, size_t length);

}  // namespace mimex::platform
