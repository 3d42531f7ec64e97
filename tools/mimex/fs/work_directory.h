// The private work directory of a run, where the engine writes its work
// files.  It is made with a tagged name (leftovers.h) in a base directory
// held by a descriptor, and reached only through its own descriptor: the
// engine, whose interface takes paths, is given /proc/self/fd/N, which
// leads to the directory that was made whatever is renamed around it, or
// its own path where no other user can move it nor a directory above it
// (and only there: without /proc such a directory is given up).  It
// is removed at the end, by a second signal, or by a later run when this
// one was killed.
#pragma once

#include <cstddef>
#include <string>

struct stat;

namespace mimex::tool {

// Work-file names add about 30 bytes to the work directory's path; the
// engine's buffers hold 259.
inline constexpr size_t kMaxWorkPath = 200;

class WorkDirectory {
public:
    WorkDirectory() = default;
    // Removes it and what it holds; says so on the standard error when it
    // cannot.
    ~WorkDirectory();
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

    // Makes it in base, named prefix + tag, after removing what dead runs
    // left there.  False with error set (naming base, never the work
    // directory) when it cannot.
    [[nodiscard]] bool Make(const std::string& base, const std::string& prefix, std::string& error);
    // The same in the directory open at base, which it takes over (and
    // closes): a run that already holds the directory walks its path once.
    // shown names it in messages.
    [[nodiscard]] bool Make(int base, const std::string& shown, const std::string& prefix,
                            std::string& error);

    bool made() const { return fd_ >= 0; }
    // The path that leads to it, for the engine and our own work files.
    const std::string& path() const { return path_; }

private:
    // The path the engine is given to the directory just made (made: its
    // status), or false with error set when there is none that no other
    // user can change: the directory is then given up.
    [[nodiscard]] bool ChoosePath(const std::string& base, const struct stat& made,
                                  std::string& error);
    // Removes the directory made (fd, held for it) and forgets it; says so
    // on the standard error when it cannot go.
    void GiveUp(int fd);

    int base_ = -1;
    int fd_ = -1;
    std::string baseShown_;
    std::string name_;
    std::string path_;
};

}  // namespace mimex::tool
