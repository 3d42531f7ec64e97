#include "fs/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace mimex::tool {

namespace {

constexpr size_t kCopyBlock = 64 * 1024;

// Keeps errno across clean-up calls, for the caller to classify the first
// failure.
class SavedErrno {
public:
    SavedErrno() : value_(errno) {}
    ~SavedErrno() { errno = value_; }
    void Take() { value_ = errno; }

private:
    int value_;
};

}  // namespace

int MakeTemporaryFile(const std::string& pattern, std::string& path) {
    std::vector<char> name;
    for (;;) {
        name.assign(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) {
            path = name.data();
            return fd;
        }
        if (errno != EINTR) return -1;
    }
}

bool WriteAll(int fd, const char* data, size_t count) {
    while (count > 0) {
        ssize_t written = ::write(fd, data, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

bool CopyAll(int in, int out, bool& readFailed) {
    readFailed = false;
    std::unique_ptr<char[]> buffer(new char[kCopyBlock]);
    for (;;) {
        ssize_t got = ::read(in, buffer.get(), kCopyBlock);
        if (got < 0) {
            if (errno == EINTR) continue;
            readFailed = true;
            return false;
        }
        if (got == 0) return true;
        if (!WriteAll(out, buffer.get(), static_cast<size_t>(got))) return false;
    }
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

int OpenFile(const std::string& path, int flags, mode_t mode) {
    for (;;) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

bool CopyToDescriptor(const std::string& source, const std::string& what, int fd,
                      const std::string& label, std::string& error) {
    int in = OpenFile(source, O_RDONLY);
    if (in < 0) {
        error = SystemError("cannot read " + what + " for " + label);
        SavedErrno saved;
        ::close(fd);
        return false;
    }
    bool readFailed;
    bool ok = CopyAll(in, fd, readFailed);
    if (!ok)
        error = SystemError(readFailed ? "cannot read " + what + " for " + label
                                       : "cannot write " + label);
    SavedErrno saved;
    ::close(in);
    if (::close(fd) != 0 && ok && errno != EINTR) {
        error = SystemError("cannot write " + label);
        saved.Take();
        ok = false;
    }
    return ok;
}

bool CopyToNewFile(const std::string& source, const std::string& directory,
                   const std::string& prefix, std::string& path, std::string& error) {
    int fd = MakeTemporaryFile(directory + "/" + prefix + "XXXXXX", path);
    if (fd < 0) {
        error = SystemError("cannot create a file in " + directory);
        return false;
    }
    if (!CopyToDescriptor(source, source, fd, "its copy", error)) {
        SavedErrno saved;
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool CopyStreamToNewFile(int in, const std::string& directory, const std::string& prefix,
                         std::string& path, std::string& error) {
    int fd = MakeTemporaryFile(directory + "/" + prefix + "XXXXXX", path);
    if (fd < 0) {
        error = SystemError("cannot create its copy in the work directory");
        return false;
    }
    bool readFailed;
    bool ok = CopyAll(in, fd, readFailed);
    if (!ok) error = SystemError(readFailed ? "cannot read it" : "cannot copy it into the work directory");
    SavedErrno saved;
    if (::close(fd) != 0 && ok && errno != EINTR) {
        error = SystemError("cannot copy it into the work directory");
        saved.Take();
        ok = false;
    }
    if (!ok) ::unlink(path.c_str());
    return ok;
}

namespace {

// A link that the file system itself refuses, whatever the names: the
// files are on different file systems, or it has no hard links.
bool LinkUnsupported(int error) {
    return error == EXDEV || error == EPERM || error == EOPNOTSUPP || error == ENOSYS ||
           error == EMLINK;
}

// Makes room for a forced placement at name in directory: false (errno
// EEXIST) when a directory is there.
bool ClearForReplacement(int directory, const std::string& name) {
    struct stat info;
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISDIR(info.st_mode)) {
        errno = EEXIST;
        return false;
    }
    return ::unlinkat(directory, name.c_str(), 0) == 0 || errno == ENOENT;
}

int CreateAt(int directory, const std::string& name) {
    for (;;) {
        int fd = ::openat(directory, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

Placed CopyInto(const std::string& source, int directory, const std::string& name, bool force,
                const std::string& label, std::string& error) {
    int fd = CreateAt(directory, name);
    if (fd < 0 && errno == EEXIST && force && ClearForReplacement(directory, name))
        fd = CreateAt(directory, name);
    if (fd < 0) {
        if (errno == EEXIST) return Placed::NameTaken;
        error = SystemError("cannot create " + label);
        return Placed::Failed;
    }
    if (!CopyToDescriptor(source, "the decoded part", fd, label, error)) {
        // Never leave a partial file behind without saying so.
        SavedErrno saved;
        if (::unlinkat(directory, name.c_str(), 0) != 0 && errno != ENOENT)
            error += "; " + SystemError("cannot remove the partial " + label);
        return Placed::Failed;
    }
    return Placed::Done;
}

// Gives a work file of ours the mode that a new file of the user's would
// have.  The work directory is ours alone (see WorkDirectory): no link can
// be there to be followed, which spares the open that a change of mode
// without following links costs.
bool SetCreationMode(const std::string& source) {
    return ::fchmodat(AT_FDCWD, source.c_str(), 0666 & ~CreationMask(), 0) == 0;
}

}  // namespace

Placed PlaceFile(const std::string& source, int directory, const std::string& name, bool force,
                 std::atomic<bool>& links, const std::string& label, std::string& error,
                 bool hasMode) {
    if (links.load(std::memory_order_relaxed)) {
        // A link shares the work file's private mode: give it the mode a
        // new file of the user's would have.
        if (!hasMode && !SetCreationMode(source)) {
            error = SystemError("cannot set the mode of " + label);
            return Placed::Failed;
        }
        for (int attempt = 0;; ++attempt) {
            if (::linkat(AT_FDCWD, source.c_str(), directory, name.c_str(), 0) == 0)
                return Placed::Done;
            if (errno == EEXIST && force && attempt == 0 && ClearForReplacement(directory, name))
                continue;
            break;
        }
        if (errno == EEXIST) return Placed::NameTaken;
        if (!LinkUnsupported(errno)) {
            error = SystemError("cannot create " + label);
            return Placed::Failed;
        }
        links.store(false, std::memory_order_relaxed);
    }
    return CopyInto(source, directory, name, force, label, error);
}

namespace {

// Makes directory (and its parent, a worker's own) when ENOENT said that it
// is missing; true when it was made now.  ENOENT from a directory that is
// there is someone else's: errno stays ENOENT.
bool MadeMissingDirectory(const std::string& directory) {
    if (errno != ENOENT) return false;
    if (::mkdir(directory.c_str(), 0700) == 0) return true;
    if (errno == ENOENT) {
        std::string parent = directory.substr(0, directory.find_last_of('/'));
        if ((::mkdir(parent.c_str(), 0700) == 0 || errno == EEXIST) &&
            ::mkdir(directory.c_str(), 0700) == 0)
            return true;
    }
    errno = ENOENT;
    return false;
}

// Fresh names in a directory of the caller's own.
std::string NextHeldName(const std::string& directory) {
    // Never a name at the root for a directory that is not there.
    if (directory.empty()) return {};
    static std::atomic<uint64_t> counter{0};
    return directory + "/held-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

bool HoldFile(const std::string& source, const std::string& directory, std::string& held,
              std::atomic<bool>& links, std::string& error) {
    // The directory (and its parent, a worker's own) is made for the first
    // file kept there: a run that never keeps one never makes it (nor pays
    // for its removal).
    if (directory.empty()) {
        errno = ENOENT;
        error = SystemError("cannot keep the decoded part");
        return false;
    }
    if (links.load(std::memory_order_relaxed)) {
        std::string name = NextHeldName(directory);
        int linked = ::link(source.c_str(), name.c_str());
        if (linked != 0 && MadeMissingDirectory(directory))
            linked = ::link(source.c_str(), name.c_str());
        if (linked == 0) {
            held = name;
            return true;
        }
        if (!LinkUnsupported(errno)) {
            error = SystemError("cannot keep the decoded part in " + directory);
            return false;
        }
        links.store(false, std::memory_order_relaxed);
    }
    if (CopyToNewFile(source, directory, "held-", held, error)) return true;
    return MadeMissingDirectory(directory) &&
           CopyToNewFile(source, directory, "held-", held, error);
}

int CreateHeldFile(const std::string& directory, std::string& held, bool userMode) {
    if (directory.empty()) {
        errno = ENOENT;
        return -1;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string name = NextHeldName(directory);
        int fd = OpenFile(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, userMode ? 0666 : 0600);
        if (fd >= 0) {
            held = std::move(name);
            return fd;
        }
        if (attempt > 0 || !MadeMissingDirectory(directory)) break;
    }
    return -1;
}

int CreatePartFile(int directory, const std::string& name) { return CreateAt(directory, name); }

Placed NameFinishedFile(int directory, const std::string& temporary, const std::string& name,
                        bool force) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::renameat2(directory, temporary.c_str(), directory, name.c_str(), RENAME_NOREPLACE) ==
            0)
            return Placed::Done;
        // A file system without the flag: a link meets an existing name
        // just as well.
        if (errno == EINVAL && ::linkat(directory, temporary.c_str(), directory, name.c_str(), 0) == 0) {
            ::unlinkat(directory, temporary.c_str(), 0);
            return Placed::Done;
        }
        if (errno != EEXIST) return Placed::Failed;
        if (!force || attempt > 0 || !ClearForReplacement(directory, name)) break;
    }
    return Placed::NameTaken;
}

bool CopyToStdout(const std::string& source, std::string& error) {
    int in = OpenFile(source, O_RDONLY);
    if (in < 0) {
        error = SystemError("cannot read the rebuilt mail");
        return false;
    }
    bool readFailed;
    bool ok = CopyAll(in, STDOUT_FILENO, readFailed);
    if (!ok)
        error = SystemError(readFailed ? "cannot read the rebuilt mail"
                                       : "cannot write to the standard output");
    SavedErrno saved;
    ::close(in);
    return ok;
}

std::string MakePrivateDirectory(const std::string& base, std::string& error,
                                 const std::string& prefix) {
    std::string pattern = base + "/" + prefix + "XXXXXX";
    std::vector<char> name;
    for (;;) {
        name.assign(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data())) return name.data();
        if (errno != EINTR) break;
    }
    error = SystemError("cannot create a work directory in " + base);
    return {};
}

bool RemoveTree(const std::string& path, std::string& error) {
    std::error_code code;
    // A second pass takes what a passing failure left.
    for (int pass = 0; pass < 2; ++pass) {
        code.clear();
        std::filesystem::remove_all(path, code);
        if (!code && !std::filesystem::exists(std::filesystem::symlink_status(path, code)))
            return true;
    }
    error = "cannot remove the work directory " + path + ": " +
            (code ? code.message() : std::string("it is still there"));
    return false;
}

std::optional<int64_t> FileSize(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    return static_cast<int64_t>(info.st_size);
}

mode_t CreationMask() {
    static const mode_t mask = [] {
        mode_t value = ::umask(022);
        ::umask(value);
        return value;
    }();
    return mask;
}

}  // namespace mimex::tool
