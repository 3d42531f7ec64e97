// An engine whose lasting state can be read and set by the tests, and small
// guards for the process state that some tests change.
#pragma once

#include "engine/engine_base.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace mimex::test {

class ProbeEngine final : public EngineBase {
public:
    KovStatus Process(IChildProcessor*, IItemObject*, IExtractionSink*, uint16_t*, char*,
                      int32_t*, int32_t*) override {
        return E_FAIL;
    }
    std::string WorkDirectory() const { return workDirectory_; }
    uint32_t& Counter() { return nameCounter_; }
    std::string Prefix() const { return prefixLetters_; }
    int32_t Filter() const { return extensionFilter_; }
    // Fixed letters in place of the process's, for names known in advance.
    void SetPrefix(const char* letters) {
        prefixLetters_[0] = letters[0];
        prefixLetters_[1] = letters[1];
    }
};

// A work file made as the engine makes it, closed at once: for tests that
// look only at the name and the empty file.
inline KovStatus MakeClosedWorkFile(EngineBase& engine, const char* extension, char* path) {
    OutputFile file;
    KovStatus status = engine.MakeWorkFile(extension, path, file);
    if (status == S_OK && !file.Close()) return E_FAIL;
    return status;
}

// Sets or unsets an environment variable for the life of the guard.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        SetEnvironment(name, value);
    }
    ~ScopedEnv() { SetEnvironment(name_.c_str(), old_ ? old_->c_str() : nullptr); }

private:
    std::string name_;
    std::optional<std::string> old_;
};

class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

// Permission bits and the umask are POSIX facts; Windows has access rules.
#ifndef _WIN32
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// Permission bits of a path, or -1 when it cannot be queried.
inline int Mode(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}
#endif

inline bool IsDirectory(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// Creates nested directories under base so that the deepest one's path has
// exactly `length` characters, and returns that path.
inline std::string MakeDirectoryOfLength(const std::string& base, size_t length) {
    std::string path = base;
    while (path.size() < length) {
        size_t room = length - path.size() - 1;  // after the separator
        // Keep each level well inside the file-name limit and never leave a
        // remainder too short for a further level.
        size_t level = room > 200 ? 100 : room;
        path += kSeparator;
        path.append(level, 'd');
        std::error_code error;
        std::filesystem::create_directory(path, error);
    }
    return path;
}

// The four hexadecimal digits at the end of a work name without extension.
inline unsigned NumberOf(const std::string& name) {
    return static_cast<unsigned>(std::stoul(name.substr(name.size() - 4), nullptr, 16));
}

}  // namespace mimex::test
