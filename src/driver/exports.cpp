// The library's exports: the two factories, visible by their decorated
// names, and the C function of the work-file extension.  Everything else in
// the plug-in is local (see cmake/mimeengine.map, and
// cmake/win32/mimeengine.def for the DLL).
#include "driver/mime_engine.h"
#include "mimeengine_workfiles.h"
#include "platform/export.h"

#include <new>

MIMEX_EXPORT KovStatus KOV_CDECL KovNewMimeEngine(IKovEngine** engine) {
    if (engine == nullptr) return ERR_INVALID_ARG;
    // No exception may cross into the host.
    mimex::MimeEngine* created = nullptr;
    try {
        created = new (std::nothrow) mimex::MimeEngine;
    } catch (...) {
        created = nullptr;
    }
    *engine = created;
    return created != nullptr ? S_OK : ERR_OUT_OF_MEMORY;
}

MIMEX_EXPORT KovStatus KOV_CDECL KovDeleteMimeEngine(IKovEngine* engine) {
    // Every engine comes from KovNewMimeEngine.
    delete static_cast<mimex::MimeEngine*>(engine);
    return S_OK;
}

extern "C" MIMEX_EXPORT KovStatus KOV_CDECL KovSetWorkFileHost(IKovEngine* engine,
                                                              const KovWorkFileHost* host) {
    if (engine == nullptr) return ERR_INVALID_ARG;
    return static_cast<mimex::MimeEngine*>(engine)->SetWorkFileHost(host);
}
