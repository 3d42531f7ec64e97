// extract: the selected parts go to the placer, which names and writes
// them in the order of the mails, or the one selected part to the standard
// output (-O).
#include "commands/handlers.h"

#include "commands/glob.h"
#include "fs/files.h"
#include "fs/placement.h"
#include "fs/safe_name.h"
#include "fs/standard_output.h"
#include "host/mail_session.h"
#include "report/part_report.h"
#include "report/text.h"

#include <sys/stat.h>
#include <unistd.h>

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

    PartFile MakePartFile(MailSession& session, const PartRecord& part, MadeFile& made,
                          int& fd) override {
        if (!Selected(part)) return PartFile::Unread;
        if (plan_.toStdout) return PartFile::Read;
        PartPlacer& placer = *session.context().placer;
        made.placement = NewPlacement(part);
        // Decoded straight into its final name when its mail places its
        // parts now: no second name, no change of mode afterwards.  Not
        // with -r, which reads each part again, by its name, to look into
        // it: the name in the destination may be changed meanwhile by
        // whoever can write there or above it, and would lead the read to
        // a file of their choosing.  The part is made in our own work
        // directory, which no one else can reach, and placed from there.
        if (!session.plan().inputs.recursive &&
            placer.CreateNow(session.number(), made.placement, fd, made.directory, made.name)) {
            struct stat info;
            if (::fstat(fd, &info) == 0) {
                // Told before anything is allocated, so that running out of
                // memory from here on removes the file.
                made.kind = MadeFile::Kind::Placed;
                made.device = info.st_dev;
                made.inode = info.st_ino;
                const std::string& written = made.placement.written;
                made.path = written.substr(0, written.rfind('/') + 1) + made.name;
                if (made.path.size() < KOV_PATH_SIZE) {
                    made.guard = std::make_unique<TemporaryFileGuard>(made.directory, made.name,
                                                                      made.device, made.inode);
                    return PartFile::Made;
                }
                made.kind = MadeFile::Kind::Work;
                made.path.clear();
            }
            // A path the engine cannot take: the part is placed from a
            // work file.
            ::close(fd);
            ::unlinkat(made.directory, made.name.c_str(), 0);
            placer.Unreserve(session.number(), made.placement);
            fd = -1;
            return PartFile::Read;
        }
        // A part of a later mail waits for its turn in the worker's own
        // directory.
        if (placer.PlacesNow(session.number()) || session.scratch().empty()) return PartFile::Read;
        // With the mode the part gets, so that placing it is one link.
        fd = CreateHeldFile(session.scratch(), made.path, true);
        if (fd < 0) return PartFile::Read;
        made.kind = MadeFile::Kind::Held;
        made.placement.held = made.path;
        made.placement.heldHasMode = true;
        return PartFile::Made;
    }

    void DropPartFile(MailSession& session, MadeFile& made) override {
        made.guard.reset();
        if (made.kind == MadeFile::Kind::Held) {
            ::unlink(made.path.c_str());
            return;
        }
        // Only while the name still leads to the file made: another user
        // who can write in the directory may have put something else there
        // (and, once they removed our file, its inode number may be given
        // again to what they make: a link is never taken for it).
        struct stat info;
        if (::fstatat(made.directory, made.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_dev == made.device && info.st_ino == made.inode)
            ::unlinkat(made.directory, made.name.c_str(), 0);
        session.context().placer->Unreserve(session.number(), made.placement);
    }

    bool TakePart(MailSession& session, PartRecord& part, const ChildPart& child) override {
        if (!Selected(part)) return false;
        session.context().partsSelected.fetch_add(1, std::memory_order_relaxed);
        if (plan_.toStdout) {
            SelectForStdout(session, part, child.workPath, child.where);
        } else if (MadeFile* made = child.made; made && made->kind != MadeFile::Kind::Work &&
                                                made->kind != MadeFile::Kind::Unread) {
            Placement placement = std::move(made->placement);
            // Written in full: it gets its name, and a signal no longer
            // removes it.
            if (made->kind == MadeFile::Kind::Placed &&
                !session.context().placer->NameMade(session.number(), placement, made->name))
                ::unlinkat(made->directory, made->name.c_str(), 0);
            made->guard.reset();
            made->taken = true;
            placement.where = child.where;
            placement.size = part.size.value_or(0);
            session.context().placer->AddMade(session.number(), MailName(session), std::move(placement));
        } else {
            Place(session, part, child.workPath, child.where);
        }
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

    static Placement NewPlacement(const PartRecord& part) {
        Placement placement;
        placement.index = part.index;
        placement.name = part.name;
        placement.safeName = SafeFileName(part.name);
        return placement;
    }

    static std::string MailName(MailSession& session) {
        const std::string& path = session.source().path;
        return path == "-" ? std::string("stdin") : BaseName(path);
    }

    void Place(MailSession& session, const PartRecord& part, const char* workPath,
               const std::string& where) {
        Placement placement = NewPlacement(part);
        placement.where = where;
        placement.size = part.size.value_or(0);
        session.context().placer->Add(session.number(), MailName(session), session.scratch(),
                                      workPath, std::move(placement));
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
