// A fault injector for whole programs, loaded with LD_PRELOAD: it stands in
// for the C library's file calls and makes one chosen call fail, return
// short or be interrupted, so that a test can see what the program does
// with every failure it may meet.
//
//   MIMEX_FAULT_CALL   the class of calls: open read write close fstat
//                      rename unlink mkdir fsync mktemp stat link chmod
//                      fchown opendir
//   MIMEX_FAULT_N      which call of that class, counted from 1
//   MIMEX_FAULT_MATCH  only calls whose path holds this text count (and
//                      fail); calls without a path never do
//   MIMEX_FAULT_MODE   once   the Nth call fails with MIMEX_FAULT_ERRNO
//                      from   the Nth and every later call fails
//                      short  the Nth read or write moves half the bytes
//                      eintr  the Nth call fails with EINTR
//   MIMEX_FAULT_ERRNO  EIO, ENOSPC, EMFILE, ENFILE, ENOMEM, EDQUOT, ENOENT or a
//                      number (default EIO)
//   MIMEX_FAULT_REPORT a file that gets, at exit, the number of calls of
//                      each class and whether the fault was injected:
//                      "open 12\nread 30\n...\ninjected 1\n"
//
// Without MIMEX_FAULT_CALL every call goes through and is only counted.
// Classes: open covers open, openat and their 64-bit and checked forms;
// read covers read and pread; write covers write and fallocate (which
// reserves the room of writes to come); rename covers renameat and renameat2; unlink
// covers unlinkat and remove; mkdir covers mkdirat; mktemp covers mkstemp,
// mkostemp and mkdtemp, which the C library does not route through open;
// stat covers stat, lstat, fstatat and statx; link covers linkat; chmod
// covers fchmod and fchmodat; fchown covers fchownat; opendir covers
// fdopendir.
//
// A hook runs a command in the middle of a run, at a chosen call, as
// another user would act while the program works (the tests of races):
//
//   MIMEX_HOOK_CALL    the class of calls
//   MIMEX_HOOK_MATCH   only calls whose path holds this text count
//   MIMEX_HOOK_N       the Nth of those runs the command (default 1)
//   MIMEX_HOOK_RUN     the command, for /bin/sh -c, with the call's path
//                      as $1; the call waits for it, then goes on
//   MIMEX_HOOK_UID     the user id (and MIMEX_HOOK_GID the group id) it
//                      runs as
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

enum Class { kOpen, kRead, kWrite, kClose, kFstat, kRename, kUnlink, kMkdir, kFsync, kMktemp,
             kStat, kLink, kChmod, kFchown, kOpendir, kClassCount };
const char* const kClassNames[kClassCount] = {
    "open",  "read",   "write", "close", "fstat", "rename", "unlink",  "mkdir",
    "fsync", "mktemp", "stat",  "link",  "chmod", "fchown", "opendir"};

enum Mode { kOnce, kFrom, kShort, kEintr };

struct Plan {
    int target = -1;  // class, -1: count only
    long n = 0;
    Mode mode = kOnce;
    int error = EIO;
    const char* match = nullptr;
    const char* report = nullptr;
};

struct Hook {
    int target = -1;
    const char* match = nullptr;
    long n = 1;
    const char* command = nullptr;
    long uid = -1, gid = -1;
};

Plan gPlan;
Hook gHook;
std::atomic<long> gHookSeen{0};
std::atomic<long> gCounts[kClassCount];
std::atomic<long> gMatched{0};
std::atomic<int> gInjected{0};

int ErrnoByName(const char* name) {
    static const struct { const char* name; int value; } kNames[] = {
        {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EMFILE", EMFILE}, {"ENFILE", ENFILE},
        {"ENOMEM", ENOMEM}, {"EDQUOT", EDQUOT}, {"EINTR", EINTR},   {"EACCES", EACCES},
        {"EROFS", EROFS},   {"EFBIG", EFBIG},   {"ENOENT", ENOENT},
    };
    for (const auto& entry : kNames)
        if (strcmp(entry.name, name) == 0) return entry.value;
    int value = atoi(name);
    return value > 0 ? value : EIO;
}

__attribute__((constructor)) void ReadPlan() {
    const char* call = getenv("MIMEX_FAULT_CALL");
    for (int c = 0; call && c < kClassCount; ++c)
        if (strcmp(call, kClassNames[c]) == 0) gPlan.target = c;
    if (const char* n = getenv("MIMEX_FAULT_N")) gPlan.n = atol(n);
    if (const char* mode = getenv("MIMEX_FAULT_MODE")) {
        if (strcmp(mode, "from") == 0) gPlan.mode = kFrom;
        if (strcmp(mode, "short") == 0) gPlan.mode = kShort;
        if (strcmp(mode, "eintr") == 0) gPlan.mode = kEintr;
    }
    if (const char* error = getenv("MIMEX_FAULT_ERRNO")) gPlan.error = ErrnoByName(error);
    gPlan.match = getenv("MIMEX_FAULT_MATCH");
    gPlan.report = getenv("MIMEX_FAULT_REPORT");
    const char* hook = getenv("MIMEX_HOOK_CALL");
    for (int c = 0; hook && c < kClassCount; ++c)
        if (strcmp(hook, kClassNames[c]) == 0) gHook.target = c;
    gHook.match = getenv("MIMEX_HOOK_MATCH");
    if (const char* n = getenv("MIMEX_HOOK_N")) gHook.n = atol(n);
    gHook.command = getenv("MIMEX_HOOK_RUN");
    if (const char* uid = getenv("MIMEX_HOOK_UID")) gHook.uid = atol(uid);
    if (const char* gid = getenv("MIMEX_HOOK_GID")) gHook.gid = atol(gid);
    // The command's own calls are not the program's.
    if (gHook.command) unsetenv("LD_PRELOAD");
}

// Runs the hook's command when this call is the one it waits for.
void RunHook(Class c, const char* path) {
    if (gHook.target != c || !gHook.command || !path) return;
    if (gHook.match && !strstr(path, gHook.match)) return;
    if (gHookSeen.fetch_add(1) + 1 != gHook.n) return;
    int saved = errno;
    pid_t child = fork();
    if (child == 0) {
        if (gHook.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(gHook.gid) != 0)) _exit(126);
        if (gHook.uid >= 0 && setuid(gHook.uid) != 0) _exit(126);
        execl("/bin/sh", "sh", "-c", gHook.command, "sh", path, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child > 0) {
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    errno = saved;
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// What to do with this call of class c.
enum Action { kPass, kFail, kCut };

Action Decide(Class c, const char* path = nullptr) {
    RunHook(c, path);
    long number = gCounts[c].fetch_add(1) + 1;
    if (gPlan.target != c || gPlan.n <= 0) return kPass;
    if (gPlan.match) {
        if (!path || !strstr(path, gPlan.match)) return kPass;
        number = gMatched.fetch_add(1) + 1;
    }
    bool hit = number == gPlan.n || (gPlan.mode == kFrom && number > gPlan.n);
    if (!hit) return kPass;
    gInjected.store(1);
    if (gPlan.mode == kShort) return kCut;
    errno = gPlan.mode == kEintr ? EINTR : gPlan.error;
    return kFail;
}

size_t Cut(size_t count) { return count > 1 ? count / 2 : count; }

__attribute__((destructor)) void WriteReport() {
    if (!gPlan.report) return;
    using OpenFunction = int (*)(const char*, int, ...);
    using WriteFunction = ssize_t (*)(int, const void*, size_t);
    using CloseFunction = int (*)(int);
    static auto realOpen = Next<OpenFunction>("open");
    static auto realWrite = Next<WriteFunction>("write");
    static auto realClose = Next<CloseFunction>("close");
    int fd = realOpen(gPlan.report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char text[1024];
    int length = 0;
    for (int c = 0; c < kClassCount; ++c)
        length += snprintf(text + length, sizeof text - length, "%s %ld\n", kClassNames[c],
                           gCounts[c].load());
    length += snprintf(text + length, sizeof text - length, "injected %d\n", gInjected.load());
    realWrite(fd, text, static_cast<size_t>(length));
    realClose(fd);
}

mode_t ModeArgument(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

#define NEXT(name, type) static auto real = Next<type>(name)

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeArgument(flags, args);
    va_end(args);
    NEXT("open", int (*)(const char*, int, ...));
    if (Decide(kOpen, path) == kFail) return -1;
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeArgument(flags, args);
    va_end(args);
    NEXT("open64", int (*)(const char*, int, ...));
    if (Decide(kOpen, path) == kFail) return -1;
    return real(path, flags, mode);
}

int __open_2(const char* path, int flags) {
    NEXT("__open_2", int (*)(const char*, int));
    if (Decide(kOpen) == kFail) return -1;
    return real(path, flags);
}

int __open64_2(const char* path, int flags) {
    NEXT("__open64_2", int (*)(const char*, int));
    if (Decide(kOpen) == kFail) return -1;
    return real(path, flags);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeArgument(flags, args);
    va_end(args);
    NEXT("openat", int (*)(int, const char*, int, ...));
    if (Decide(kOpen, path) == kFail) return -1;
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeArgument(flags, args);
    va_end(args);
    NEXT("openat64", int (*)(int, const char*, int, ...));
    if (Decide(kOpen, path) == kFail) return -1;
    return real(dir, path, flags, mode);
}

int __openat_2(int dir, const char* path, int flags) {
    NEXT("__openat_2", int (*)(int, const char*, int));
    if (Decide(kOpen) == kFail) return -1;
    return real(dir, path, flags);
}

ssize_t read(int fd, void* buffer, size_t count) {
    NEXT("read", ssize_t (*)(int, void*, size_t));
    switch (Decide(kRead)) {
    case kFail: return -1;
    case kCut: return real(fd, buffer, Cut(count));
    default: return real(fd, buffer, count);
    }
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t) { return read(fd, buffer, count); }

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    NEXT("pread", ssize_t (*)(int, void*, size_t, off_t));
    switch (Decide(kRead)) {
    case kFail: return -1;
    case kCut: return real(fd, buffer, Cut(count), offset);
    default: return real(fd, buffer, count, offset);
    }
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    return pread(fd, buffer, count, offset);
}

ssize_t __pread_chk(int fd, void* buffer, size_t count, off_t offset, size_t) {
    return pread(fd, buffer, count, offset);
}

ssize_t __pread64_chk(int fd, void* buffer, size_t count, off_t offset, size_t) {
    return pread(fd, buffer, count, offset);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    NEXT("write", ssize_t (*)(int, const void*, size_t));
    // The standard error carries the program's messages: never touched.
    if (fd == STDERR_FILENO) return real(fd, buffer, count);
    switch (Decide(kWrite)) {
    case kFail: return -1;
    case kCut: return real(fd, buffer, Cut(count));
    default: return real(fd, buffer, count);
    }
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
    NEXT("fallocate", int (*)(int, int, off_t, off_t));
    if (Decide(kWrite) == kFail) return -1;
    return real(fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
    NEXT("fallocate64", int (*)(int, int, off64_t, off64_t));
    if (Decide(kWrite) == kFail) return -1;
    return real(fd, mode, offset, length);
}

int close(int fd) {
    NEXT("close", int (*)(int));
    // A failed close has still released the descriptor, as on Linux.
    Action action = Decide(kClose);
    int saved = errno;
    int result = real(fd);
    if (action != kFail) return result;
    errno = saved;
    return -1;
}

int fstat(int fd, struct stat* info) {
    NEXT("fstat", int (*)(int, struct stat*));
    if (Decide(kFstat) == kFail) return -1;
    return real(fd, info);
}

int fstat64(int fd, struct stat64* info) {
    NEXT("fstat64", int (*)(int, struct stat64*));
    if (Decide(kFstat) == kFail) return -1;
    return real(fd, info);
}

int rename(const char* from, const char* to) {
    NEXT("rename", int (*)(const char*, const char*));
    if (Decide(kRename, to) == kFail) return -1;
    return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    NEXT("renameat", int (*)(int, const char*, int, const char*));
    if (Decide(kRename, to) == kFail) return -1;
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    NEXT("renameat2", int (*)(int, const char*, int, const char*, unsigned));
    if (Decide(kRename, to) == kFail) return -1;
    return real(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
    NEXT("unlink", int (*)(const char*));
    if (Decide(kUnlink, path) == kFail) return -1;
    return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
    NEXT("unlinkat", int (*)(int, const char*, int));
    if (Decide(kUnlink, path) == kFail) return -1;
    return real(dir, path, flags);
}

int remove(const char* path) {
    NEXT("remove", int (*)(const char*));
    if (Decide(kUnlink) == kFail) return -1;
    return real(path);
}

int mkdir(const char* path, mode_t mode) {
    NEXT("mkdir", int (*)(const char*, mode_t));
    if (Decide(kMkdir, path) == kFail) return -1;
    return real(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
    NEXT("mkdirat", int (*)(int, const char*, mode_t));
    if (Decide(kMkdir, path) == kFail) return -1;
    return real(dir, path, mode);
}

int fsync(int fd) {
    NEXT("fsync", int (*)(int));
    if (Decide(kFsync) == kFail) return -1;
    return real(fd);
}

int fdatasync(int fd) {
    NEXT("fdatasync", int (*)(int));
    if (Decide(kFsync) == kFail) return -1;
    return real(fd);
}

int mkstemp(char* pattern) {
    NEXT("mkstemp", int (*)(char*));
    if (Decide(kMktemp) == kFail) return -1;
    return real(pattern);
}

int mkostemp(char* pattern, int flags) {
    NEXT("mkostemp", int (*)(char*, int));
    if (Decide(kMktemp) == kFail) return -1;
    return real(pattern, flags);
}

int mkostemp64(char* pattern, int flags) { return mkostemp(pattern, flags); }
int mkstemp64(char* pattern) { return mkstemp(pattern); }

char* mkdtemp(char* pattern) {
    NEXT("mkdtemp", char* (*)(char*));
    if (Decide(kMktemp) == kFail) return nullptr;
    return real(pattern);
}

// The stat family.  The C library's own calls (fstat inside opendir and
// the like) do not come through here.
int stat(const char* path, struct stat* info) {
    NEXT("stat", int (*)(const char*, struct stat*));
    if (Decide(kStat, path) == kFail) return -1;
    return real(path, info);
}

int stat64(const char* path, struct stat64* info) {
    NEXT("stat64", int (*)(const char*, struct stat64*));
    if (Decide(kStat, path) == kFail) return -1;
    return real(path, info);
}

int lstat(const char* path, struct stat* info) {
    NEXT("lstat", int (*)(const char*, struct stat*));
    if (Decide(kStat, path) == kFail) return -1;
    return real(path, info);
}

int lstat64(const char* path, struct stat64* info) {
    NEXT("lstat64", int (*)(const char*, struct stat64*));
    if (Decide(kStat, path) == kFail) return -1;
    return real(path, info);
}

int fstatat(int dir, const char* path, struct stat* info, int flags) {
    NEXT("fstatat", int (*)(int, const char*, struct stat*, int));
    if (Decide(kStat, path) == kFail) return -1;
    return real(dir, path, info, flags);
}

int fstatat64(int dir, const char* path, struct stat64* info, int flags) {
    NEXT("fstatat64", int (*)(int, const char*, struct stat64*, int));
    if (Decide(kStat, path) == kFail) return -1;
    return real(dir, path, info, flags);
}

int statx(int dir, const char* path, int flags, unsigned mask, struct statx* info) {
    NEXT("statx", int (*)(int, const char*, int, unsigned, struct statx*));
    if (Decide(kStat, path) == kFail) return -1;
    return real(dir, path, flags, mask, info);
}

int link(const char* from, const char* to) {
    NEXT("link", int (*)(const char*, const char*));
    if (Decide(kLink, from) == kFail) return -1;
    return real(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    NEXT("linkat", int (*)(int, const char*, int, const char*, int));
    if (Decide(kLink, from) == kFail) return -1;
    return real(fromDir, from, toDir, to, flags);
}

int chmod(const char* path, mode_t mode) {
    NEXT("chmod", int (*)(const char*, mode_t));
    if (Decide(kChmod, path) == kFail) return -1;
    return real(path, mode);
}

int fchmod(int fd, mode_t mode) {
    NEXT("fchmod", int (*)(int, mode_t));
    if (Decide(kChmod) == kFail) return -1;
    return real(fd, mode);
}

int fchmodat(int dir, const char* path, mode_t mode, int flags) {
    NEXT("fchmodat", int (*)(int, const char*, mode_t, int));
    if (Decide(kChmod, path) == kFail) return -1;
    return real(dir, path, mode, flags);
}

int fchown(int fd, uid_t uid, gid_t gid) {
    NEXT("fchown", int (*)(int, uid_t, gid_t));
    if (Decide(kFchown) == kFail) return -1;
    return real(fd, uid, gid);
}

int fchownat(int dir, const char* path, uid_t uid, gid_t gid, int flags) {
    NEXT("fchownat", int (*)(int, const char*, uid_t, gid_t, int));
    if (Decide(kFchown, path) == kFail) return -1;
    return real(dir, path, uid, gid, flags);
}

DIR* opendir(const char* path) {
    NEXT("opendir", DIR* (*)(const char*));
    if (Decide(kOpendir, path) == kFail) return nullptr;
    return real(path);
}

DIR* fdopendir(int fd) {
    NEXT("fdopendir", DIR* (*)(int));
    if (Decide(kOpendir) == kFail) return nullptr;
    return real(fd);
}

}  // extern "C"
