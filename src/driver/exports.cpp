// The library's two exports.  Everything else in the plug-in is local (see
// cmake/mimeengine.map); these two are visible by their decorated names.
#include "driver/mime_engine.h"

#include <new>

#define MIMEX_EXPORT __attribute__((visibility("default")))

MIMEX_EXPORT KovStatus KovNewMimeEngine(IKovEngine** engine) {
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

MIMEX_EXPORT KovStatus KovDeleteMimeEngine(IKovEngine* engine) {
    delete engine;
    return S_OK;
}
