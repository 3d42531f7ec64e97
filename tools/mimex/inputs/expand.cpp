#include "inputs/input_file.h"

#include "fs/files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mimex::tool {

namespace {

// Whether path is a directory; false with errno 0 when it is something
// else or nothing, with errno set when it cannot be looked at.
bool IsDirectory(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
        errno = 0;
        return S_ISDIR(info.st_mode);
    }
    if (errno == ENOENT || errno == ENOTDIR) errno = 0;
    return false;
}

bool IsMaildir(const std::string& path) {
    return IsDirectory(path + "/cur") && IsDirectory(path + "/new");
}

// An entry of a directory, with the kind of file the directory gives for it
// (DT_UNKNOWN where the file system does not tell).
struct DirectoryEntry {
    std::string name;
    unsigned char type;
    bool operator<(const DirectoryEntry& other) const { return name < other.name; }
};

// Entries of a directory, sorted, without "." and "..".
std::vector<DirectoryEntry> ListDirectory(const std::string& path, std::string& error,
                                          int& code) {
    std::vector<DirectoryEntry> entries;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        error = SystemError("cannot read the directory");
        code = errno;
        return entries;
    }
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        entries.push_back({entry->d_name, entry->d_type});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The file type bits (S_IFMT) of an entry at path: from the directory where
// it tells, which spares a look at every file of a large folder, else from
// lstat.  0 when it cannot be looked at.
mode_t EntryType(const DirectoryEntry& entry, const std::string& path) {
    switch (entry.type) {
    case DT_REG: return S_IFREG;
    case DT_DIR: return S_IFDIR;
    case DT_LNK: return S_IFLNK;
    case DT_FIFO: return S_IFIFO;
    case DT_SOCK: return S_IFSOCK;
    case DT_CHR: return S_IFCHR;
    case DT_BLK: return S_IFBLK;
    default: break;
    }
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & S_IFMT;
}

// The files that IMAP and POP servers keep beside cur/, new/ and tmp/ in a
// Maildir (indexes, UID lists, keywords, quotas, subscriptions): no mail.
bool IsMailServerFile(const std::string& name) {
    for (const char* prefix : {"dovecot", "courier"})
        if (name.rfind(prefix, 0) == 0) return true;
    return name == "maildirfolder" || name == "maildirsize" || name == "subscriptions";
}

void Walk(const std::string& directory, bool recursive, std::vector<InputFile>& out) {
    std::string error;
    int code = 0;
    std::vector<DirectoryEntry> entries = ListDirectory(directory, error, code);
    if (!error.empty()) {
        out.push_back({directory, error, code});
        return;
    }
    bool maildir = IsMaildir(directory);
    if (!maildir && errno != 0) {
        // Whether it is a Maildir decides which of its files are mail.
        out.push_back({directory, SystemError("cannot read the directory"), errno});
        return;
    }
    std::string prefix = directory == "/" ? "/" : directory + "/";
    if (maildir && !recursive) {
        for (const char* sub : {"cur", "new"}) Walk(prefix + sub, false, out);
        return;
    }
    for (const DirectoryEntry& entry : entries) {
        const std::string& name = entry.name;
        std::string path = prefix + name;
        mode_t type = EntryType(entry, path);
        if (type == 0) {
            // Gone since it was listed: nothing to do.
            if (errno != ENOENT && name[0] != '.')
                out.push_back({path, SystemError("cannot read it"), errno});
            continue;
        }
        if (S_ISDIR(type)) {
            // A Maildir's tmp/ holds deliveries still being written; the
            // private work directory of an extract into this tree holds
            // only work files.
            if (recursive && !(maildir && name == "tmp") && name.rfind(".mimex-", 0) != 0)
                Walk(path, true, out);
            continue;
        }
        if (name[0] == '.' || (maildir && IsMailServerFile(name))) continue;
        if (S_ISLNK(type)) {
            // Followed to a regular file only.
            struct stat info;
            if (::stat(path.c_str(), &info) != 0) {
                // A link that leads nowhere is no mail.
                if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
                    out.push_back({path, SystemError("cannot read it"), errno});
                continue;
            }
            if (!S_ISREG(info.st_mode)) continue;
            type = S_IFREG;
        }
        if (S_ISREG(type)) out.push_back({path, ""});
    }
}

}  // namespace

std::vector<InputFile> ExpandInputs(const std::vector<std::string>& arguments, bool recursive) {
    std::vector<InputFile> out;
    for (const std::string& argument : arguments) {
        struct stat info;
        if (::stat(argument.c_str(), &info) != 0) {
            out.push_back({argument, SystemError("cannot read it"), errno});
        } else if (S_ISDIR(info.st_mode)) {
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

}  // namespace mimex::tool
