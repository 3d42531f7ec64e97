// mimeengine_workfiles.h - work files made by the host (an optional
// extension of the engine's interface, version 1).
//
// Without it the engine makes every child's work file itself, in its work
// directory, under a name of its own, and removes it when it is done with
// it.  A host that includes this header may instead make each work file
// itself: it learns the child's name and how large its decoded content can
// be before the file exists, and chooses where, under what name and with
// what rules the file is created (an extracting host can create the file
// under its final name in its destination, through a descriptor of that
// directory; a listing host can keep small children on a memory file
// system).  The engine writes the decoded content into the file the host
// opened and hands the child over as always.
//
// The extension is one C function, KovSetWorkFileHost, exported by name
// beside the two factories of mimeengine.h.  A host finds it at run time
// (dlsym / GetProcAddress with KOV_SET_WORK_FILE_HOST_SYMBOL); an engine
// without it is an engine of before the extension, and a host that never
// calls it sees the engine exactly as mimeengine.h describes it.  Every
// interface's table, the factories and their names stay as they are.
//
// The header is plain C++98, like mimeengine.h.
#ifndef MIMEENGINE_WORKFILES_H
#define MIMEENGINE_WORKFILES_H

#include "mimeengine.h"

// The version this header describes.  A host passes it in
// KovWorkFileHost::version; an engine answers ERR_INVALID_ARG for a version
// it does not know and changes nothing.
KOV_CONSTANT const uint32_t KOV_WORK_FILES_VERSION = 1;

// What the engine knows of a child before its work file is made.
struct KovChildFacts {
    // sizeof(KovChildFacts) as the engine was built: later versions only
    // append members.
    uint32_t structSize;
    // The child's name as OnChildFound received it (terminated, at most
    // 259 bytes; valid during the CreateWorkFile call), and its charset
    // index.
    const char* name;
    int32_t charset;
    // The decoded content has at most this many bytes (it is usually
    // smaller: base64, for one, decodes to three quarters of its text).
    int64_t sizeBound;
};

// A work file the host made.  The engine provides the structure (zeroed
// but for structSize, and handle and size, which hold -1) and keeps it, at
// the same address, from the CreateWorkFile call that fills it to the
// ReleaseWorkFile call that ends it.
struct KovWorkFile {
    uint32_t structSize;  // sizeof(KovWorkFile) as the engine was built
    // Filled by the host: the file, open for writing and empty.  On POSIX
    // systems a file descriptor; on Windows a HANDLE (CreateFileA with
    // GENERIC_WRITE) converted to an integer.  The engine owns it from here on,
    // writes the content through it and closes it before it hands the
    // child over (or reports it failed), so that the host finds a closed,
    // complete file.
    int64_t handle;
    // Filled by the host: the file's terminated path, which the child's
    // GetPath gives and which the engine opens again only when the host's
    // reply asks for it (ReplyCode::ChangedInPlace, or ReplaceWithFile
    // naming this file) to rebuild the container.
    char path[KOV_PATH_SIZE];
    // Set by the engine once the content is written, before ProcessChild:
    // the decoded content's size in bytes.  -1 until then.
    int64_t size;
};

// The host's side: two functions and their context.
struct KovWorkFileHost {
    uint32_t version;  // KOV_WORK_FILES_VERSION
    void* context;     // passed back to both functions as it is
    // Makes the work file of the child described by child and fills
    // file->handle and file->path.  S_OK: the engine decodes into it.  A
    // negative status: the file was not made (file's members are then
    // ignored); the child is reported to OnChildFailed with
    // ERR_EXTRACT_FAILED (its goOn decides whether the walk goes on), and
    // nothing is released.  S_OK with a handle that the engine cannot take
    // (-1 left as it was, or a value that is no open file): the file is
    // released at once, unwritten, and the child fails the same way.
    KovStatus(KOV_CDECL* CreateWorkFile)(void* context, const KovChildFacts* child,
                                          KovWorkFile* file);
    // The engine is done with a file that CreateWorkFile made; the handle is
    // closed, and the engine neither reads nor removes the file after this
    // call: keeping or removing it is the host's.  Called once for every
    // file made: at once when decoding fails (written is then 0: the file
    // is incomplete and should go), after ProcessChild returns when the
    // engine does not need the file again, or when the container's rebuild
    // or the Process call that made it ends (written 1).  Every file is
    // released on the thread of, and before the return of, the Process
    // call that made it.
    void(KOV_CDECL* ReleaseWorkFile)(void* context, const KovWorkFile* file, int32_t written);
};

// Makes every later Process call of engine create its children's work files
// through host (it is copied: the host's structure need not outlive the
// call, its context and functions must).  A null host returns the engine
// to making work files itself.  S_OK; ERR_INVALID_ARG for a null engine, a
// version the engine does not know, or a null function.  Calls made while
// another thread is in Process on the same engine take effect from the
// next Process call on.  Only an engine made by KovNewMimeEngine of the
// same library may be passed.
extern "C" KovStatus KOV_CDECL KovSetWorkFileHost(IKovEngine* engine, const KovWorkFileHost* host);

typedef KovStatus(KOV_CDECL* KovSetWorkFileHostFn)(IKovEngine*, const KovWorkFileHost*);

// The export's name, the same on every platform (a C function: on 32-bit
// Windows the DLL exports it without the leading underscore or any
// decoration).
KOV_CONSTANT const char* const KOV_SET_WORK_FILE_HOST_SYMBOL = "KovSetWorkFileHost";

#endif  // MIMEENGINE_WORKFILES_H
