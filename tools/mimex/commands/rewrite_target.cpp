#include "commands/rewrite_target.h"

#include "fs/files.h"
#include "fs/standard_output.h"
#include "host/mail_session.h"
#include "inputs/inputs.h"
#include "inputs/mbox.h"
#include "report/text.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace mimex::tool {

bool RewriteTarget::Hold(MailSession& session, bool processing) {
    held_ = true;
    MailSource& source = session.source();
    std::string error;
    if (plan_.inPlace) {
        if (!file_.OpenInPlace(source.original, error)) {
            session.Error(error, IsResourceError(errno) ? kExitIoFailure : kExitFailed);
            return false;
        }
        // What was opened is what is processed: the name may be changed
        // meanwhile by whoever can write its directory.  It is looked at
        // again: a mailbox is not rewritten, a message after its envelope
        // line is taken out of what was opened.
        if (processing && session.plan().inputs.mbox != MboxMode::Never) {
            errno = 0;
            bool mbox = StartsLikeMbox(file_.fd());
            std::vector<MboxMessage> messages;
            if (mbox && source.envelope && IndexMbox(file_.fd(), messages) &&
                messages.size() == 1 && messages[0].offset > 0) {
                source.messageOffset = messages[0].offset;
                source.messageLength = messages[0].length;
            } else if (errno != 0) {
                session.Error(SystemError("cannot read it"), kExitIoFailure);
                return false;
            } else if (mbox) {
                session.Error(MailboxRefusal(session.plan().inputs.command));
                return false;
            } else {
                source.envelope = false;  // no longer one: it is the mail itself
                source.messagePending = false;
            }
        }
        std::string opened = "/proc/self/fd/" + std::to_string(file_.fd());
        struct stat through;
        if (::stat(opened.c_str(), &through) != 0) {
            // ENOENT: no /proc, and the path serves.
            if (errno == ENOENT) return true;
            session.Error(SystemError("cannot read it"), kExitIoFailure);
            return false;
        }
        if (through.st_ino == file_.seen().st_ino && through.st_dev == file_.seen().st_dev)
            source.file = source.original = opened;
        return true;
    }
    if (plan_.output.empty() || plan_.output == "-") return true;
    if (!file_.LookAtOutput(plan_.output, error)) {
        session.Error(error, kExitIoFailure);
        return false;
    }
    return true;
}

bool RewriteTarget::Write(MailSession& session, const std::string& source, std::string& target) {
    // The target is held from before the mail was processed; a session
    // that never processed it (a refused input passed on) takes it now.
    if (!held_ && !Hold(session, false)) return false;
    const std::string& path = session.source().path;
    std::string error;
    bool ok;
    if (plan_.inPlace) {
        target = path;
        ok = file_.Replace(source, file_.seen().st_mode, true, Printable(path), error);
    } else if (plan_.output == "-") {
        target = "the standard output";
        ok = CopyToStdout(source, error);
        if (!ok && errno == EPIPE) StandardOutputFailed(EPIPE);  // the run ends quietly
    } else {
        // An existing regular file keeps its mode; a new file, or one in
        // place of a symbolic link, gets the mode that the umask gives.
        target = plan_.output;
        mode_t mode = file_.exists() && S_ISREG(file_.seen().st_mode)
                          ? file_.seen().st_mode
                          : (0666 & ~CreationMask());
        ok = file_.Replace(source, mode, false, Printable(target), error);
    }
    if (!ok) session.Error(error, kExitIoFailure);
    return ok;
}

}  // namespace mimex::tool
