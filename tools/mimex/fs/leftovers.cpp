#include "fs/leftovers.h"

#include "fs/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace mimex::tool {

namespace {

constexpr std::string_view kMarker = "mimex-";
constexpr size_t kKeyLength = 8;
constexpr size_t kRandomLength = 6;

// FNV-1a: a short key for a longer text.
uint32_t Hash(std::string_view text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return hash;
}

std::string ReadSmallFile(const char* path) {
    int fd = OpenFile(path, O_RDONLY);
    if (fd < 0) return {};
    char text[128];
    ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    return got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
}

// The key of this boot and process-id namespace; "" when it cannot be
// known, and then no leftover is taken for one of this machine's.
const std::string& MachineKey() {
    static const std::string key = [] {
        std::string boot = ReadSmallFile("/proc/sys/kernel/random/boot_id");
        if (boot.empty()) return std::string();
        char ns[64] = {};
        ssize_t length = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
        if (length > 0) boot.append(ns, static_cast<size_t>(length));
        char hex[kKeyLength + 1];
        std::snprintf(hex, sizeof hex, "%08x", Hash(boot));
        return std::string(hex);
    }();
    return key;
}

// The process id in a tagged name when its key is this machine's, else 0.
// directory: whether the name is one of a work directory (".mimex-TAG…" or
// "mimex-TAG…") rather than a temporary (".NAME.mimex-TAG…").
pid_t TaggedProcess(std::string_view name, bool& directory) {
    size_t marker = name.rfind(kMarker);
    if (marker == std::string_view::npos) return 0;
    directory = marker == 0 || (marker == 1 && name[0] == '.');
    if (!directory && (name[0] != '.' || name[marker - 1] != '.')) return 0;
    std::string_view tag = name.substr(marker + kMarker.size());
    const std::string& key = MachineKey();
    if (key.empty() || tag.size() < kKeyLength + 3 + kRandomLength ||
        tag.substr(0, kKeyLength) != key || tag[kKeyLength] != '-')
        return 0;
    tag.remove_prefix(kKeyLength + 1);
    size_t dash = tag.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 9 ||
        tag.size() != dash + 1 + kRandomLength)
        return 0;
    pid_t pid = 0;
    for (char c : tag.substr(0, dash)) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

bool ProcessIsGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

const std::string& ProcessTag() {
    static const std::string tag =
        (MachineKey().empty() ? std::string("00000000") : MachineKey()) + "-" +
        std::to_string(::getpid()) + "-";
    return tag;
}

std::string TaggedName(const std::string& prefix) {
    static const char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<uint64_t> counter{0};
    unsigned char bytes[kRandomLength];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        uint64_t value = counter.fetch_add(1) * 0x9e3779b97f4a7c15ull ^
                         static_cast<uint64_t>(::getpid());
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(value);
            value >>= 8;
        }
    }
    std::string name = prefix + ProcessTag();
    for (unsigned char byte : bytes) name += kLetters[byte % (sizeof kLetters - 1)];
    return name;
}

void RemoveLeftovers(int fd, bool* holdsNoPartName) {
    if (holdsNoPartName) *holdsNoPartName = false;
    const bool stale = !MachineKey().empty();
    if (!stale && !holdsNoPartName) return;
    // Where others may rename entries, a directory of ours under a stale
    // name may be one put there to be emptied: only temporaries, whose
    // removal takes nothing but the name, are removed there.
    struct stat base;
    if (::fstat(fd, &base) != 0) return;
    const bool othersMayRename =
        (base.st_uid != ::geteuid() || (base.st_mode & (S_IWGRP | S_IWOTH)) != 0) &&
        (base.st_mode & S_ISVTX) == 0;
    int listed = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return;
    }
    std::vector<std::string> staleDirectories, staleTemporaries;
    bool visible = false;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        // Leftovers are hidden names, as every name that no part gets.
        if (entry->d_name[0] != '.') {
            visible = true;
            continue;
        }
        if (!stale) continue;
        bool directory = false;
        pid_t pid = TaggedProcess(entry->d_name, directory);
        if (pid == 0 || pid == ::getpid() || !ProcessIsGone(pid)) continue;
        struct stat info;
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (info.st_uid != ::geteuid()) continue;
        if (directory ? !S_ISDIR(info.st_mode) || othersMayRename : !S_ISREG(info.st_mode))
            continue;
        (directory ? staleDirectories : staleTemporaries).emplace_back(entry->d_name);
    }
    if (holdsNoPartName) *holdsNoPartName = errno == 0 && !visible;
    ::closedir(dir);
    // What cannot go now is found again by the next run.
    for (const std::string& name : staleDirectories)
        static_cast<void>(RemoveTreeAt(fd, name.c_str()));
    // A temporary loses its name and nothing more: where others may rename
    // entries, what has the name by now may be a directory put there to be
    // emptied.
    for (const std::string& name : staleTemporaries) ::unlinkat(fd, name.c_str(), 0);
}

namespace {

struct LinuxDirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

constexpr int kMaxDepth = 16;

int RemoveAt(int fd, const char* name, int depth);

// Empties the directory open at fd; 0 or an errno.
int EmptyDirectory(int fd, int depth) {
    if (depth > kMaxDepth) return ELOOP;
    alignas(8) char buffer[2048];
    int first = 0;
    // Entries removed while the directory is read may hide others: read it
    // again until a pass removes nothing.
    for (int pass = 0; pass < 64; ++pass) {
        if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
        bool removed = false;
        for (;;) {
            long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return first ? first : errno;
            if (got == 0) break;
            for (long at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
                at += entry->reclen;
                const char* name = entry->name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                    continue;
                int error = RemoveAt(fd, name, depth + 1);
                if (error == 0)
                    removed = true;
                else if (!first)
                    first = error;
            }
        }
        if (!removed) return first;
        first = 0;
    }
    return first;
}

int RemoveAt(int fd, const char* name, int depth) {
    if (::unlinkat(fd, name, 0) == 0) return 0;
    if (errno == ENOENT) return 0;
    if (errno != EISDIR && errno != EPERM) return errno;
    int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0 && errno == ENOENT) return 0;
    // A directory that cannot be opened (descriptors running out) may
    // still be empty.
    int error = sub < 0 ? errno : EmptyDirectory(sub, depth);
    if (sub >= 0) ::close(sub);
    if (::unlinkat(fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
    return error ? error : errno;
}

}  // namespace

int RemoveDirectoryThrough(int fd, const char* name, int held) {
    int saved = errno;
    int error = EmptyDirectory(held, 0);
    struct stat mine, named;
    if (::fstat(held, &mine) != 0 ||
        ::fstatat(fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT && !error) error = errno;
    } else if (mine.st_dev == named.st_dev && mine.st_ino == named.st_ino &&
               ::unlinkat(fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT && !error) {
        error = errno;
    }
    errno = saved;
    return error;
}

int RemoveTreeAt(int fd, const char* name) {
    int saved = errno;
    int error = RemoveAt(fd, name, 0);
    errno = saved;
    return error;
}

}  // namespace mimex::tool
