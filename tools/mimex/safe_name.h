// File names for extracted parts.  A part's name comes from the mail, that
// is from whoever sent it, so it is reduced to a plain file name before it
// touches the file system.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace mimex::tool {

// The longest name that SafeFileName gives, in bytes: room is left under
// the usual 255-byte limit for a "-NNNN" suffix.
inline constexpr size_t kMaxSafeName = 240;

// The name without directory part, control bytes, ".." runs, leading dots,
// dashes and blanks, cut to kMaxSafeName bytes (keeping the extension and
// whole UTF-8 characters); "attachment" when nothing is left.
std::string SafeFileName(const std::string& name);

// Hands out destination files in one directory, each name at most once per
// run.  Without force an existing file is never touched: the next free name
// is taken (a.pdf, a-1.pdf, a-2.pdf, ...), found in a number of look-ups
// that grows with the logarithm of the names taken, also when other
// processes write into the same directory.  With force an existing file is
// replaced, but two parts of one run still never share a name.
class DestinationDirectory {
public:
    DestinationDirectory(std::string directory, bool force)
        : directory_(std::move(directory)), force_(force) {}

    // Creates the destination for a part named safeName and returns its
    // open descriptor (and its path in path), or -1 with errno set.
    int Create(const std::string& safeName, std::string& path);

private:
    static constexpr unsigned kMaxSuffix = 1u << 20;

    // safeName itself for suffix 0, else "stem-N.ext".
    std::string NameWith(const std::string& safeName, unsigned suffix) const;
    // True when the name was handed out in this run or, without force, is
    // on the disk.
    bool Taken(const std::string& name) const;
    // The first free suffix from from on, or kMaxSuffix.
    unsigned FreeSuffix(const std::string& safeName, unsigned from) const;

    std::string directory_;
    bool force_;
    std::mutex lock_;
    std::set<std::string> used_;
    std::map<std::string, unsigned> nextSuffix_;  // per safe name
};

}  // namespace mimex::tool
