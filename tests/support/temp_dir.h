// Test helpers: a private temporary directory that is removed with all its
// contents, and small file utilities.
#pragma once

#include <string>
#include <vector>

namespace mimex::test {

// What the engine puts between a directory and a work file's name; test
// paths are joined with it too, so that they compare equal.
#ifdef _WIN32
inline constexpr char kSeparator[] = "\\";
#else
inline constexpr char kSeparator[] = "/";
#endif

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + kSeparator + name
    std::string File(const std::string& name) const;
    // Writes a file into the directory and returns its path.
    std::string Write(const std::string& name, const std::string& content) const;
    // Names of the entries in the directory, sorted.
    std::vector<std::string> List() const;

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// True also for a dangling symbolic link.
bool FileExists(const std::string& path);
// Sets an environment variable, or removes it for a null value.
void SetEnvironment(const char* name, const char* value);
// The path of a file in tests/fixtures.
std::string Fixture(const std::string& name);

}  // namespace mimex::test
