#include "fs/target_file.h"

#include "fs/files.h"
#include "fs/leftovers.h"
#include "fs/path_walk.h"
#include "run/signals.h"
#include "report/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace mimex::tool {

namespace {

template <typename Call>
bool Retried(Call call) {
    for (;;) {
        if (call() == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Leftovers of dead runs are looked for once per directory and run.
void RemoveLeftoversOnce(int directory) {
    static std::mutex lock;
    static std::set<std::pair<dev_t, ino_t>> swept;
    struct stat info;
    if (::fstat(directory, &info) != 0) return;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!swept.insert({info.st_dev, info.st_ino}).second) return;
    }
    RemoveLeftovers(directory);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

TargetFile::~TargetFile() {
    if (fd_ >= 0) ::close(fd_);
    if (directory_ >= 0) ::close(directory_);
}

bool TargetFile::OpenDirectoryOf(const std::string& path, std::string& error) {
    if (directory_ >= 0) ::close(directory_);
    directory_ = OpenParentWalking(path, name_);
    if (directory_ < 0) {
        error = errno == EPERM ? "a symbolic link on its path is another user's and leads to a "
                                 "directory that is not theirs; left unchanged"
                               : SystemError("cannot open the directory " +
                                             Printable(DirectoryOf(path)));
        return false;
    }
    return true;
}

bool TargetFile::OpenInPlace(const std::string& given, std::string& error) {
    FileWalk walk = WalkToFile(given);
    switch (walk.failed) {
    case FileWalk::Failed::None: break;
    case FileWalk::Failed::Directory:
        error = errno == EPERM ? "a symbolic link on its path is another user's and leads to a "
                                 "directory that is not theirs; left unchanged"
                               : SystemError("cannot open the directory " + Printable(walk.shown));
        return false;
    case FileWalk::Failed::Look: error = SystemError("cannot read it"); return false;
    case FileWalk::Failed::Link: error = SystemError("cannot read the symbolic link"); return false;
    }
    if (directory_ >= 0) ::close(directory_);
    directory_ = walk.directory;
    name_ = std::move(walk.name);
    // The owners of the links followed: a link of another user's may
    // lead only to a file of theirs.
    const std::vector<uid_t>& linkOwners = walk.linkOwners;
    for (;;) {
        fd_ = ::openat(directory_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0 || errno != EINTR) break;
    }
    if (fd_ < 0 || ::fstat(fd_, &seen_) != 0) {
        // ELOOP: the name became a link since it was looked at.
        error = SystemError("cannot read it");
        return false;
    }
    exists_ = true;
    if (!S_ISREG(seen_.st_mode)) {
        errno = EINVAL;
        error = "not a regular file; --in-place rewrites only regular files";
        return false;
    }
    for (uid_t owner : linkOwners) {
        if (owner != ::geteuid() && owner != seen_.st_uid) {
            errno = EPERM;
            error = "it is a symbolic link of another user's to a file that is not theirs; "
                    "left unchanged";
            return false;
        }
    }
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

bool TargetFile::LookAtOutput(const std::string& path, std::string& error) {
    if (!OpenDirectoryOf(path, error)) {
        error = SystemError("cannot create a file beside " + Printable(path));
        return false;
    }
    if (::fstatat(directory_, name_.c_str(), &seen_, AT_SYMLINK_NOFOLLOW) == 0) {
        exists_ = true;
        return true;
    }
    if (errno == ENOENT) return true;
    error = SystemError("cannot read " + Printable(path));
    return false;
}

bool TargetFile::Replace(const std::string& source, mode_t mode, bool keepOwner,
                         const std::string& shown, std::string& error) {
    RemoveLeftoversOnce(directory_);
    // Room for the tag within the 255 bytes of a name.
    std::string stem = name_.size() > 200 ? name_.substr(0, 200) : name_;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = TaggedName("." + stem + ".mimex-");
        fd = ::openat(directory_, temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST && errno != EINTR) break;
    }
    if (fd < 0) {
        error = SystemError("cannot create a file beside " + shown);
        return false;
    }
    TemporaryFileGuard guard(directory_, temporary);
    bool ok = true;
    int saved = 0;
    auto fail = [&](const std::string& message) {
        saved = errno;
        error = SystemError(message);
        ok = false;
    };
    int in = OpenFile(source, O_RDONLY);
    if (in < 0) {
        fail("cannot read the rebuilt mail for " + shown);
    } else {
        bool readFailed;
        if (!CopyAll(in, fd, readFailed))
            fail(readFailed ? "cannot read the rebuilt mail for " + shown : "cannot write " + shown);
        ::close(in);
    }
    // The owner first: a change of owner clears the set-user-ID bit that
    // the mode may hold.
    if (ok && keepOwner) {
        struct stat made;
        if (::fstat(fd, &made) != 0)
            fail("cannot give the new " + shown + " the owner and group of the old");
        else if ((made.st_uid != seen_.st_uid || made.st_gid != seen_.st_gid) &&
                 ::fchown(fd, seen_.st_uid, seen_.st_gid) != 0)
            fail("cannot give the new " + shown + " the owner and group of the old");
    }
    if (ok && ::fchmod(fd, mode & 07777) != 0) fail("cannot set the mode of " + shown);
    if (ok && !Retried([&] { return ::fsync(fd); })) fail("cannot write " + shown);
    // EINTR from close: the descriptor is released and the data went on.
    if (::close(fd) != 0 && ok && errno != EINTR) fail("cannot write " + shown);
    if (ok) {
        // The name must still lead to the file that was seen (or to none,
        // when none was there).
        struct stat now;
        bool there = ::fstatat(directory_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
        if (!there && errno != ENOENT) {
            fail("cannot read " + shown + " again before replacing it");
        } else if (there != exists_ || (there && !SameFile(now, seen_))) {
            errno = EEXIST;
            saved = errno;
            error = shown + " was replaced by another file while it was processed; left as it is";
            ok = false;
        }
    }
    if (ok && !Retried([&] {
            return ::renameat(directory_, temporary.c_str(), directory_, name_.c_str());
        }))
        fail("cannot put the new file in place of " + shown);
    if (!ok) {
        if (::unlinkat(directory_, temporary.c_str(), 0) != 0 && errno != ENOENT)
            error += "; " + SystemError("cannot remove the temporary file beside " + shown);
        errno = saved;
        return false;
    }
    // The rename is only on the disk once the directory is.
    if (!Retried([&] { return ::fsync(directory_); })) {
        error = SystemError("wrote " + shown + " but cannot flush its directory to the disk");
        return false;
    }
    return true;
}

}  // namespace mimex::tool
