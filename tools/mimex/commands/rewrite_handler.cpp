/*
 * Turns the engine's answer for one mail into written output, a summary line or an error, for
 * commands that remove or replace parts. Begin takes hold of the target, and while the parts go by
 * the command sets a fate on each one it handles and calls Changed. WriteResult then compares the
 * rebuilt mail with a list derived from those fates, puts back the envelope where there is one,
 * and only after that writes the target. PassOnUnchanged is the way out for a mail that failed
 * because of its content: it clears the failure and lets the original through.
 */
#include "commands/rewrite_handler.h"

#include "commands/pass_on.h"
#include "inputs/mbox.h"
#include "fs/files.h"
#include "host/mail_session.h"
#include "report/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace mimex::tool {

bool RewriteHandler::WritesNow() const { return !rewrite_.dryRun; }

// A dry run takes no hold, so the target is not even opened. Passing true lets Hold look at an
// in-place file for a mailbox and point the session's source at the opened file, which has to
// happen before the mail is processed.
bool RewriteHandler::Begin(MailSession& session) {
    return !WritesNow() || target_.Hold(session, true);
}

void RewriteHandler::Changed(const PartRecord& part) {
    changed_.push_back(part.index + " " + Quoted(part.name));
}

std::string RewriteHandler::ChangedList() const {
    std::string list = std::to_string(changed_.size()) +
                       (changed_.size() == 1 ? " part (" : " parts (");
    for (size_t i = 0; i < changed_.size(); ++i) list += (i ? ", " : "") + changed_[i];
    return list + ")";
}

// Builds the list in mail order, because the check compares part by part. Removed parts get no
// entry of their own.
std::vector<ExpectedPart> RewriteHandler::ExpectedParts(
    const std::vector<PartRecord>& parts) const {
    std::vector<ExpectedPart> expected;
    for (const PartRecord& part : parts) {
        ExpectedPart want;
        want.index = part.index;
        want.name = part.name;
        want.madeUpName = part.madeUpName;
        switch (part.fate) {
        case PartRecord::Fate::Removed:
            // Its header's empty line stays, after the part before it
            // (CR LF at most).
            if (!expected.empty()) expected.back().extraLineEnds += 2;
            // This continues the loop, not just the switch, so nothing is pushed. With one kept
            // text followed by two removed parts, the text's extraLineEnds goes from 0 to 2 to 4;
            // a removed part with no entry before it adds no allowance.
            continue;
        case PartRecord::Fate::Kept:
            want.content = part.keptCopy;
            // A second name of the work file the size was taken from.
            if (!part.keptCopy.empty()) want.contentSize = part.size;
            want.failedStatus = part.failedStatus;
            want.failedBytes = part.failedBytes;
            break;
        case PartRecord::Fate::Replaced:
            // Called after the old name was filled in, so a command that sets no new name still
            // has the old one expected.
            ExpectReplaced(want);
            want.replaced = true;
            break;
        case PartRecord::Fate::Rebuilt:
            want.nested = true;
            // Each level has its own list, so a removed first part of an attached mail never adds
            // line ends to a part outside that mail.
            want.children = ExpectedParts(part.children);
            break;
        }
        expected.push_back(std::move(want));
    }
    return expected;
}

bool RewriteHandler::CheckRebuilt(MailSession& session, const char* rebuiltPath) {
    RunContext& context = session.context();
    CheckResult check =
        CheckRebuiltMail(session.engine(), context.workBase, rebuiltPath,
                         session.source().container, ExpectedParts(session.parts()),
                         context.interrupted);
    // An empty problem alone decides success; ioFailure only selects the exit status further down.
    if (check.problem.empty()) return true;
    // Tested before the error, so that a check cut short by a signal is reported as an
    // interruption and not as a bad rebuild.
    if (session.StopAsked()) {
        session.Interrupted(rewrite_.inPlace ? "interrupted; left unchanged"
                                             : "interrupted; no output written");
        return false;
    }
    session.Error("the rebuilt mail does not hold what it should: " + check.problem + "; " +
                      (rewrite_.inPlace ? "left unchanged" : "nothing was written"),
                  check.ioFailure ? kExitIoFailure : kExitFailed);
    return false;
}

// Joins three runs of bytes. With messageOffset 40 and messageLength 1000, these are bytes 0 to 39
// of the original, the whole rebuilt message, and the original from byte 1040 on.
bool RewriteHandler::PutBackEnvelope(MailSession& session, std::string& path) {
    const MailSource& source = session.source();
    RunContext& context = session.context();
    int in = OpenFile(source.original, O_RDONLY);
    if (in < 0) {
        session.Error(SystemError("cannot read the mail again"),
                      IsResourceError(errno) ? kExitIoFailure : kExitFailed);
        return false;
    }
    int rebuilt = OpenFile(path, O_RDONLY);
    std::string whole;
    int out = rebuilt < 0 ? -1 : MakeTemporaryFile(context.workDir + "/enveloped-XXXXXX", whole);
    const int64_t end = source.messageOffset + source.messageLength;
    bool ok = out >= 0 && CopyBytes(in, 0, source.messageOffset, out) &&
              CopyBytes(rebuilt, 0, INT64_MAX, out) && CopyBytes(in, end, INT64_MAX, out);
    // Saved at once, since the close calls below can change errno. The first step that fails ends
    // the chain, so this is its cause.
    int error = errno;
    // A write error may show up only at close, so a failed close spoils the copy too. An error
    // found earlier is kept, and EINTR does not count.
    if (out >= 0 && ::close(out) != 0 && ok && errno != EINTR) {
        ok = false;
        error = errno;
    }
    if (rebuilt >= 0) ::close(rebuilt);
    ::close(in);
    // Registered for removal on failure as well, so a half-written work file does not stay behind.
    if (!whole.empty()) session.RemoveAtEnd(whole);
    if (!ok) {
        std::string cause = ResourceCause(context.workBase, error);
        // ResourceCause may have changed errno, and SystemError needs the saved value.
        errno = error;
        session.Error(cause.empty() ? SystemError("cannot put the envelope line back")
                                    : "cannot put the envelope line back: " + cause,
                      kExitIoFailure);
        return false;
    }
    path = whole;
    return true;
}

void RewriteHandler::Finish(MailSession& session, uint16_t reply, const char* rebuiltPath) {
    if (session.recognised()) WriteResult(session, reply, rebuiltPath);
}

// The order matters: failures and interruptions end the job before a dry run can report success,
// and a dry run ends it before the reply is looked at.
void RewriteHandler::WriteResult(MailSession& session, uint16_t reply, const char* rebuiltPath) {
    JobResult& result = session.result();
    const std::string& path = session.source().path;
    // With -o - the mail itself goes to the standard output, so the summary must go to the
    // standard error to stay out of it.
    std::string& summary = rewrite_.output == "-" ? result.err : result.out;
    if (session.Failed()) {
        session.Error(rewrite_.inPlace ? "left unchanged, since not every part was handled"
                                       : "no output written, since not every part was handled");
        return;
    }
    if (session.StopAsked()) {
        session.Interrupted(rewrite_.inPlace ? "interrupted; left unchanged"
                                             : "interrupted; no output written");
        return;
    }
    if (rewrite_.dryRun) {
        if (quiet_) return;
        std::string line = Printable(path) + ": ";
        if (changed_.empty())
            line += std::string("nothing to ") + Verb();
        else
            line += std::string("would ") + Verb() + " " + ChangedList();
        result.out += line + "; nothing written (--dry-run)\n";
        return;
    }
    std::string source;
    if (reply == Reply(ReplyCode::ReplaceWithFile) && rebuiltPath[0]) {
        // The check comes before the envelope is put back, because the expected parts describe the
        // message alone.
        if (!CheckRebuilt(session, rebuiltPath)) return;
        source = rebuiltPath;
        if (session.source().envelope && !PutBackEnvelope(session, source)) return;
    } else if (reply == Reply(ReplyCode::Unchanged)) {
        if (rewrite_.inPlace) {
            if (!quiet_)
                summary += Printable(path) + ": nothing " + Done() + ", unchanged\n";
            return;
        }
        source = session.source().original;  // -o gets a copy of the unchanged mail
    } else {
        // Also reached when the reply promises a file but the path is empty. The I/O status keeps
        // PassOnUnchanged from taking this for a verdict on the mail's content.
        session.Error("the engine answered reply " + std::to_string(reply) +
                          " without a rebuilt mail",
                      kExitIoFailure);
        return;
    }

    std::string target;
    if (!target_.Write(session, source, target)) return;
    if (quiet_) return;
    std::string line = Printable(path) + ": ";
    if (changed_.empty())
        line += std::string("nothing ") + Done() + ", copied to " + Printable(target);
    else
        line += std::string(Done()) + " " + ChangedList() + ", wrote " + Printable(target);
    summary += line + "\n";
}

void RewriteHandler::End(MailSession& session) { PassOnUnchanged(session); }

void RewriteHandler::PassOnUnchanged(MailSession& session) {
    JobResult& result = session.result();
    // Only a verdict on the mail's content: an I/O or resource failure, or
    // a signal, keeps the mail where it is for another try.
    if (!rewrite_.filterMode || rewrite_.onFailure != FailurePolicy::Keep || !WritesNow() ||
        result.status != kExitFailed || result.interrupted || session.StopAsked())
        return;
    const std::string& path = session.source().path;
    // The mail already stands where it belongs, so only the status changes. With a mark, the file
    // has to be written after all.
    if (rewrite_.inPlace && !rewrite_.mark) {
        result.status = kExitDone;
        result.err += "mimex: " + Printable(path) +
                      ": not processed; left as it was (--on-failure keep)\n";
        return;
    }
    // The target first: what is passed on is what was opened.
    if (!target_.held() && !target_.Hold(session, false)) return;
    // Read after Hold, which may have set it to the /proc/self/fd path of the opened file.
    const std::string& original = session.source().original;
    std::string source = original;
    if (rewrite_.mark) {
        std::string marked;
        if (!WriteMarkedCopy(original, HeaderReason(session.firstError()),
                             session.context().workDir, marked)) {
            std::string cause = ResourceCause(session.context().workBase, errno);
            session.Error(cause.empty() ? SystemError("cannot mark the mail")
                                        : "cannot mark the mail: " + cause,
                          kExitIoFailure);
            return;
        }
        session.RemoveAtEnd(marked);
        source = marked;
    }
    // The failure is cleared before writing; if Write fails, it reports an I/O failure of its own.
    result.status = kExitDone;
    std::string target;
    if (!target_.Write(session, source, target)) return;
    result.err += "mimex: " + Printable(path) + ": not processed; passed on unchanged" +
                  (rewrite_.mark ? ", marked," : "") + " to " + Printable(target) +
                  " (--on-failure keep)\n";
}

}  // namespace mimex::tool
