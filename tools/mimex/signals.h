// SIGINT and SIGTERM: the first asks the run to stop between steps, the
// second ends the program at once, after removing the temporary files that
// were being written.
#pragma once

#include <atomic>
#include <string>

namespace mimex::tool {

// Sets interrupted on the first signal; SIGPIPE is ignored.
void InstallSignalHandlers(std::atomic<bool>& interrupted);

// A file that exists only while it is being written (the new mail beside a
// target): a signal that ends the program removes it.
class TemporaryFileGuard {
public:
    explicit TemporaryFileGuard(const std::string& path);
    ~TemporaryFileGuard();
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

private:
    std::string path_;
    int slot_;
};

}  // namespace mimex::tool
