#include "fs/work_directory.h"

#include "fs/files.h"
#include "fs/leftovers.h"
#include "fs/path_walk.h"
#include "run/signals.h"
#include "report/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mimex::tool {

namespace {

// Whether no other user can rename or replace the directory open at fd,
// nor any directory above it: each is ours or root's, and others may not
// write in it unless it is sticky (then they cannot rename what is not
// theirs).  The path that leads to it is then as good as the descriptor.
bool NoOtherUserCanMove(int fd) {
    int current = ::dup(fd);
    bool safe = current >= 0;
    for (int depth = 0; safe && depth < 256; ++depth) {
        struct stat info, above;
        int parent = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (::fstat(current, &info) != 0 || parent < 0 || ::fstat(parent, &above) != 0) {
            safe = false;
        } else {
            bool owner = info.st_uid == ::geteuid() || info.st_uid == 0;
            bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
            // The entry of ours in a sticky directory stays ours; but the
            // directory itself must be one that its parent keeps in place,
            // which the next round looks at.
            if (!owner || (othersWrite && !(info.st_mode & S_ISVTX) && depth > 0)) safe = false;
            if (depth == 0 && othersWrite) safe = false;  // our own work directory
        }
        bool top = safe && info.st_dev == above.st_dev && info.st_ino == above.st_ino;
        ::close(current);
        current = parent;
        if (top) break;
    }
    if (current >= 0) ::close(current);
    return safe;
}

}  // namespace

bool WorkDirectory::Make(const std::string& base, const std::string& prefix, std::string& error) {
    baseShown_ = base;
    base_ = OpenDirectoryWalking(base);
    if (base_ < 0) {
        error = SystemError("cannot open the directory " + Printable(base) +
                            " for the work directory");
        return false;
    }
    RemoveLeftovers(base_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TaggedName(prefix);
        if (::mkdirat(base_, name.c_str(), 0700) != 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            break;
        }
        name_ = name;
        int fd = ::openat(base_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info;
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            error = SystemError("cannot create a work directory in " + Printable(base));
            if (fd >= 0) ::close(fd);
            // What cannot go carries our tag: a later run removes it.
            static_cast<void>(RemoveTreeAt(base_, name_.c_str()));
            name_.clear();
            return false;
        }
        // Another user who can write in base may have put something of
        // theirs under the name between the two calls: it is not ours to
        // use, nor to remove.
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
            ::close(fd);
            name_.clear();
            errno = EEXIST;
            error = "the work directory made in " + Printable(base) +
                    " was replaced by someone else's; nothing was done";
            return false;
        }
        // A umask may have taken our own rights away.
        if ((info.st_mode & 0700) != 0700 && ::fchmod(fd, 0700) != 0) {
            error = SystemError("cannot create a work directory in " + Printable(base));
            ::close(fd);
            static_cast<void>(RemoveTreeAt(base_, name_.c_str()));
            name_.clear();
            return false;
        }
        fd_ = fd;
        RemoveOnSignal(base_, name_);
        // Where no other user can move it or a directory above it, its
        // path leads to it as surely as its descriptor, and is cheaper for
        // the kernel to follow: the engine opens every work file by path.
        char real[4096];
        std::string self = "/proc/self/fd/" + std::to_string(fd_);
        ssize_t length = ::readlink(self.c_str(), real, sizeof real - 1);
        if (length > 0 && static_cast<size_t>(length) <= kMaxWorkPath && real[0] == '/' &&
            NoOtherUserCanMove(fd_)) {
            std::string canonical(real, static_cast<size_t>(length));
            struct stat through;
            if (::stat(canonical.c_str(), &through) == 0 && through.st_ino == info.st_ino &&
                through.st_dev == info.st_dev) {
                path_ = canonical;
                return true;
            }
        }
        path_ = self;
        // Without /proc the path of the directory as made serves.
        struct stat through;
        if (::stat(path_.c_str(), &through) != 0) {
            if (errno != ENOENT) {
                error = SystemError("cannot look at the work directory made in " +
                                    Printable(base));
                return false;
            }
            path_ = base + "/" + name_;
        } else if (through.st_ino != info.st_ino || through.st_dev != info.st_dev) {
            path_ = base + "/" + name_;
        }
        return true;
    }
    error = SystemError("cannot create a work directory in " + Printable(base));
    return false;
}

WorkDirectory::~WorkDirectory() {
    if (!name_.empty()) {
        int failed = RemoveDirectoryThrough(base_, name_.c_str(), fd_);
        RemoveOnSignal(-1, "");
        if (failed)
            std::fprintf(stderr, "mimex: cannot remove the work directory %s: %s\n",
                         Printable(baseShown_ + "/" + name_).c_str(), std::strerror(failed));
    }
    if (fd_ >= 0) ::close(fd_);
    if (base_ >= 0) ::close(base_);
}

}  // namespace mimex::tool
