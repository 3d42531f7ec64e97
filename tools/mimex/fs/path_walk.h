// Opening a directory named by a path that passes through directories of
// other users.  The kernel follows every symbolic link on the way, and the
// owner of a directory on the way can put one there at any time, to lead
// a run of root's into a directory of root's.  So the path is walked here
// one name at a time, each opened without following links, and a link is
// followed only when it is ours or root's, or leads to a directory of its
// own owner's.
#pragma once

#include <string>

namespace mimex::tool {

// The directory at path, open (O_RDONLY | O_DIRECTORY), or -1 with errno
// set (EPERM for a link refused).  create: missing directories on the way,
// and the last, are made (mode 0777 less the umask).
[[nodiscard]] int OpenDirectoryWalking(const std::string& path, bool create = false);

// The directory that holds the last name of path, open as above, with
// that name in name; -1 with errno set.  A path ending in "/", "." or ".."
// has no such name (EISDIR).
[[nodiscard]] int OpenParentWalking(const std::string& path, std::string& name);

}  // namespace mimex::tool
