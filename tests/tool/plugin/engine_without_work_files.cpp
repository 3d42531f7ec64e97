// An engine plug-in of before the work-file extension: the two factories,
// passed on to the real plug-in, and no KovSetWorkFileHost.  mimex must use
// it exactly as it used every engine before the extension.
#include "mimeengine.h"

#include <dlfcn.h>

namespace {

void* RealEngine() {
    static void* const handle = ::dlopen(MIMEX_REAL_ENGINE, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <typename Function>
Function Real(const char* name) {
    void* handle = RealEngine();
    return handle ? reinterpret_cast<Function>(::dlsym(handle, name)) : nullptr;
}

}  // namespace

__attribute__((visibility("default"))) KovStatus KOV_CDECL KovNewMimeEngine(IKovEngine** engine) {
    static const auto create = Real<KovNewMimeEngineFn>(KOV_NEW_ENGINE_SYMBOL);
    return create ? create(engine) : ERR_INVALID_ARG;
}

__attribute__((visibility("default"))) KovStatus KOV_CDECL KovDeleteMimeEngine(IKovEngine* engine) {
    static const auto destroy = Real<KovDeleteMimeEngineFn>(KOV_DELETE_ENGINE_SYMBOL);
    return destroy ? destroy(engine) : ERR_INVALID_ARG;
}
