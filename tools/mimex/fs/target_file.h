// The file that --in-place or -o replaces, held from before the mail is
// processed to the end: the directory its name is in by a descriptor, and
// with --in-place the file itself, which is what gets processed.  The new
// file is written in that directory and renamed over the name only while
// the name still leads to the file that was seen, so that whoever can
// change the directory meanwhile cannot make us write anywhere else.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace mimex::tool {

class TargetFile {
public:
    TargetFile() = default;
    ~TargetFile();
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // --in-place: opens the file at path for reading, following symbolic
    // links here and only here (the file a link leads to is the one
    // replaced).  A link that another user owns and that leads to a file
    // not theirs is refused.  False with error (and errno) set.
    [[nodiscard]] bool OpenInPlace(const std::string& path, std::string& error);
    // -o: looks at the name path, without following a link there (a link
    // is replaced itself).  False with error set.
    [[nodiscard]] bool LookAtOutput(const std::string& path, std::string& error);

    // The file opened by OpenInPlace.
    int fd() const { return fd_; }
    const struct stat& seen() const { return seen_; }
    bool exists() const { return exists_; }

    // Writes the bytes of the file at source into a new file beside the
    // target (owner and group of the file seen when keepOwner, else left
    // as made; permission bits mode), flushes it and renames it over the
    // target's name, then flushes the directory.  Exit-3 failures: false
    // with error set (naming shown); nothing is left of the new file and
    // the target is as it was, also when its name no longer leads to the
    // file seen.
    [[nodiscard]] bool Replace(const std::string& source, mode_t mode, bool keepOwner, const std::string& shown,
                 std::string& error);

private:
    // Opens the directory of path and keeps the last component.
    [[nodiscard]] bool OpenDirectoryOf(const std::string& path, std::string& error);

    int directory_ = -1;
    std::string name_;
    int fd_ = -1;
    bool exists_ = false;
    struct stat seen_ = {};
};

}  // namespace mimex::tool
