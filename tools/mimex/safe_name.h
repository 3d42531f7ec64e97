// File names for extracted parts.  A part's name comes from the mail, that
// is from whoever sent it, so it is reduced to a plain file name before it
// touches the file system.
#pragma once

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
// is taken (a.pdf, a-1.pdf, a-2.pdf, ...).  With force an existing file is
// replaced, but two parts of one run still never share a name.
class DestinationDirectory {
public:
    DestinationDirectory(std::string directory, bool force)
        : directory_(std::move(directory)), force_(force) {}

    // Creates the destination for a part named safeName and returns its
    // open descriptor (and its path in path), or -1 with errno set.
    int Create(const std::string& safeName, std::string& path);

private:
    std::string directory_;
    bool force_;
    std::mutex lock_;
    std::set<std::string> used_;
};

}  // namespace mimex::tool
