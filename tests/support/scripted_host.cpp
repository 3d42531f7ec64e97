/*
 * Plays the host's side of an extraction: a sink and a child processor that log each call and
 * answer from a script, and a loader that takes the engine's entry points from the plug-in by
 * name. RunProcess hands the processor, the container and the sink to the engine, which calls back
 * into them while it works. A scripted child may be processed as a container in its turn, with the
 * same processor and sink, so the log, the script position and the recorded results are shared by
 * all nesting levels.
 */
#include "support/scripted_host.h"

#include <cerrno>

#include "support/temp_dir.h"

#include <cstdio>
#include <stdexcept>
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace mimex::test {

namespace {

std::string Hex(KovStatus status) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(status));
    return text;
}

std::string NameOf(IItemInfo* item) {
    if (item == nullptr) return "(null)";
    // Zeroed, so that a GetName that writes nothing yields an empty name.
    char name[KOV_PATH_SIZE] = {};
    item->GetName(name);
    return name;
}

}  // namespace

// ---------------------------------------------------------------------------
KovStatus RecordingSink::OnObjectBegin(IItemInfo* container, int32_t* proceed) {
    // Logged before the script may clear the flag, so the line shows the value the engine passed
    // in.
    log_.Add("OnObjectBegin " + NameOf(container) + " proceed=" + std::to_string(*proceed));
    if (script.clearObjectBegin) *proceed = 0;
    return script.objectBeginStatus;
}

KovStatus RecordingSink::OnChildFound(IItemInfo* container, const char* name, int32_t* proceed) {
    log_.Add("OnChildFound " + NameOf(container) + " " + name + " proceed=" +
             std::to_string(*proceed));
    if (script.clearChildFound) *proceed = 0;
    return script.childFoundStatus;
}

KovStatus RecordingSink::OnChildFailed(IItemInfo* container, KovStatus status, const char* name,
                                       int32_t* goOn) {
    // Taken before anything else, because building the log line allocates and may change errno.
    errnoAtChildFailed = errno;
    log_.Add("OnChildFailed " + NameOf(container) + " " + Hex(status) + " " + name +
             " goOn=" + std::to_string(*goOn));
    if (script.childFailedGoOn) *goOn = 1;
    return script.childFailedStatus;
}

KovStatus RecordingSink::CheckAbort() {
    ++checkAbortCalls_;
    log_.Add("CheckAbort");
    // The failure lasts: with failCheckAbortAt 3, calls 1 and 2 return S_OK, and the third and all
    // later ones return abortStatus.
    if (script.failCheckAbortAt != 0 && checkAbortCalls_ >= script.failCheckAbortAt)
        return script.abortStatus;
    return S_OK;
}

// ---------------------------------------------------------------------------
KovStatus ScriptedProcessor::ProcessChild(IItem* child, IExtractionSink* sink, uint16_t* reply,
                                          char* path) {
    SeenChild seenChild;
    char text[KOV_PATH_SIZE] = {};
    child->GetName(text);
    seenChild.name = text;
    child->GetPath(text);
    seenChild.path = text;
    // Read before the scripted action runs, so the record shows the child as the engine handed it
    // over, whatever the action does to the file or the item afterwards.
    seenChild.content = FileExists(seenChild.path) ? ReadFile(seenChild.path) : "(missing)";
    child->GetCharset(&seenChild.charset);
    child->GetValueA(&seenChild.valueA);
    child->GetValueB(&seenChild.valueB);
    child->GetValueC(&seenChild.valueC);
    child->GetDepth(&seenChild.depth);
    seen.push_back(seenChild);
    log_.Add("ProcessChild " + seenChild.name);

    // A copy of the entry; a child beyond the end of the script gets the default action, reply 0
    // with S_OK.
    ChildAction action = next_ < script.size() ? script[next_] : ChildAction{};
    // Advanced before any nested run, which enters this method again and takes the entries that
    // follow. If child 0 is nested and holds two children, they use entries 1 and 2, and the next
    // outer child uses entry 3.
    ++next_;
    if (action.before) action.before(child);
    if (!action.newName.empty()) child->SetNewName(action.newName.c_str(), true);
    if (!action.newType.empty()) child->SetNewType(action.newType.c_str(), true);
    *reply = action.reply;
    // Stays empty unless one of the branches below names a file.
    path[0] = '\0';
    if (action.nestedEngine != nullptr) {
        // The child is a container in its turn; the engine is re-entered.
        auto* item = static_cast<IItemObject*>(child);
        // The cast above checks nothing at run time, so a nested engine may be scripted only for
        // children that really are IItemObject.
        ProcessResult inner;
        inner.status = action.nestedEngine->Process(this, item, sink, &inner.reply,
                                                    inner.rebuiltPath, &inner.recognised,
                                                    &inner.declined);
        // Added once the inner run has returned, so with deeper nesting the innermost result comes
        // first.
        nestedStatus.push_back(inner.status);
        nestedReply.push_back(inner.reply);
        // The script's reply decides here, not the one the inner run gave; that one is only
        // recorded.
        if (action.reply == static_cast<uint16_t>(ReplyCode::ReplaceWithFile)) {
            std::snprintf(path, KOV_PATH_SIZE, "%s", inner.rebuiltPath);
            handedFiles.push_back(path);
        }
    } else if (action.reply == static_cast<uint16_t>(ReplyCode::ReplaceWithFile) &&
               action.nameOwnFile) {
        // The file is the child's own and not one made here, so it is not listed in handedFiles.
        std::snprintf(path, KOV_PATH_SIZE, "%s", seenChild.path.c_str());
    } else if (action.reply == static_cast<uint16_t>(ReplyCode::ReplaceWithFile)) {
        // The counter gives each replacement a name of its own; two processors that share a host
        // directory would both start at replacement-0.
        std::string file = hostDir_ + kSeparator + "replacement-" + std::to_string(fileCounter_++);
        WriteFile(file, action.replacement);
        std::snprintf(path, KOV_PATH_SIZE, "%s", file.c_str());
        handedFiles.push_back(file);
    }
    return action.status;
}

// ---------------------------------------------------------------------------
#ifdef _WIN32
EngineLibrary::EngineLibrary() {
    HMODULE module = ::LoadLibraryA(MIMEX_ENGINE_PATH);
    if (module == nullptr) throw std::runtime_error("LoadLibraryA failed");
    handle_ = module;
    // The step through void* keeps compilers from warning about a cast between unlike function
    // pointer types.
    create_ = reinterpret_cast<KovNewMimeEngineFn>(
        reinterpret_cast<void*>(::GetProcAddress(module, KOV_NEW_ENGINE_SYMBOL)));
    destroy_ = reinterpret_cast<KovDeleteMimeEngineFn>(
        reinterpret_cast<void*>(::GetProcAddress(module, KOV_DELETE_ENGINE_SYMBOL)));
    setWorkFileHost_ = reinterpret_cast<KovSetWorkFileHostFn>(
        reinterpret_cast<void*>(::GetProcAddress(module, KOV_SET_WORK_FILE_HOST_SYMBOL)));
    if (create_ == nullptr || destroy_ == nullptr || setWorkFileHost_ == nullptr)
        throw std::runtime_error("export not found");
}

// Engines must be destroyed before this runs, since their code is unmapped with the library.
EngineLibrary::~EngineLibrary() {
    if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}
#else
EngineLibrary::EngineLibrary() {
    // RTLD_NOW makes an unresolved symbol fail here rather than at some later call; RTLD_LOCAL
    // keeps the plug-in's symbols from serving libraries loaded after it.
    handle_ = ::dlopen(MIMEX_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
    create_ = reinterpret_cast<KovNewMimeEngineFn>(::dlsym(handle_, KOV_NEW_ENGINE_SYMBOL));
    destroy_ = reinterpret_cast<KovDeleteMimeEngineFn>(::dlsym(handle_, KOV_DELETE_ENGINE_SYMBOL));
    setWorkFileHost_ =
        reinterpret_cast<KovSetWorkFileHostFn>(::dlsym(handle_, KOV_SET_WORK_FILE_HOST_SYMBOL));
    if (create_ == nullptr || destroy_ == nullptr || setWorkFileHost_ == nullptr)
        throw std::runtime_error("export not found");
}

EngineLibrary::~EngineLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}
#endif

IKovEngine* EngineLibrary::Create() {
    IKovEngine* engine = nullptr;
    // Anything but S_OK throws, other success codes included, so a caller needs no check of its
    // own.
    if (create_(&engine) != S_OK) throw std::runtime_error("KovNewMimeEngine failed");
    return engine;
}

// Goes back through the plug-in's own export, so that the side that made the engine also frees it.
void EngineLibrary::Destroy(IKovEngine* engine) { destroy_(engine); }

KovStatus EngineLibrary::SetWorkFileHost(IKovEngine* engine, const KovWorkFileHost* host) {
    return setWorkFileHost_(engine, host);
}

ProcessResult RunProcess(IKovEngine* engine, IChildProcessor& processor, HostItem& container,
                         IExtractionSink& sink) {
    // Starts from values such as reply 0xFFFF, path "unset" and flags of -1, so a test can tell a
    // cell the engine wrote from one it left alone.
    ProcessResult result;
    result.status = engine->Process(&processor, &container, &sink, &result.reply,
                                    result.rebuiltPath, &result.recognised, &result.declined);
    return result;
}

}  // namespace mimex::test
