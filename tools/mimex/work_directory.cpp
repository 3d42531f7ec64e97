/*
 * Makes a private directory under a base directory and removes it with its contents on
 * destruction. Make opens the base, creates a name in it, checks through a descriptor that the
 * result is its own, and only then registers it for removal on a signal and settles path_. A name_
 * that is not empty means there is a directory to remove, so the failure paths either clear it or
 * leave the removal to the destructor.
 */
#include "work_directory.h"

#include "files.h"
#include "leftovers.h"
#include "signals.h"
#include "text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mimex::tool {

bool WorkDirectory::Make(const std::string& base, const std::string& prefix, std::string& error) {
    baseShown_ = base;
    base_ = OpenFile(base, O_RDONLY | O_DIRECTORY);
    if (base_ < 0) {
        error = SystemError("cannot open the directory " + Printable(base) +
                            " for the work directory");
        return false;
    }
    RemoveLeftovers(base_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TaggedName(prefix);
        // The umask can only take bits from 0700: 0200 leaves 0500, which fchmod restores below,
        // while any group or other bit shows that this is not the directory made here.
        if (::mkdirat(base_, name.c_str(), 0700) != 0) {
            // A taken name uses up one of the 100 attempts; other errors end the loop with errno
            // kept for the message after it.
            if (errno == EEXIST || errno == EINTR) continue;
            break;
        }
        name_ = name;
        int fd = ::openat(base_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info;
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            error = SystemError("cannot create a work directory in " + Printable(base));
            if (fd >= 0) ::close(fd);
            RemoveTreeAt(base_, name_.c_str());
            name_.clear();
            return false;
        }
        // Another user who can write in base may have put something of
        // theirs under the name between the two calls: it is not ours to
        // use, nor to remove.
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
            ::close(fd);
            // With the name forgotten, the destructor leaves the other user's directory alone.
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
            RemoveTreeAt(base_, name_.c_str());
            name_.clear();
            return false;
        }
        fd_ = fd;
        RemoveOnSignal(base_, name_);
        // This path leads to the open directory even if its name in base is changed later, but
        // only while fd_ stays open.
        path_ = "/proc/self/fd/" + std::to_string(fd_);
        // Without /proc the path of the directory as made serves.
        struct stat through;
        if (::stat(path_.c_str(), &through) != 0) {
            if (errno != ENOENT) {
                error = SystemError("cannot look at the work directory made in " +
                                    Printable(base));
                // fd_ and name_ stay set here, so the destructor still closes and removes the
                // directory.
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
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) {
        int failed = RemoveTreeAt(base_, name_.c_str());
        // Forgotten only after the removal, so a signal in the middle of it still finds the
        // directory registered.
        RemoveOnSignal(-1, "");
        if (failed)
            std::fprintf(stderr, "mimex: cannot remove the work directory %s: %s\n",
                         Printable(baseShown_ + "/" + name_).c_str(), std::strerror(failed));
    }
    // Closed last, because the removal above goes through it.
    if (base_ >= 0) ::close(base_);
}

}  // namespace mimex::tool
