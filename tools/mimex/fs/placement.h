// Where extracted parts go: the names of a run are reserved in the order of
// the mails (and of the parts in each mail), whatever order the worker
// threads finish in, so that a batch gives the same names with any -j.
//
// A part of the earliest mail not yet done is placed at once: a name is
// reserved and the work file linked to it.  A part of a later mail is kept
// under a second name in its worker's own directory until every mail before
// it has its names; whichever job completes the run of done mails reserves
// their names and places their parts.  The lock is held only to reserve
// names, never across a link or a copy.
#pragma once

#include "fs/safe_name.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mimex::tool {

// One part to be written.
struct Placement {
    std::string index;     // "2" or "2.1"
    std::string name;      // as the mail gives it (UTF-8), for messages
    std::string where;     // "" or " in attached mail 2 'fwd.eml'"
    std::string safeName;  // the name it is written under, before suffixes
    int64_t size = 0;
    std::string held;      // its file until it is placed, when kept
    bool heldHasMode = false;  // ... made with the mode the part gets
    std::string written;   // the path written, once placed
    std::string error;     // why it was not written
};

class PartPlacer {
public:
    // destination: the directory's path for messages, and directory its
    // descriptor, which every file is placed through (it stays open as
    // long as this lives).  mails: how many mails the run has (their order
    // numbers are 0 to mails - 1).  perMail: each mail's parts go into a
    // directory of its own in destination, named after the mail.  links:
    // whether work files may be linked to their names (else they are
    // copied).
    // holdsNoPartName: what a listing of directory just said (see
    // RemoveLeftovers); null: it is listed here.
    PartPlacer(std::string destination, int directory, bool force, bool perMail, size_t mails,
               bool links = true, const bool* holdsNoPartName = nullptr);
    ~PartPlacer();

    // The next mails of the run: numbered 0 to mails - 1, replacing the
    // mails before, whose parts must all have been placed and released.
    // The names reserved in the directory stay reserved.
    void Begin(size_t mails);

    // A decoded part of mail number mail, in the work file workPath, which
    // its engine removes once the caller returns.  mailName names the
    // mail's directory (with perMail).  scratch is the calling worker's own
    // directory.  The part is placed now or kept; part's fields tell which
    // and how it went.
    void Add(size_t mail, const std::string& mailName, const std::string& scratch,
             const char* workPath, Placement part);

    // A part whose file is made before it is decoded (engines that let the
    // host make work files).  CreateNow: when mail number mail places its
    // parts now, creates the part's file under its reserved name, open at
    // fd for writing (part.written its path; directory and name where it
    // is).  False when the part goes the way of Add instead: a later mail's
    // part, the first part of a mail whose own directory is not made yet, a
    // name on the disk that force would replace (only once the part is
    // decoded), or a failure, which Add then meets and reports.
    // The file is made under a hidden temporary name (name), which
    // NameMade turns into the reserved one once the part is decoded.
    [[nodiscard]] bool CreateNow(size_t mail, Placement& part, int& fd, int& directory,
                                 std::string& name);
    // The decoded part CreateNow made under temporary gets its reserved
    // name, or the next one when another process took it meanwhile
    // (part.written says which); false with part.error set when it cannot.
    [[nodiscard]] bool NameMade(size_t mail, Placement& part, const std::string& temporary);
    // Whether a part of mail number mail is placed at once; false: it is
    // kept until its turn.
    [[nodiscard]] bool PlacesNow(size_t mail) const;
    // A decoded part whose file was made: placed by CreateNow, or held
    // (part.held, a file of the caller's scratch) until its turn.
    void AddMade(size_t mail, const std::string& mailName, Placement part);
    // The file CreateNow made for part is gone (its decoding failed): the
    // name goes back to the next part.
    void Unreserve(size_t mail, const Placement& part);

    // Mail number mail is done.  Returns the mails whose parts are all
    // placed now, in order: none while an earlier mail is still running,
    // else this one and the done mails after it.
    [[nodiscard]] std::vector<size_t> Complete(size_t mail);

    // The parts of mail number mail, in order; stable once Complete
    // returned it.
    const std::vector<Placement>& Parts(size_t mail) const { return mails_[mail].parts; }
    // Frees what is kept of mail number mail, once its parts were reported.
    void Release(size_t mail);

private:
    struct Mail {
        std::string name;              // its directory's name, before safe naming
        bool done = false;
        bool kept = false;             // some part is kept until its turn
        std::vector<Placement> parts;
        std::unique_ptr<DestinationDirectory> directory;  // perMail only
        int directoryFd = -1;                             // ... and its descriptor
        std::string directoryError;  // why it could not be made: its parts are not placed
    };

    // Under lock_: reserves the name for part of mail.
    [[nodiscard]] bool Reserve(Mail& mail, Placement& part, std::string& target);
    // Without the lock: writes part (from source) under a reserved name,
    // reserving another one when the name was taken by another process
    // meanwhile.
    void Place(Mail& mail, Placement& part, const std::string& source, std::string target);
    // Under lock_: reserves the name of the mail's own directory into
    // path, else says why in mail.directoryError.
    [[nodiscard]] bool ReserveMailDirectory(Mail& mail, std::string& path);
    // Without the lock: the mail's own directory, made under path, a name
    // reserved for it in its turn, so that no worker waits on the lock
    // while the kernel makes a directory; a name another process (or
    // user) took meanwhile is replaced by the next.  What fails is said in
    // mail.directoryError, for Reserve to report with each part.
    void MakeMailDirectory(Mail& mail, std::string path);
    // The mail's own directory under the reserved name path: true when
    // made (or, with force, an existing one of ours taken); false with
    // errno EEXIST when the name is taken, by anything but a directory of
    // ours, else with mail.directoryError set.
    [[nodiscard]] bool OpenMailDirectory(Mail& mail, const std::string& path);

    std::mutex lock_;
    DestinationDirectory top_;
    bool perMail_;
    std::vector<Mail> mails_;
    // The earliest mail whose names are not all reserved; changed under
    // lock_ once the names of the mails before it are reserved.
    std::atomic<size_t> head_{0};
    std::atomic<bool> placeLinks_{true};
    std::atomic<bool> holdLinks_{true};
};

}  // namespace mimex::tool
