// list: every part is recorded, and the mail's parts reported once the
// engine is done with it.
#include "commands/handlers.h"

#include "host/mail_session.h"
#include "report/part_report.h"

namespace mimex::tool {

namespace {

class ListHandler final : public PartHandler {
public:
    explicit ListHandler(const ListPlan& plan) : json_(plan.json) {}

    // A listing needs only the decoded size, which the engine tells.
    PartFile MakePartFile(MailSession&, const PartRecord&, MadeFile&, int&) override {
        return PartFile::Unread;
    }

    bool TakePart(MailSession&, PartRecord&, const ChildPart&) override { return false; }

    void Finish(MailSession& session, uint16_t, const char*) override {
        if (json_)
            session.result().out += MailJsonLine(session.Facts(), session.parts(), nullptr);
        else if (session.recognised())
            session.result().out += PartListText(session.source().path, session.parts());
    }

    void Unread(MailSession& session) override {
        if (json_) session.result().out += MailJsonLine(session.Facts(), session.parts(), nullptr);
    }

private:
    bool json_;
};

}  // namespace

std::unique_ptr<PartHandler> MakeListHandler(const ListPlan& plan) {
    return std::make_unique<ListHandler>(plan);
}

}  // namespace mimex::tool
