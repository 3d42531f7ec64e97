#include "host/work_file_provider.h"

#include "host/mail_session.h"

#include <cerrno>

namespace mimex::tool {

namespace {

thread_local MailSession* tSession = nullptr;

}  // namespace

const KovWorkFileHost& WorkFileProvider::Callbacks() {
    static const KovWorkFileHost host = {KOV_WORK_FILES_VERSION, nullptr, &Create, &Release};
    return host;
}

WorkFileProvider::WorkFileProvider(MailSession& session) : previous_(tSession) {
    tSession = &session;
}

WorkFileProvider::~WorkFileProvider() { tSession = previous_; }

// errno after a failed call of the engine's is its hint at the cause,
// which the session reads when the engine reports the failure: our own
// calls leave it as it was, but for the reason a file could not be made.
KovStatus KOV_CDECL WorkFileProvider::Create(void*, const KovChildFacts* child,
                                             KovWorkFile* file) {
    if (!tSession || !child || !file) return ERR_INVALID_ARG;
    const int hint = errno;
    KovStatus status = tSession->CreateWorkFile(*child, *file);
    if (status >= 0) errno = hint;
    return status;
}

void KOV_CDECL WorkFileProvider::Release(void*, const KovWorkFile* file, int32_t written) {
    const int hint = errno;
    if (tSession && file) tSession->ReleaseWorkFile(*file, written != 0, hint);
    errno = hint;
}

}  // namespace mimex::tool
