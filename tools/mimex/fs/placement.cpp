#include "fs/placement.h"

#include "fs/files.h"
#include "fs/leftovers.h"
#include "report/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mimex::tool {

namespace {

// A mail's directory under the name just reserved in the directory open
// at parent, opened into fd: made, or with force an existing directory of
// ours taken as it is (a file or a symbolic link there is replaced, never
// followed).  EEXIST: the name is taken, try the next.  So it is when the
// directory opened is another user's: one who can write in parent may have
// put theirs there before, or in place of ours between the mkdirat and the
// openat, and would read every part written into it.  made: the directory
// is new, so it is empty.
bool MakeDirectoryAt(int parent, const std::string& name, bool force, bool& made, int& fd) {
    made = true;
    auto open = [&] {
        fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat info;
        const bool looked = ::fstat(fd, &info) == 0;
        if (looked && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) return true;
        const int failed = looked ? EEXIST : errno;
        ::close(fd);
        fd = -1;
        errno = failed;
        return false;
    };
    if (::mkdirat(parent, name.c_str(), 0777) == 0) return open();
    if (errno != EEXIST || !force) return false;
    struct stat info;
    made = false;
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
        return open();
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return false;
    made = true;
    return ::mkdirat(parent, name.c_str(), 0777) == 0 && open();
}

// Whether the directory open at fd holds no name that a part or a mail's
// directory could get: safe names never begin with a dot, so hidden entries
// (our own work directory among them) do not count.  False when it cannot
// be read.
bool HoldsNoPartName(int fd) {
    int listed = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return false;
    DIR* directory = ::fdopendir(listed);
    if (!directory) {
        ::close(listed);
        return false;
    }
    bool none = true;
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] != '.') {
            none = false;
            break;
        }
    }
    if (errno != 0) none = false;
    ::closedir(directory);
    return none;
}

}  // namespace

PartPlacer::PartPlacer(std::string destination, int directory, bool force, bool perMail,
                       size_t mails, bool links, const bool* holdsNoPartName)
    : top_(std::move(destination), force, directory),
      perMail_(perMail),
      mails_(mails),
      placeLinks_(links) {
    if (holdsNoPartName ? *holdsNoPartName : HoldsNoPartName(directory))
        top_.StartsWithoutNames();
}

PartPlacer::~PartPlacer() {
    for (Mail& mail : mails_)
        if (mail.directoryFd >= 0) ::close(mail.directoryFd);
}

bool PartPlacer::Reserve(Mail& mail, Placement& part, std::string& target) {
    DestinationDirectory* directory = &top_;
    if (perMail_) {
        // Its making was tried before its first part is reserved, and
        // said why it failed; the mail's other parts are not sent elsewhere.
        if (!mail.directory) {
            part.error = mail.directoryError;
            return false;
        }
        directory = mail.directory.get();
    }
    if (directory->Reserve(part.safeName, target)) return true;
    part.error = SystemError("cannot create " + Printable(directory->path() + "/" + part.safeName));
    return false;
}

bool PartPlacer::ReserveMailDirectory(Mail& mail, std::string& path) {
    if (top_.Reserve(SafeFileName(mail.name), path)) return true;
    mail.directoryError =
        SystemError("cannot create a directory for the mail in " + Printable(top_.path()));
    return false;
}

void PartPlacer::MakeMailDirectory(Mail& mail, std::string path) {
    // A name another process takes meanwhile sends us on to the next.
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (OpenMailDirectory(mail, path) || !mail.directoryError.empty()) return;
        std::lock_guard<std::mutex> guard(lock_);
        top_.SawOtherNames();
        if (!ReserveMailDirectory(mail, path)) return;
    }
    errno = EEXIST;
    mail.directoryError =
        SystemError("cannot create a directory for the mail in " + Printable(top_.path()));
}

bool PartPlacer::OpenMailDirectory(Mail& mail, const std::string& path) {
    bool made;
    int fd = -1;
    if (MakeDirectoryAt(top_.fd(), top_.NameIn(path), top_.force(), made, fd)) {
        mail.directoryFd = fd;
        mail.directory = std::make_unique<DestinationDirectory>(path, top_.force(), fd);
        if (made) mail.directory->StartsWithoutNames();
        return true;
    }
    if (errno != EEXIST)
        mail.directoryError = SystemError("cannot create the directory " + Printable(path));
    return false;
}

void PartPlacer::Place(Mail& mail, Placement& part, const std::string& source,
                       std::string target) {
    bool force = top_.force();
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string error;
        const DestinationDirectory& directory = mail.directory ? *mail.directory : top_;
        switch (PlaceFile(source, directory.fd(), directory.NameIn(target), force, placeLinks_,
                          Printable(target), error, source == part.held && part.heldHasMode)) {
        case Placed::Done:
            part.written = target;
            return;
        case Placed::Failed:
            part.error = error;
            return;
        case Placed::NameTaken:
            break;
        }
        // Another process took the name since it was reserved.
        std::lock_guard<std::mutex> guard(lock_);
        (mail.directory ? *mail.directory : top_).SawOtherNames();
        if (!Reserve(mail, part, target)) return;
    }
    errno = EEXIST;
    part.error = SystemError("cannot create " + Printable(target));
}

void PartPlacer::Add(size_t mailNumber, const std::string& mailName, const std::string& scratch,
                     const char* workPath, Placement part) {
    Mail& mail = mails_[mailNumber];
    // Other threads read the mail only once it is done.
    mail.name = mailName;
    // Only the earliest mail not yet done places its parts at once.  The
    // head cannot pass this mail while its job runs, so a later mail knows
    // without the lock that its parts wait for their turn.
    const bool now = !mail.kept && head_.load(std::memory_order_acquire) == mailNumber;
    if (now) {
        std::string target;
        bool reserved;
        if (perMail_ && !mail.directory && mail.directoryError.empty()) {
            // Every mail before this one has its names: its directory's
            // name is reserved now, and the directory made without the lock.
            std::string path;
            {
                std::lock_guard<std::mutex> guard(lock_);
                reserved = ReserveMailDirectory(mail, path);
            }
            if (reserved) MakeMailDirectory(mail, std::move(path));
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            reserved = Reserve(mail, part, target);
        }
        if (reserved) Place(mail, part, workPath, target);
    } else {
        mail.kept = true;
        std::string error;
        if (!HoldFile(workPath, scratch, part.held, holdLinks_, error)) {
            part.error = SystemError("cannot keep the decoded part for its turn");
            part.held.clear();
        }
    }
    mail.parts.push_back(std::move(part));
}

bool PartPlacer::PlacesNow(size_t mailNumber) const {
    return !mails_[mailNumber].kept && head_.load(std::memory_order_acquire) == mailNumber;
}

bool PartPlacer::CreateNow(size_t mailNumber, Placement& part, int& fd, int& directoryFd,
                           std::string& name) {
    Mail& mail = mails_[mailNumber];
    if (!PlacesNow(mailNumber) || (perMail_ && !mail.directory)) return false;
    DestinationDirectory& directory = mail.directory ? *mail.directory : top_;
    std::string target;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!directory.Reserve(part.safeName, target)) return false;
    }
    // Decoded under a hidden name tagged with our process, which only
    // becomes the part's once it is whole: a run killed meanwhile leaves no
    // part cut short under a part's name, and the next run removes the
    // leftover.
    std::string at = directory.NameIn(target);
    fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        name = TaggedName("." + at + ".mimex-");
        fd = CreatePartFile(directory.fd(), name);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        std::lock_guard<std::mutex> guard(lock_);
        directory.Unreserve(part.safeName, target);
        return false;
    }
    part.written = std::move(target);
    directoryFd = directory.fd();
    return true;
}

bool PartPlacer::NameMade(size_t mailNumber, Placement& part, const std::string& temporary) {
    Mail& mail = mails_[mailNumber];
    DestinationDirectory& directory = mail.directory ? *mail.directory : top_;
    std::string target = part.written;
    for (int attempt = 0; attempt < 64; ++attempt) {
        switch (NameFinishedFile(directory.fd(), temporary, directory.NameIn(target),
                                 directory.force())) {
        case Placed::Done:
            part.written = std::move(target);
            return true;
        case Placed::Failed:
            part.error = SystemError("cannot create " + Printable(target));
            return false;
        case Placed::NameTaken:
            break;
        }
        // Another process took the name since it was reserved.
        std::lock_guard<std::mutex> guard(lock_);
        directory.SawOtherNames();
        if (!Reserve(mail, part, target)) return false;
    }
    errno = EEXIST;
    part.error = SystemError("cannot create " + Printable(target));
    return false;
}

void PartPlacer::AddMade(size_t mailNumber, const std::string& mailName, Placement part) {
    Mail& mail = mails_[mailNumber];
    mail.name = mailName;
    if (!part.held.empty()) mail.kept = true;
    mail.parts.push_back(std::move(part));
}

void PartPlacer::Unreserve(size_t mailNumber, const Placement& part) {
    Mail& mail = mails_[mailNumber];
    std::lock_guard<std::mutex> guard(lock_);
    (mail.directory ? *mail.directory : top_).Unreserve(part.safeName, part.written);
}

std::vector<size_t> PartPlacer::Complete(size_t mailNumber) {
    std::vector<size_t> ready;
    std::vector<std::pair<Placement*, std::string>> pending;
    // With perMail the names the mails' order decides are those of their
    // directories: reserved here in order, the directories made after the
    // lock is let go, and the parts named in them, which are theirs alone.
    std::vector<std::pair<size_t, std::string>> directories;
    {
        std::lock_guard<std::mutex> guard(lock_);
        mails_[mailNumber].done = true;
        size_t head = head_.load(std::memory_order_relaxed);
        if (mailNumber != head) return ready;
        for (; head < mails_.size() && mails_[head].done; ++head) {
            Mail& mail = mails_[head];
            ready.push_back(head);
            const bool holds = std::any_of(mail.parts.begin(), mail.parts.end(),
                                           [](const Placement& p) { return !p.held.empty(); });
            if (!holds) continue;
            if (perMail_) {
                std::string path;
                if (!mail.directory && mail.directoryError.empty() &&
                    ReserveMailDirectory(mail, path))
                    directories.emplace_back(head, std::move(path));
                continue;
            }
            for (Placement& part : mail.parts) {
                if (part.held.empty()) continue;
                std::string target;
                if (Reserve(mail, part, target)) pending.emplace_back(&part, target);
            }
        }
        head_.store(head, std::memory_order_release);
    }
    for (auto& [number, path] : directories) MakeMailDirectory(mails_[number], std::move(path));
    if (perMail_) {
        for (size_t number : ready) {
            Mail& mail = mails_[number];
            for (Placement& part : mail.parts) {
                if (part.held.empty()) continue;
                std::string target;
                std::lock_guard<std::mutex> guard(lock_);
                if (Reserve(mail, part, target)) pending.emplace_back(&part, target);
            }
        }
    }
    size_t next = 0;
    for (size_t number : ready) {
        Mail& mail = mails_[number];
        for (Placement& part : mail.parts) {
            if (part.held.empty()) continue;
            if (next < pending.size() && pending[next].first == &part)
                Place(mail, part, part.held, pending[next++].second);
            ::unlink(part.held.c_str());
            part.held.clear();
        }
    }
    return ready;
}

void PartPlacer::Begin(size_t mails) {
    for (Mail& mail : mails_)
        if (mail.directoryFd >= 0) ::close(mail.directoryFd);
    mails_ = std::vector<Mail>(mails);
    head_.store(0, std::memory_order_release);
}

void PartPlacer::Release(size_t mailNumber) {
    Mail& mail = mails_[mailNumber];
    std::vector<Placement>().swap(mail.parts);
    mail.directory.reset();
    if (mail.directoryFd >= 0) ::close(mail.directoryFd);
    mail.directoryFd = -1;
    std::string().swap(mail.name);
}

}  // namespace mimex::tool
