// Opening a directory named by a path that passes through directories of
// other users.  The kernel follows every symbolic link on the way, and the
// owner of a directory on the way can put one there at any time, to lead
// a run of root's into a directory of root's.  So the path is walked here
// one name at a time, each opened without following links, and a link is
// followed only when it is ours or root's, or leads to a directory of its
// own owner's.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mimex::tool {

// The directory at path, open (O_RDONLY | O_DIRECTORY), or -1 with errno
// set (EPERM for a link refused).  create: missing directories on the way,
// and the last, are made (mode 0777 less the umask).
[[nodiscard]] int OpenDirectoryWalking(const std::string& path, bool create = false);

// The directory that holds the last name of path, open as above, with
// that name in name; -1 with errno set.  A path ending in "/", "." or ".."
// has no such name (EISDIR).
[[nodiscard]] int OpenParentWalking(const std::string& path, std::string& name);

// The directory part of path as it is spelled ("." or "/" when it has
// none), for messages.
[[nodiscard]] std::string DirectoryOf(const std::string& path);

// Where the file that path names is, following symbolic links at its last
// name too, as open would, each from the directory it is in: the
// directories on the way are walked as above, and what may follow a link
// at the last name is left to the caller, who knows the file it leads to
// (linkOwners).
struct FileWalk {
    enum class Failed { None, Directory, Look, Link };
    int directory = -1;             // holds the file (the caller closes it)
    std::string name;               // the file's name in directory
    std::string shown;              // the path that leads there, for messages
    std::vector<uid_t> linkOwners;  // of the links followed at the last name
    // What could not be done, with errno set: opening a directory (EPERM
    // for a link refused), looking at the name (ELOOP past 40 links), or
    // reading a link there.
    Failed failed = Failed::None;
};
[[nodiscard]] FileWalk WalkToFile(const std::string& path);

}  // namespace mimex::tool
