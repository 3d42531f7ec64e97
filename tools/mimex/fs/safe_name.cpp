#include "fs/safe_name.h"

#include "fs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mimex::tool {

namespace {

// The length of text cut to at most limit bytes without splitting a UTF-8
// character.
size_t CutUtf8(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text.size();
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

void SplitExtension(const std::string& name, std::string& stem, std::string& extension) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        stem = name;
        extension.clear();
    } else {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
}

// The length of the UTF-8 sequence at text[i] when it encodes a character
// that changes how a name looks without being seen: a C1 control
// (U+0080-U+009F) or a bidirectional embedding, override or isolate
// (U+202A-U+202E, U+2066-U+2069), which can make "gpj.exe" show as
// "exe.jpg".  0 for any other character.
size_t HiddenControlLength(const std::string& text, size_t i) {
    auto at = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    if (at(i) == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return 2;
    if (at(i) == 0xE2 && at(i + 1) == 0x80 && at(i + 2) >= 0xAA && at(i + 2) <= 0xAE) return 3;
    if (at(i) == 0xE2 && at(i + 1) == 0x81 && at(i + 2) >= 0xA6 && at(i + 2) <= 0xA9) return 3;
    return 0;
}

}  // namespace

std::string SafeFileName(const std::string& name) {
    size_t slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    // What a sloppy writer leaves after the name: a closing quote, blanks,
    // a line end.
    size_t last = base.find_last_not_of(" \t\r\n\"");
    base.resize(last == std::string::npos ? 0 : last + 1);

    std::string clean;
    for (size_t i = 0; i < base.size(); ++i) {
        if (size_t hidden = HiddenControlLength(base, i)) {
            i += hidden - 1;
            continue;
        }
        char c = base[i];
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '_';
        if (c == '.' && !clean.empty() && clean.back() == '.') continue;
        clean += c;
    }
    size_t start = clean.find_first_not_of(".- ");
    clean = start == std::string::npos ? std::string() : clean.substr(start);
    while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.' || clean.back() == '"'))
        clean.pop_back();
    if (clean.empty()) clean = "attachment";

    if (clean.size() > kMaxSafeName) {
        std::string stem, extension;
        SplitExtension(clean, stem, extension);
        if (extension.size() > 16) {
            stem = clean;
            extension.clear();
        }
        stem.resize(CutUtf8(stem, kMaxSafeName - extension.size()));
        clean = stem + extension;
    }
    return clean;
}

std::string DestinationDirectory::NameWith(const std::string& safeName, unsigned suffix) const {
    if (suffix == 0) return safeName;
    std::string stem, extension;
    SplitExtension(safeName, stem, extension);
    return stem + "-" + std::to_string(suffix) + extension;
}

bool DestinationDirectory::Taken(const std::string& name) const {
    if (used_.count(name)) return true;
    if (force_) return false;  // what is on the disk gets replaced
    if (onlyOurs_) return false;
    struct stat info;
    const std::string at = fd_ == AT_FDCWD ? directory_ + "/" + name : name;
    return ::fstatat(fd_, at.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

unsigned DestinationDirectory::FreeSuffix(const std::string& safeName, unsigned from) const {
    if (!Taken(NameWith(safeName, from))) return from;
    // Other processes may fill the directory too: gallop past the taken
    // suffixes, then halve the gap down to the first free one, so that a
    // name costs a few dozen look-ups however full the directory is.
    unsigned taken = from, step = 1, probe = from + 1;
    while (probe < kMaxSuffix && Taken(NameWith(safeName, probe))) {
        taken = probe;
        step *= 2;
        probe = from + step < kMaxSuffix ? from + step : kMaxSuffix;
    }
    while (probe - taken > 1) {
        unsigned middle = taken + (probe - taken) / 2;
        if (Taken(NameWith(safeName, middle)))
            taken = middle;
        else
            probe = middle;
    }
    return probe;
}

bool DestinationDirectory::Reserve(const std::string& safeName, std::string& path) {
    unsigned& next = nextSuffix_[safeName];
    unsigned suffix = next < kMaxSuffix ? FreeSuffix(safeName, next) : kMaxSuffix;
    if (suffix >= kMaxSuffix) {
        errno = EEXIST;
        return false;
    }
    next = suffix + 1;
    std::string name = NameWith(safeName, suffix);
    used_.insert(name);
    path = directory_ + "/" + name;
    return true;
}

void DestinationDirectory::Unreserve(const std::string& safeName, const std::string& path) {
    const std::string name = path.substr(directory_.size() + 1);
    used_.erase(name);
    // Reserve looks on from the suffix after the last one it gave.
    auto next = nextSuffix_.find(safeName);
    if (next == nextSuffix_.end() || next->second == 0) return;
    if (NameWith(safeName, next->second - 1) == name) --next->second;
}

}  // namespace mimex::tool
