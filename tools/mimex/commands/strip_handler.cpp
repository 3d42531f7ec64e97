// strip: the parts whose names the patterns pick are removed.
#include "commands/handlers.h"

#include "commands/glob.h"
#include "commands/rewrite_handler.h"
#include "host/mail_session.h"

namespace mimex::tool {

namespace {

class StripHandler final : public RewriteHandler {
public:
    StripHandler(const StripPlan& plan, bool quiet) : RewriteHandler(plan.rewrite, quiet), plan_(plan) {}

    bool TakePart(MailSession&, PartRecord& part, const ChildPart& child) override {
        if (!ShouldRemove(part)) return false;
        if (WritesNow()) *child.reply = Reply(ReplyCode::Delete);
        part.fate = PartRecord::Fate::Removed;
        Changed(part);
        return true;
    }

    bool KeepsAsItStands(const PartRecord& part) const override { return !ShouldRemove(part); }

protected:
    const char* Verb() const override { return "remove"; }
    const char* Done() const override { return "removed"; }

private:
    bool ShouldRemove(const PartRecord& part) const {
        if (GlobMatchAny(plan_.keepGlobs, part.name)) return false;
        if (part.madeUpName && plan_.unnamed) return true;
        if (!plan_.removeGlobs.empty()) return GlobMatchAny(plan_.removeGlobs, part.name);
        // Only --keep: every other part the mail names.  A part it gives no
        // name is most often the message's own text.
        return !part.madeUpName && !plan_.keepGlobs.empty();
    }

    const StripPlan& plan_;
};

}  // namespace

std::unique_ptr<PartHandler> MakeStripHandler(const StripPlan& plan, bool quiet) {
    return std::make_unique<StripHandler>(plan, quiet);
}

}  // namespace mimex::tool
