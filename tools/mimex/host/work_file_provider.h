// The tool's side of the engine's work-file extension
// (mimeengine_workfiles.h): the engine asks the mail session that runs on
// the calling thread to make each child's file, and tells it when it is
// done with the file.
#pragma once

#include "mimeengine_workfiles.h"

namespace mimex::tool {

class MailSession;

class WorkFileProvider {
public:
    // What KovSetWorkFileHost is given.  Its context reaches no session:
    // one engine may serve several workers at once (when a worker could not
    // get an engine of its own), and the engine calls its host on the thread
    // that called Process, so each thread names its own session.
    static const KovWorkFileHost& Callbacks();

    // The session that the callbacks on this thread reach while this lives
    // (the one before it afterwards).
    explicit WorkFileProvider(MailSession& session);
    ~WorkFileProvider();
    WorkFileProvider(const WorkFileProvider&) = delete;
    WorkFileProvider& operator=(const WorkFileProvider&) = delete;

private:
    static KovStatus KOV_CDECL Create(void* context, const KovChildFacts* child,
                                      KovWorkFile* file);
    static void KOV_CDECL Release(void* context, const KovWorkFile* file, int32_t written);

    MailSession* previous_;
};

}  // namespace mimex::tool
