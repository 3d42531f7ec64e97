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

// Whether no other user can rename or replace the directory open at fd
// (whose status is made), nor any directory above it: each is ours or
// root's, and others may not write in it unless it is sticky (then they
// cannot rename what is not theirs).  The path that leads to it is then as
// good as the descriptor.  Each directory above costs one open, one fstat
// and one close: a run that does one mail pays for this walk once.
bool NoOtherUserCanMove(int fd, const struct stat& made) {
    const uid_t self = ::geteuid();
    auto owned = [self](const struct stat& info) {
        return info.st_uid == self || info.st_uid == 0;
    };
    // Our own work directory: no one else may write in it at all.
    if (!owned(made) || (made.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    struct stat below = made;
    int current = fd;  // borrowed at the start, ours above it
    bool safe = false;
    for (int depth = 0; depth < 256; ++depth) {
        int parent = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat above;
        bool seen = parent >= 0 && ::fstat(parent, &above) == 0;
        if (current != fd) ::close(current);
        current = parent;
        if (!seen) break;
        // The root is its own parent, and was looked at as the one below.
        if (above.st_dev == below.st_dev && above.st_ino == below.st_ino) {
            safe = true;
            break;
        }
        // The entry of ours in a sticky directory stays ours; but the
        // directory itself must be one that its parent keeps in place,
        // which the next round looks at.
        bool othersWrite = (above.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (!owned(above) || (othersWrite && !(above.st_mode & S_ISVTX))) break;
        below = above;
    }
    if (current >= 0 && current != fd) ::close(current);
    return safe;
}

}  // namespace

bool WorkDirectory::Make(const std::string& base, const std::string& prefix, std::string& error) {
    int fd = OpenDirectoryWalking(base);
    if (fd < 0) {
        baseShown_ = base;
        error = SystemError("cannot open the directory " + Printable(base) +
                            " for the work directory");
        return false;
    }
    return Make(fd, base, prefix, error);
}

bool WorkDirectory::Make(int baseFd, const std::string& base, const std::string& prefix,
                         std::string& error) {
    if (base_ >= 0) ::close(base_);
    base_ = baseFd;
    baseShown_ = base;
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
            // Nothing was put in it yet, and whose the name now leads to is
            // not known: only an empty directory goes, which loses nothing.
            // What cannot go carries our tag: a later run removes it.
            ::unlinkat(base_, name_.c_str(), AT_REMOVEDIR);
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
            GiveUp(fd);
            return false;
        }
        fd_ = fd;
        RemoveOnSignal(base_, name_, fd_);
        return ChoosePath(base, info, error);
    }
    error = SystemError("cannot create a work directory in " + Printable(base));
    return false;
}

bool WorkDirectory::ChoosePath(const std::string& base, const struct stat& made,
                               std::string& error) {
    // Looked at once, and only when needed: it walks every directory above.
    int unmovable = -1;
    auto noOtherUserCanMove = [&] {
        if (unmovable < 0) unmovable = NoOtherUserCanMove(fd_, made) ? 1 : 0;
        return unmovable == 1;
    };
    // Where no other user can move it or a directory above it, its path
    // leads to it as surely as its descriptor, and is cheaper for the
    // kernel to follow: the engine opens every work file by path.
    char real[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    ssize_t length = ::readlink(self.c_str(), real, sizeof real - 1);
    if (length > 0 && static_cast<size_t>(length) <= kMaxWorkPath && real[0] == '/' &&
        noOtherUserCanMove()) {
        std::string canonical(real, static_cast<size_t>(length));
        struct stat through;
        if (::stat(canonical.c_str(), &through) == 0 && through.st_ino == made.st_ino &&
            through.st_dev == made.st_dev) {
            path_ = canonical;
            return true;
        }
    }
    struct stat through;
    const bool reached = ::stat(self.c_str(), &through) == 0;
    if (reached && through.st_ino == made.st_ino && through.st_dev == made.st_dev) {
        path_ = self;
        return true;
    }
    if (!reached && errno != ENOENT) {
        error = SystemError("cannot look at the work directory made in " + Printable(base));
    } else if (noOtherUserCanMove()) {
        // Without /proc, or with one that leads elsewhere, the directory's
        // name is all there is: it serves where no one else can move it.
        path_ = base + "/" + name_;
        return true;
    } else {
        // Another user could put a directory of theirs under that name and
        // read or replace every work file the engine writes through it.
        error = "a work directory in " + Printable(base) +
                " could be reached only by a path that other users can change, as " +
                self + " does not lead to it";
    }
    // Not made, then: it goes now, empty as it is, so that the caller's
    // fall-back to another base does not run in it.
    const int held = fd_;
    fd_ = -1;
    RemoveOnSignal(-1, "", held);
    GiveUp(held);
    return false;
}

void WorkDirectory::GiveUp(int fd) {
    const int saved = errno;
    const int failed = RemoveDirectoryThrough(base_, name_.c_str(), fd);
    if (failed)
        std::fprintf(stderr, "mimex: cannot remove the work directory %s: %s\n",
                     Printable(baseShown_ + "/" + name_).c_str(), std::strerror(failed));
    ::close(fd);
    name_.clear();
    path_.clear();
    errno = saved;
}

WorkDirectory::~WorkDirectory() {
    if (!name_.empty()) {
        int failed = RemoveDirectoryThrough(base_, name_.c_str(), fd_);
        RemoveOnSignal(-1, "", fd_);
        if (failed)
            std::fprintf(stderr, "mimex: cannot remove the work directory %s: %s\n",
                         Printable(baseShown_ + "/" + name_).c_str(), std::strerror(failed));
    }
    if (fd_ >= 0) ::close(fd_);
    if (base_ >= 0) ::close(base_);
}

}  // namespace mimex::tool
