// The names of what a run makes in directories that outlive it (the private
// work directory, the temporary beside a file being replaced) carry a tag
// of the process that made them, so that a later run can tell what a
// process that died (SIGKILL, a crash, a power cut) left behind and remove
// it, and never touches what a running process still uses.
#pragma once

#include <string>

namespace mimex::tool {

// "KEY-PID-": KEY (8 hex digits) stands for this boot of this machine and
// the process-id namespace, PID is our process id.
const std::string& ProcessTag();

// prefix + ProcessTag() + six random characters: a name to try for a new
// file or directory.
[[nodiscard]] std::string TaggedName(const std::string& prefix);

// Removes from the directory at fd the work directories (".mimex-TAG…",
// "mimex-TAG…") and temporaries (".NAME.mimex-TAG…") whose tag names a
// process of this machine that no longer exists, and only those of ours
// (owned by our user, never a symbolic link; work directories only where
// no other user can rename entries).  Failures are ignored: a
// leftover that cannot be removed now is tried again by the next run.
// holdsNoPartName, when given, learns from the same listing whether the
// directory holds no name that does not begin with a dot (false when it
// could not be read).
void RemoveLeftovers(int fd, bool* holdsNoPartName = nullptr);

// Removes the entry name in the directory at fd and, when it is a
// directory, everything below it, without following symbolic links.  0 or
// the errno of the first failure.  Async-signal-safe: it allocates nothing
// and uses only openat, getdents64, unlinkat and close.
[[nodiscard]] int RemoveTreeAt(int fd, const char* name);

// Empties the directory open at held, then removes the entry name in the
// directory at fd only while it still is that directory: whoever can rename
// entries there may have put another directory under the name, whose
// content is not ours to remove.  0 or the errno of the first failure.
// Async-signal-safe as RemoveTreeAt (it adds fstat and fstatat).
[[nodiscard]] int RemoveDirectoryThrough(int fd, const char* name, int held);

}  // namespace mimex::tool
