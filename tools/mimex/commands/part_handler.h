// What a command does with a mail: the mail session hands it every part the
// engine hands over, asks it whether a part that could not be decoded stays
// as it stands, and gives it the engine's answer for the file.  One handler
// per command (list, extract, strip, replace), made for each mail.
#pragma once

#include "fs/placement.h"
#include "report/part_tree.h"
#include "run/signals.h"

#include "mimeengine.h"
#include "mimeengine_workfiles.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace mimex::tool {

class MailSession;
struct Plan;

// A child's work file that the tool made, for an engine that lets its host
// make them: from the engine's request, before the part is decoded, to the
// engine's release of it.
struct MadeFile {
    enum class Kind {
        Unread,  // nobody reads the bytes: the null device
        Work,    // a work file of the tool's, removed at its release
        Placed,  // the extracted part under its final name (the handler's)
        Held,    // the extracted part kept for its turn (the handler's)
    };
    Kind kind = Kind::Work;
    const KovWorkFile* record = nullptr;  // the engine's, until the release
    std::string path;                     // as the engine has it
    // Placed: the file's name in the directory open at directory, and what
    // the name led to when the file was made.
    int directory = -1;
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    Placement placement;  // Placed and Held
    // The handler took the decoded part: its file stays.
    bool taken = false;
    // Placed: a signal that ends the run while the part is written removes it.
    std::unique_ptr<TemporaryFileGuard> guard;
};

// Who makes a part's work file, and whether anyone reads its bytes.
enum class PartFile {
    Unread,  // nobody does (unless -r looks into it): the session makes it
    Read,    // the session makes a work file
    Made,    // the handler made it
};

// A decoded part as the engine hands it over, and the answer the command
// gives: reply and, for ReplyCode::ReplaceWithFile, path.
struct ChildPart {
    IItem* item;
    const char* workPath;  // the engine's work file of the decoded bytes
    MadeFile* made;        // the file the tool made for it, if it did
    const std::string& where;  // "" or " in attached mail 2 'fwd.eml'"
    uint16_t* reply;
    char* path;  // KOV_PATH_SIZE bytes
};

class PartHandler {
public:
    virtual ~PartHandler() = default;

    // Whether the command rewrites the mail (strip, replace), and whether
    // it writes the rewrite now (not --dry-run): the engine may then change
    // the mail, and the bytes of every part that stays are kept for the
    // check of the rebuilt mail.
    [[nodiscard]] virtual bool Rewrites() const { return false; }
    [[nodiscard]] virtual bool WritesNow() const { return false; }

    // Before the file is processed; false when the mail goes no further
    // (the handler said why).
    [[nodiscard]] virtual bool Begin(MailSession&) { return true; }
    // A decoded part; true when the command is done with it (it is not
    // kept, nor looked into with -r).
    [[nodiscard]] virtual bool TakePart(MailSession& session, PartRecord& part,
                                        const ChildPart& child) = 0;
    // A part about to be decoded (index, name and charset known) into a
    // work file that the tool makes: the handler makes it (fd open for
    // writing, made filled in) or says who does.
    [[nodiscard]] virtual PartFile MakePartFile(MailSession&, const PartRecord&, MadeFile&,
                                                int& /*fd*/) {
        return PartFile::Read;
    }
    // A file the handler made is left (its part failed, or was never
    // taken): the handler removes it.
    virtual void DropPartFile(MailSession&, MadeFile&) {}
    // Whether a part that could not be decoded stays in the rebuilt mail as
    // it stands.
    [[nodiscard]] virtual bool KeepsAsItStands(const PartRecord&) const { return false; }
    // The engine's answer for the file, once it processed it.
    virtual void Finish(MailSession&, uint16_t /*reply*/, const char* /*rebuiltPath*/) {}
    // The file could not be opened to be handed over.
    virtual void Unread(MailSession&) {}
    // Last, after the file was processed or refused.
    virtual void End(MailSession&) {}
    // extract: the parts, once every one of them was placed.
    virtual void Placed(MailSession&, const std::vector<Placement>&) {}
};

// The handler of the command that plan names.
std::unique_ptr<PartHandler> MakePartHandler(const Plan& plan);

}  // namespace mimex::tool
