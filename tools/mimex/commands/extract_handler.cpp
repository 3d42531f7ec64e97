// extract: the selected parts go to the placer, which names and writes
// them in the order of the mails, or the one selected part to the standard
// output (-O).
#include "commands/handlers.h"

#include "commands/glob.h"
#include "fs/placement.h"
#include "fs/safe_name.h"
#include "fs/standard_output.h"
#include "host/mail_session.h"
#include "report/part_report.h"
#include "report/text.h"

#include <cerrno>

namespace mimex::tool {

namespace {

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class ExtractHandler final : public PartHandler {
public:
    ExtractHandler(const ExtractPlan& plan, bool quiet) : plan_(plan), quiet_(quiet) {}

    bool TakePart(MailSession& session, PartRecord& part, const ChildPart& child) override {
        if (!Selected(part)) return false;
        session.context().partsSelected.fetch_add(1, std::memory_order_relaxed);
        if (plan_.toStdout)
            SelectForStdout(session, part, child.workPath, child.where);
        else
            Place(session, part, child.workPath, child.where);
        return false;
    }

    void Finish(MailSession& session, uint16_t, const char*) override {
        // The parts are reported once they are placed; -O writes its one
        // part itself.
        if (plan_.toStdout && session.recognised()) WriteSelectedPart(session);
    }

    void Placed(MailSession& session, const std::vector<Placement>& placed) override {
        JobResult& result = session.result();
        const std::string& path = session.source().path;
        for (const Placement& part : placed) {
            if (!part.error.empty()) {
                session.Error("part " + part.index + " " + Quoted(part.name) + part.where + ": " +
                                  part.error,
                              kExitIoFailure);
            } else if (!quiet_ && !plan_.json) {
                result.out += Printable(path) + ": part " + part.index + part.where + " -> " +
                              Printable(part.written) + " (" + std::to_string(part.size) +
                              " bytes)\n";
            }
        }
        if (plan_.json && session.finished()) {
            result.out += MailJsonLine(session.Facts(), session.parts(), &placed);
        } else if (session.recognised() && session.parts().empty() && !quiet_ &&
                   !plan_.json) {
            result.out += Printable(path) + ": no parts\n";
        }
    }

private:
    bool Selected(const PartRecord& part) const {
        if (plan_.partIndexes.empty() && plan_.nameGlobs.empty()) return true;
        for (const std::string& index : plan_.partIndexes)
            if (index == part.index) return true;
        return GlobMatchAny(plan_.nameGlobs, part.name);
    }

    void Place(MailSession& session, const PartRecord& part, const char* workPath,
               const std::string& where) {
        Placement placement;
        placement.index = part.index;
        placement.name = part.name;
        placement.where = where;
        placement.safeName = SafeFileName(part.name);
        placement.size = part.size.value_or(0);
        const std::string& path = session.source().path;
        std::string mailName = path == "-" ? std::string("stdin") : BaseName(path);
        session.context().placer->Add(session.number(), mailName, session.scratch(), workPath,
                                      std::move(placement));
    }

    void SelectForStdout(MailSession& session, const PartRecord& part, const char* workPath,
                         const std::string& where) {
        selected_.push_back(part.index + " " + Quoted(part.name) + where);
        if (selected_.size() > 1) return;
        PartRecord copy = part;
        if (!session.KeepCopy(copy, workPath, where)) return;
        selectedCopy_ = copy.keptCopy;
        selectedSize_ = part.size.value_or(0);
    }

    void WriteSelectedPart(MailSession& session) {
        if (session.Failed()) return;
        if (selected_.size() != 1) {
            std::string message = "-O writes exactly one part, and the selection holds " +
                                  std::to_string(selected_.size()) +
                                  (selected_.size() == 1 ? " part" : " parts");
            for (size_t i = 0; i < selected_.size(); ++i)
                message +=
                    (i ? ", " : " (") + selected_[i] + (i + 1 == selected_.size() ? ")" : "");
            session.Error(message + "; nothing was written (--part N or --name GLOB select one)");
            return;
        }
        std::string error;
        if (!CopyToStdout(selectedCopy_, error)) {
            if (errno == EPIPE) StandardOutputFailed(EPIPE);  // the run ends quietly
            session.Error(error, kExitIoFailure);
            return;
        }
        if (!quiet_)
            session.result().err += Printable(session.source().path) + ": part " +
                                    selected_.front() + " -> the standard output (" +
                                    std::to_string(selectedSize_) + " bytes)\n";
    }

    const ExtractPlan& plan_;
    const bool quiet_;
    // -O: the parts selected and the decoded bytes of the first.
    std::vector<std::string> selected_;
    std::string selectedCopy_;
    int64_t selectedSize_ = 0;
};

}  // namespace

std::unique_ptr<PartHandler> MakeExtractHandler(const ExtractPlan& plan, bool quiet) {
    return std::make_unique<ExtractHandler>(plan, quiet);
}

}  // namespace mimex::tool
