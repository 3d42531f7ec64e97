// What a command does with a mail: the mail session hands it every part the
// engine hands over, asks it whether a part that could not be decoded stays
// as it stands, and gives it the engine's answer for the file.  One handler
// per command (list, extract, strip, replace), made for each mail.
#pragma once

#include "fs/placement.h"
#include "report/part_tree.h"

#include "mimeengine.h"

#include <memory>
#include <string>
#include <vector>

namespace mimex::tool {

class MailSession;
struct Plan;

// A decoded part as the engine hands it over, and the answer the command
// gives: reply and, for ReplyCode::ReplaceWithFile, path.
struct ChildPart {
    IItem* item;
    const char* workPath;  // the engine's work file of the decoded bytes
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
