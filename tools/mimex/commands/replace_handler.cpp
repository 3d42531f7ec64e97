// replace: the parts whose names the patterns pick get the new content,
// and the new name and type when given.
#include "commands/handlers.h"

#include "commands/glob.h"
#include "commands/rewrite_handler.h"
#include "fs/files.h"
#include "host/mail_session.h"
#include "report/text.h"

#include <cerrno>

namespace mimex::tool {

namespace {

class ReplaceHandler final : public RewriteHandler {
public:
    ReplaceHandler(const ReplacePlan& plan, bool quiet) : RewriteHandler(plan.rewrite, quiet), plan_(plan) {}

    bool TakePart(MailSession& session, PartRecord& part, const ChildPart& child) override {
        if (!Matches(part)) return false;
        part.fate = PartRecord::Fate::Replaced;
        Changed(part);
        if (!WritesNow()) return true;
        // The engine removes the file it is given: hand it a fresh copy.
        RunContext& context = session.context();
        std::string copy, error;
        if (!CopyToNewFile(plan_.withFile, context.workDir, "replacement-", copy, error)) {
            // The error names our work directory; say what the user knows.
            std::string copying = "cannot copy the new content (--with)";
            std::string cause = ResourceCause(context.workBase, errno);
            session.Error("part " + part.index + " " + Quoted(part.name) + child.where + ": " +
                              (cause.empty() ? SystemError(copying) : copying + ": " + cause),
                          kExitIoFailure);
            return true;
        }
        ClearReplacement(child.item);
        if (plan_.hasNewName) child.item->SetNewName(plan_.newName.c_str(), true);
        if (plan_.hasNewType) child.item->SetNewType(plan_.newType.c_str(), true);
        CopyPath(child.path, copy);
        *child.reply = Reply(ReplyCode::ReplaceWithFile);
        return true;
    }

    bool KeepsAsItStands(const PartRecord& part) const override { return !Matches(part); }

protected:
    const char* Verb() const override { return "replace"; }
    const char* Done() const override { return "replaced"; }

    void ExpectReplaced(ExpectedPart& want) const override {
        if (plan_.hasNewName) {
            want.name = plan_.newName;
            want.madeUpName = false;
        }
        want.content = plan_.withFile;
    }

private:
    bool Matches(const PartRecord& part) const {
        return GlobMatchAny(plan_.nameGlobs, part.name);
    }

    const ReplacePlan& plan_;
};

}  // namespace

std::unique_ptr<PartHandler> MakeReplaceHandler(const ReplacePlan& plan, bool quiet) {
    return std::make_unique<ReplaceHandler>(plan, quiet);
}

}  // namespace mimex::tool
