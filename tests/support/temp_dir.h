// Test helpers: a private temporary directory that is removed with all its
// contents, and small file utilities.
#pragma once

#include <string>
#include <vector>

namespace mimex::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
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
bool FileExists(const std::string& path);
// The path of a file in tests/fixtures.
std::string Fixture(const std::string& name);

}  // namespace mimex::test
