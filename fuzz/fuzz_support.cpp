/*
 * Keeps one scratch directory per harness name, with the paths in a map that lives as long as the
 * process. The first request makes the directory with mkdtemp and later ones return the stored
 * path. A normal exit deletes each stored tree, while Fail aborts, which skips exit handlers and
 * leaves the files on disk.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace mimex::fuzz {

namespace {

std::map<std::string, std::string>& Directories() {
    static std::map<std::string, std::string> directories;
    return directories;
}

void RemoveTree(const std::string& path) {
    for (const std::string& name : ListDirectory(path)) {
        std::string child = path + "/" + name;
        struct stat info {};
        // lstat does not follow links, so a symbolic link to a directory is unlinked and its
        // target is left alone.
        if (::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            RemoveTree(child);
        else
            ::unlink(child.c_str());
    }
    ::rmdir(path.c_str());
}

void RemoveAll() {
    for (const auto& entry : Directories()) RemoveTree(entry.second);
}

}  // namespace

const std::string& ScratchDirectory(const char* harness) {
    auto found = Directories().find(harness);
    if (found != Directories().end()) return found->second;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                          "/mimex-fuzz-" + harness + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) Fail("mkdtemp failed", pattern);
    // Registered once, while the map is still empty. The map was constructed by the lookup above,
    // so at exit this handler runs before the map is destroyed.
    if (Directories().empty()) std::atexit(RemoveAll);
    return Directories().emplace(harness, buffer.data()).first->second;
}

std::string ScratchSubdirectory(const char* harness, const char* name) {
    std::string path = ScratchDirectory(harness) + "/" + name;
    // A failed mkdir is accepted when a directory already stands there, so repeated calls work.
    if (::mkdir(path.c_str(), 0700) != 0) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) Fail("mkdir failed", path);
    }
    return path;
}

void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Fail("cannot create", path);
    size_t done = 0;
    while (done < size) {
        // write may take only part of the data, so the loop resumes at done; size 0 leaves an
        // empty file.
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) Fail("cannot write", path);
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) return names;
    while (const dirent* entry = ::readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(directory);
    return names;
}

void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "\n*** fuzz invariant broken: %s %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace mimex::fuzz
