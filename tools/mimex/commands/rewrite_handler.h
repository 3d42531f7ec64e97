// What strip and replace share: the rewrite target, the check of the
// rebuilt mail before it is written, the summary of what changed, and the
// mail passed on unchanged under --on-failure keep.  Each command says
// which parts it changes.
#pragma once

#include "commands/part_handler.h"
#include "commands/rebuild_check.h"
#include "commands/rewrite_target.h"

#include <string>
#include <vector>

namespace mimex::tool {

class RewriteHandler : public PartHandler {
public:
    RewriteHandler(const RewritePlan& plan, bool quiet)
        : rewrite_(plan), quiet_(quiet), target_(plan) {}

    bool Rewrites() const override { return true; }
    bool WritesNow() const override;
    bool Begin(MailSession& session) override;
    void Finish(MailSession& session, uint16_t reply, const char* rebuiltPath) override;
    void End(MailSession& session) override;

protected:
    // The command's words for what it does: "remove" and "removed".
    virtual const char* Verb() const = 0;
    virtual const char* Done() const = 0;
    // What a part the command replaced must hold in the rebuilt mail.
    virtual void ExpectReplaced(ExpectedPart&) const {}
    // Counts the part among the changed ones, for the summary.
    void Changed(const PartRecord& part);

    const RewritePlan& rewrite_;
    const bool quiet_;

private:
    std::vector<ExpectedPart> ExpectedParts(const std::vector<PartRecord>& parts) const;
    // Takes the rebuilt mail apart again; false when it does not hold what
    // it should (and said so).
    bool CheckRebuilt(MailSession& session, const char* rebuiltPath);
    // The rebuilt message with the bytes around it in the original file
    // (its envelope line first) in a work file of its own, which path then
    // names; false when it failed (and said so).
    bool PutBackEnvelope(MailSession& session, std::string& path);
    void WriteResult(MailSession& session, uint16_t reply, const char* rebuiltPath);
    // --on-failure keep: a mail that could not be handled for what it holds
    // goes on as it came (marked with --mark), and counts as done.
    void PassOnUnchanged(MailSession& session);
    // "N parts (2 'a.pdf', 3 'b.doc')"
    std::string ChangedList() const;

    RewriteTarget target_;
    std::vector<std::string> changed_;  // parts removed or replaced, for the summary
};

}  // namespace mimex::tool
