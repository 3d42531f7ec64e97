#include "host/work_file_provider.h"

#include "host/mail_session.h"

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

KovStatus KOV_CDECL WorkFileProvider::Create(void*, const KovChildFacts* child,
                                             KovWorkFile* file) {
    if (!tSession || !child || !file) return ERR_INVALID_ARG;
    return tSession->CreateWorkFile(*child, *file);
}

void KOV_CDECL WorkFileProvider::Release(void*, const KovWorkFile* file, int32_t written) {
    if (tSession && file) tSession->ReleaseWorkFile(*file, written != 0);
}

}  // namespace mimex::tool
