/*
 * Gives a test a directory of its own and small helpers for files, environment variables and
 * fixture paths. The constructor, chosen by platform, creates the directory and keeps its path in
 * path_. File, Write and List all work from that path, and the destructor removes the whole tree.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <stdexcept>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace mimex::test {

#ifdef _WIN32
TempDir::TempDir() {
    // The system's temporary directory, as GetTempPathA gives it.
    std::string base = std::filesystem::temp_directory_path().string();
    if (!base.empty() && base.back() != '\\') base += '\\';
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = base + "mimex-test-" + std::to_string(seed() % 100000000u);
        std::error_code error;
        // False means the name is taken or creation failed, and either way another random name is
        // tried. A path is therefore kept only if this object made it, which matters because the
        // destructor deletes it with its contents.
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}
#else
TempDir::TempDir() {
    // Not "mimex-…": when TMPDIR is /dev/shm, the tool's own memory
    // directories ("/dev/shm/mimex-KEY-…") sit beside these, and the tests
    // that fail only those must not match a test's files as well.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/test-mimex-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}
#endif

TempDir::~TempDir() {
    // With an error code, a failed removal is reported there and not thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return path_ + kSeparator + name; }

std::string TempDir::Write(const std::string& name, const std::string& content) const {
    std::string path = File(name);
    WriteFile(path, content);
    return path;
}

std::vector<std::string> TempDir::List() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so sorting is what lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

bool FileExists(const std::string& path) {
    std::error_code error;
    // symlink_status looks at the link itself, not at its target.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
#endif
}

std::string Fixture(const std::string& name) { return std::string(MIMEX_FIXTURE_DIR) + "/" + name; }

}  // namespace mimex::test
