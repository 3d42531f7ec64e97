/*
 * Moves file contents through raw descriptors and turns command-line paths into a flat list of
 * inputs. The copying functions share one read and write loop, which leaves errno set on failure;
 * the caller turns it into text before the clean-up calls, since close or unlink could overwrite
 * it. Files made under a temporary name are unlinked again when a later step fails. Input
 * expansion does not stop at a bad path: it records the path with its problem as an entry in the
 * list and goes on with the rest.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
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

// write may accept less than it was offered, so the loop advances by what was taken: if 4096 of
// 65536 bytes go out, the next call offers the remaining 61440. An interrupted call consumed
// nothing and is repeated unchanged.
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

// Copies everything from in to out; false with errno on failure.
bool Pump(int in, int out) {
    // Plain new[] leaves the block uninitialised, which is fine because only the bytes that read
    // filled are passed on.
    std::unique_ptr<char[]> buffer(new char[kCopyBlock]);
    for (;;) {
        ssize_t got = ::read(in, buffer.get(), kCopyBlock);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Zero means end of file, so an empty source succeeds without a single write.
        if (got == 0) return true;
        if (!WriteAll(out, buffer.get(), static_cast<size_t>(got))) return false;
    }
}

// "a.eml" gives ".", "/a.eml" gives "/" and "/m/a.eml" gives "/m", so the result can always be
// joined with a further name.
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsMaildir(const std::string& path) {
    return IsDirectory(path + "/cur") && IsDirectory(path + "/new");
}

// Entries of a directory, sorted, without "." and "..".
std::vector<std::string> ListDirectory(const std::string& path, std::string& error) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        error = SystemError("cannot read the directory");
        return names;
    }
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void Walk(const std::string& directory, bool recursive, std::vector<InputFile>& out) {
    std::string error;
    std::vector<std::string> names = ListDirectory(directory, error);
    // An empty directory also yields no names, so the error text is what tells failure apart.
    if (!error.empty()) {
        out.push_back({directory, error});
        return;
    }
    bool maildir = IsMaildir(directory);
    std::string prefix = directory == "/" ? "/" : directory + "/";
    // Without recursive, a Maildir stands for cur/ and then new/; files lying directly beside
    // those two are not listed.
    if (maildir && !recursive) {
        for (const char* sub : {"cur", "new"}) Walk(prefix + sub, false, out);
        return;
    }
    for (const std::string& name : names) {
        std::string path = prefix + name;
        struct stat info;
        // An entry that vanished since the listing is passed over. lstat does not follow links, so
        // a linked directory never reaches the recursion and cannot lead it in a circle.
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            // A Maildir's tmp/ holds deliveries still being written.
            if (recursive && !(maildir && name == "tmp")) Walk(path, true, out);
            continue;
        }
        // Tested after the directory branch, so a recursive walk still enters a directory such as
        // .Sent; the dot excludes only other entries.
        if (name[0] == '.') continue;
        // stat overwrites info with the link's target, so the check below sees the target's type.
        // Dangling links and links to anything but a regular file end here.
        if (S_ISLNK(info.st_mode) && (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)))
            continue;
        if (S_ISREG(info.st_mode)) out.push_back({path, ""});
    }
}

}  // namespace

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Takes over fd on every path, including a failed open, so the caller must not close it again.
bool CopyToDescriptor(const std::string& source, int fd, std::string& error) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = SystemError("cannot open " + source);
        ::close(fd);
        return false;
    }
    bool ok = Pump(in, fd);
    if (!ok) error = SystemError("cannot copy " + source);
    ::close(in);
    // Some file systems report a failed write only at close, so its result counts too, unless an
    // earlier error is already recorded.
    if (::close(fd) != 0 && ok) {
        error = SystemError("cannot write the copy of " + source);
        ok = false;
    }
    return ok;
}

bool CopyToNewFile(const std::string& source, const std::string& directory,
                   const std::string& prefix, std::string& path, std::string& error) {
    std::string pattern = directory + "/" + prefix + "XXXXXX";
    // mkostemp writes the chosen characters over the X's, hence a writable, NUL-terminated copy of
    // the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = SystemError("cannot create a file in " + directory);
        return false;
    }
    path = name.data();
    if (!CopyToDescriptor(source, fd, error)) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

// Each step runs only while ok holds, so the first error is the one reported and target stays
// untouched until the rename. The temporary lies in target's directory because rename cannot cross
// file systems. For /m/a.eml it is /m/.a.eml.mimex- plus six characters, and the leading dot makes
// Walk skip it.
bool ReplaceFileSafely(const std::string& source, const std::string& target, mode_t mode,
                       std::string& error) {
    std::string pattern = DirectoryOf(target) + "/." + BaseName(target) + ".mimex-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = SystemError("cannot create a file beside " + target);
        return false;
    }
    std::string temporary = name.data();
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0;
    if (!ok) error = SystemError("cannot open " + source);
    if (ok && !Pump(in, fd)) {
        error = SystemError("cannot write " + temporary);
        ok = false;
    }
    if (in >= 0) ::close(in);
    // mkostemp creates the file as 0600. The mask drops the file type bits, so a full st_mode
    // works: 0100644 becomes 0644.
    if (ok && ::fchmod(fd, mode & 07777) != 0) {
        error = SystemError("cannot set the mode of " + temporary);
        ok = false;
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    if (ok && ::fsync(fd) != 0) {
        error = SystemError("cannot write " + temporary);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error = SystemError("cannot write " + temporary);
        ok = false;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = SystemError("cannot rename " + temporary + " to " + target);
        ok = false;
    }
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

bool CopyToStdout(const std::string& source, std::string& error) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = SystemError("cannot open " + source);
        return false;
    }
    bool ok = Pump(in, STDOUT_FILENO);
    if (!ok) error = SystemError("cannot write to the standard output");
    ::close(in);
    return ok;
}

std::string MakePrivateDirectory(const std::string& base, std::string& error) {
    std::string pattern = base + "/mimex-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        error = SystemError("cannot create a work directory in " + base);
        return {};
    }
    return name.data();
}

// The error_code overload keeps remove_all from throwing on file-system errors; a path that does
// not exist counts as removed.
void RemoveTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

bool MakeDirectories(const std::string& path, std::string& error) {
    std::error_code code;
    std::filesystem::create_directories(path, code);
    // The return value of create_directories is false for a directory that already exists, so
    // success is judged by the code and by what is there afterwards.
    if (code || !IsDirectory(path)) {
        error = "cannot create the directory " + path + ": " +
                (code ? code.message() : std::string("not a directory"));
        return false;
    }
    return true;
}

// Keeps the order of the arguments and any duplicates. A file named outright is taken even if it
// is hidden, since the dot rule applies only inside Walk.
std::vector<InputFile> ExpandInputs(const std::vector<std::string>& arguments, bool recursive) {
    std::vector<InputFile> out;
    for (const std::string& argument : arguments) {
        struct stat info;
        if (::stat(argument.c_str(), &info) != 0) {
            out.push_back({argument, SystemError("cannot read it")});
        } else if (S_ISDIR(info.st_mode)) {
            // "mail//" becomes "mail", so joined paths have no doubled slash; "/" itself is kept.
            std::string directory = argument;
            while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
            Walk(directory, recursive, out);
        } else if (!S_ISREG(info.st_mode)) {
            out.push_back({argument, "not a regular file"});
        } else {
            out.push_back({argument, ""});
        }
    }
    return out;
}

int64_t FileSize(const std::string& path) {
    struct stat info;
    // -1 marks failure, as 0 is the valid size of an empty file.
    if (::stat(path.c_str(), &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

mode_t CreationMask() {
    static const mode_t mask = [] {
        // umask can be read only by setting it, so it is 022 for the whole process until the
        // second call restores it. The static initialiser confines this to the first call.
        mode_t value = ::umask(022);
        ::umask(value);
        return value;
    }();
    return mask;
}

}  // namespace mimex::tool
