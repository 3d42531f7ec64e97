#include "fs/path_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace mimex::tool {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows at most

std::vector<std::string> Names(const std::string& path) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string name = path.substr(start, slash - start);
        if (!name.empty() && name != ".") names.push_back(name);
        start = slash + 1;
    }
    return names;
}

int OpenAt(int directory, const char* name, int flags) {
    for (;;) {
        int fd = ::openat(directory, name, flags | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

int Walk(int start, const std::string& path, bool create, int& links);

// The text of the symbolic link name in the directory at fd; false with
// errno set (an empty link reads as ENOENT).
bool ReadLinkAt(int fd, const std::string& name, std::string& text) {
    char buffer[PATH_MAX];
    ssize_t length = ::readlinkat(fd, name.c_str(), buffer, sizeof buffer - 1);
    if (length == 0) errno = ENOENT;
    if (length <= 0) return false;
    text.assign(buffer, static_cast<size_t>(length));
    return true;
}

// path split into the directory that holds its last name and that name;
// false (EISDIR) when it ends in "/", "." or "..", which name no file.
bool SplitLast(const std::string& path, std::string& directory, std::string& name) {
    size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return false;
    }
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return true;
}

// Opens name in the directory at fd, following it when it is a link that
// may be followed.
int Step(int fd, const std::string& name, bool create, int& links) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
    int next = OpenAt(fd, name.c_str(), flags);
    if (next < 0 && errno == ENOENT && create) {
        if (::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
        next = OpenAt(fd, name.c_str(), flags);
    }
    if (next >= 0 || (errno != ELOOP && errno != ENOTDIR)) return next;
    int saved = errno;
    struct stat link;
    if (::fstatat(fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISLNK(link.st_mode)) {
        errno = saved;
        return -1;
    }
    if (++links > kMaxLinks) {
        errno = ELOOP;
        return -1;
    }
    std::string text;
    if (!ReadLinkAt(fd, name, text)) return -1;
    // A link of another user's may lead only into a directory of theirs,
    // which we would not make: nothing is made on its way, where they chose.
    const bool trusted = link.st_uid == ::geteuid() || link.st_uid == 0;
    int target = Walk(fd, text, create && trusted, links);
    if (target < 0) {
        if (create && !trusted && errno == ENOENT) errno = EPERM;
        return -1;
    }
    struct stat reached;
    if (::fstat(target, &reached) != 0) {
        ::close(target);
        return -1;
    }
    if (!trusted && link.st_uid != reached.st_uid) {
        ::close(target);
        errno = EPERM;
        return -1;
    }
    return target;
}

// The directory at path relative to the directory at start (which stays
// open).
int Walk(int start, const std::string& path, bool create, int& links) {
    int fd = !path.empty() && path[0] == '/' ? OpenAt(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY)
             : start == AT_FDCWD                ? OpenAt(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY)
                                                : ::fcntl(start, F_DUPFD_CLOEXEC, 0);
    for (const std::string& name : Names(path)) {
        if (fd < 0) return -1;
        int next = name == ".." ? OpenAt(fd, "..", O_RDONLY | O_DIRECTORY)
                                : Step(fd, name, create, links);
        int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    return fd;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

int OpenDirectoryWalking(const std::string& path, bool create) {
    int links = 0;
    return Walk(AT_FDCWD, path, create, links);
}

int OpenParentWalking(const std::string& path, std::string& name) {
    std::string directory;
    if (!SplitLast(path, directory, name)) return -1;
    return OpenDirectoryWalking(directory);
}

FileWalk WalkToFile(const std::string& path) {
    FileWalk walk;
    std::string directory;
    walk.shown = DirectoryOf(path);
    int links = 0;
    if (!SplitLast(path, directory, walk.name) ||
        (walk.directory = Walk(AT_FDCWD, directory, false, links)) < 0) {
        walk.failed = FileWalk::Failed::Directory;
        return walk;
    }
    // The links at the last name are counted apart from those on the way
    // to each directory, as each is followed from where it is.
    for (int followed = 0;; ++followed) {
        struct stat info;
        if (::fstatat(walk.directory, walk.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            walk.failed = FileWalk::Failed::Look;
            break;
        }
        if (!S_ISLNK(info.st_mode)) return walk;
        if (followed == kMaxLinks) {
            errno = ELOOP;
            walk.failed = FileWalk::Failed::Look;
            break;
        }
        std::string target;
        if (!ReadLinkAt(walk.directory, walk.name, target)) {
            walk.failed = FileWalk::Failed::Link;
            break;
        }
        walk.linkOwners.push_back(info.st_uid);
        // As the link spells it: from where the link is, unless it starts
        // at the root.
        if (target[0] == '/') {
            walk.shown = DirectoryOf(target);
        } else {
            std::string spelled = walk.shown;
            spelled += '/';
            spelled += target;
            walk.shown = DirectoryOf(spelled);
        }
        links = 0;
        int next = SplitLast(target, directory, walk.name)
                       ? Walk(walk.directory, directory, false, links)
                       : -1;
        int saved = errno;
        ::close(walk.directory);
        errno = saved;
        walk.directory = next;
        if (next < 0) {
            walk.failed = FileWalk::Failed::Directory;
            return walk;
        }
    }
    int saved = errno;
    ::close(walk.directory);
    walk.directory = -1;
    errno = saved;
    return walk;
}

}  // namespace mimex::tool
