// File names for extracted parts.  A part's name comes from the mail, that
// is from whoever sent it, so it is reduced to a plain file name before it
// touches the file system.
#pragma once

#include <fcntl.h>

#include <map>
#include <set>
#include <string>

namespace mimex::tool {

// The longest name that SafeFileName gives, in bytes: room is left under
// the usual 255-byte limit for a "-NNNN" suffix.
inline constexpr size_t kMaxSafeName = 240;

// The name without directory part, control bytes, ".." runs, leading dots,
// dashes and blanks, cut to kMaxSafeName bytes (keeping the extension and
// whole UTF-8 characters); "attachment" when nothing is left.
[[nodiscard]] std::string SafeFileName(const std::string& name);

// Hands out the names of destination files in one directory, each name at
// most once per run.  Without force a name on the disk is never handed out:
// the next free one is taken (a.pdf, a-1.pdf, a-2.pdf, ...), found in a
// number of look-ups that grows with the logarithm of the names taken, also
// when other processes write into the same directory.  With force a name on
// the disk may be handed out (its file is to be replaced), but two parts of
// one run still never share a name.  Not thread-safe: callers serialise.
class DestinationDirectory {
public:
    // fd: the directory, open, which the caller keeps open as long as this
    // lives (AT_FDCWD: names are looked up by path).
    DestinationDirectory(std::string directory, bool force, int fd = AT_FDCWD)
        : directory_(std::move(directory)), force_(force), fd_(fd) {}

    const std::string& path() const { return directory_; }
    // The directory's descriptor, and the name in it of a path Reserve gave.
    int fd() const { return fd_; }
    [[nodiscard]] std::string NameIn(const std::string& path) const {
        return fd_ == AT_FDCWD ? path : path.substr(directory_.size() + 1);
    }
    bool force() const { return force_; }

    // The directory held none of the names Reserve hands out (none begins
    // with a dot) when the run began, or the run made it: only names handed
    // out can be there, so a name is reserved without looking it up on the
    // disk, a look-up that waits for the directory's lock while other
    // threads create files in it.
    void StartsWithoutNames() { onlyOurs_ = true; }
    // Some other process made a name there: look names up from now on.
    void SawOtherNames() { onlyOurs_ = false; }

    // Reserves a name for a part named safeName; its path goes to path.
    // False with errno EEXIST when every suffix is taken.
    [[nodiscard]] bool Reserve(const std::string& safeName, std::string& path);

    // Hands back the name that the last Reserve for safeName gave (path),
    // whose file was never kept: the next part of that name gets it again.
    void Unreserve(const std::string& safeName, const std::string& path);

private:
    static constexpr unsigned kMaxSuffix = 1u << 20;

    // safeName itself for suffix 0, else "stem-N.ext".
    [[nodiscard]] std::string NameWith(const std::string& safeName, unsigned suffix) const;
    // True when the name was handed out in this run or, without force, is
    // on the disk (not looked up while only our names can be there).
    [[nodiscard]] bool Taken(const std::string& name) const;
    // The first free suffix from from on, or kMaxSuffix.
    unsigned FreeSuffix(const std::string& safeName, unsigned from) const;

    std::string directory_;
    bool force_;
    int fd_;
    bool onlyOurs_ = false;
    std::set<std::string> used_;
    std::map<std::string, unsigned> nextSuffix_;  // per safe name
};

}  // namespace mimex::tool
