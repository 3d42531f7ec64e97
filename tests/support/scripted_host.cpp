#include "support/scripted_host.h"

#include "support/temp_dir.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <stdexcept>
#include <strings.h>

namespace mimex::test {

namespace {

std::string Hex(KovStatus status) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(status));
    return text;
}

std::string NameOf(IItemInfo* item) {
    if (item == nullptr) return "(null)";
    char name[KOV_PATH_SIZE] = {};
    item->GetName(name);
    return name;
}

KovStatus CopyOut(char* out, const std::string& text) {
    if (out == nullptr) return ERR_INVALID_ARG;
    std::snprintf(out, KOV_PATH_SIZE, "%s", text.c_str());
    return S_OK;
}

}  // namespace

void CallLog::Add(const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.push_back(line);
}

std::vector<std::string> CallLog::Lines() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
}

void CallLog::Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.clear();
}

// ---------------------------------------------------------------------------
HostItem::HostItem(std::string p, std::string n, CallLog* l)
    : name(n.empty() ? p.substr(p.find_last_of('/') + 1) : std::move(n)), path(std::move(p)), log(l) {}

KovStatus HostItem::GetName(char* out) { return CopyOut(out, name); }
KovStatus HostItem::GetCharset(int32_t* out) {
    if (out == nullptr) return ERR_INVALID_ARG;
    *out = charset;
    return S_OK;
}
KovStatus HostItem::GetParent(IItemInfo** out) {
    if (out == nullptr) return ERR_INVALID_ARG;
    *out = parent;
    return S_OK;
}
KovStatus HostItem::GetDepth(int32_t* out) {
    if (out == nullptr) return ERR_INVALID_ARG;
    int32_t depth = 0;
    IItemInfo* up = parent;
    while (up != nullptr) {
        ++depth;
        IItemInfo* next = nullptr;
        up->GetParent(&next);
        up = next;
    }
    *out = depth;
    return S_OK;
}
KovStatus HostItem::GetPath(char* out) { return CopyOut(out, path); }
KovStatus HostItem::GetValueA(uint32_t* out) {
    if (out == nullptr) return ERR_INVALID_ARG;
    *out = valueA;
    return S_OK;
}
KovStatus HostItem::GetNesting(int32_t* hasParent, int32_t* depth) {
    if (hasParent == nullptr || depth == nullptr) return ERR_INVALID_ARG;
    *hasParent = parent != nullptr ? 1 : 0;
    *depth = 0;
    if (parent != nullptr) parent->GetDepth(depth);
    return S_OK;
}
KovStatus HostItem::GetValueB(uint32_t* out) {
    if (out == nullptr) return ERR_INVALID_ARG;
    *out = valueB;
    return S_OK;
}
KovStatus HostItem::GetValueC(uint32_t* out) {
    if (out == nullptr) return ERR_INVALID_ARG;
    *out = valueC;
    return S_OK;
}
KovStatus HostItem::GetProperty(const char* key, int32_t* out) {
    if (key == nullptr || out == nullptr) return ERR_INVALID_ARG;
    auto found = properties.find(key);
    *out = found == properties.end() ? 0 : found->second;
    return found == properties.end() ? ERR_NOT_FOUND : S_OK;
}
KovStatus HostItem::SetProperty(const char* key, int32_t value) {
    if (key == nullptr) return ERR_INVALID_ARG;
    properties[key] = value;
    return S_OK;
}
KovStatus HostItem::RemoveProperty(const char* key) {
    if (key == nullptr) return ERR_INVALID_ARG;
    properties.erase(key);
    return S_OK;
}
KovStatus HostItem::ConvertName(const char* source, char* destination, uint32_t, int32_t) {
    if (source == nullptr || destination == nullptr) return ERR_INVALID_ARG;
    std::strcpy(destination, source);
    return S_OK;
}
KovStatus HostItem::GetNewNameBuffer(char** out) {
    if (out == nullptr) return ERR_INVALID_ARG;
    *out = newName;
    return S_OK;
}
KovStatus HostItem::SetNewName(const char* text, bool) {
    std::snprintf(newName, sizeof newName, "%s", text ? text : "");
    return S_OK;
}
KovStatus HostItem::GetNewTypeBuffer(char** out) {
    if (out == nullptr) return ERR_INVALID_ARG;
    *out = newType;
    return S_OK;
}
KovStatus HostItem::SetNewType(const char* text, bool) {
    std::snprintf(newType, sizeof newType, "%s", text ? text : "");
    return S_OK;
}
KovStatus HostItem::SetName(const char* text) {
    if (text == nullptr) return ERR_INVALID_ARG;
    name = text;
    return S_OK;
}
KovStatus HostItem::SetCharset(int32_t value) {
    if (log) log->Add("container.SetCharset " + std::to_string(value));
    charset = value;
    return S_OK;
}
KovStatus HostItem::SetParent(IItemInfo* value) {
    parent = value;
    return S_OK;
}
KovStatus HostItem::SetPath(const char* text) {
    if (text == nullptr) return ERR_INVALID_ARG;
    path = text;
    return S_OK;
}
KovStatus HostItem::SetValueA(uint32_t value) {
    valueA = value;
    return S_OK;
}
KovStatus HostItem::SetValueB(uint32_t value) {
    valueB = value;
    return S_OK;
}
KovStatus HostItem::SetValueC(uint32_t value) {
    valueC = value;
    return S_OK;
}
KovStatus HostItem::SetTypeCode(uint32_t value) {
    if (log) log->Add("container.SetTypeCode " + std::to_string(value));
    typeCode = value;
    return S_OK;
}
KovStatus HostItem::SetRangeA(int64_t value) {
    rangeA = value;
    return S_OK;
}
KovStatus HostItem::SetRangeB(int64_t value) {
    rangeB = value;
    return S_OK;
}
KovStatus HostItem::GetTypeCode(uint32_t* out) {
    if (out == nullptr) return ERR_INVALID_ARG;
    *out = typeCode;
    return S_OK;
}
KovStatus HostItem::GetRangeA(int64_t* out) {
    if (out == nullptr) return ERR_INVALID_ARG;
    *out = rangeA;
    return rangeA == -1 ? ERR_VALUE_NOT_SET : S_OK;
}
KovStatus HostItem::GetRangeB(int64_t* out) {
    if (out == nullptr) return ERR_INVALID_ARG;
    *out = rangeB;
    return rangeB == -1 ? ERR_VALUE_NOT_SET : S_OK;
}

// ---------------------------------------------------------------------------
KovStatus RecordingSink::OnObjectBegin(IItemInfo* container, int32_t* proceed) {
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
    log_.Add("OnChildFailed " + NameOf(container) + " " + Hex(status) + " " + name +
             " goOn=" + std::to_string(*goOn));
    if (script.childFailedGoOn) *goOn = 1;
    return script.childFailedStatus;
}

KovStatus RecordingSink::CheckAbort() {
    ++checkAbortCalls_;
    log_.Add("CheckAbort");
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
    seenChild.content = FileExists(seenChild.path) ? ReadFile(seenChild.path) : "(missing)";
    child->GetCharset(&seenChild.charset);
    child->GetValueA(&seenChild.valueA);
    child->GetValueB(&seenChild.valueB);
    child->GetValueC(&seenChild.valueC);
    child->GetDepth(&seenChild.depth);
    seen.push_back(seenChild);
    log_.Add("ProcessChild " + seenChild.name);

    ChildAction action = next_ < script.size() ? script[next_] : ChildAction{};
    ++next_;
    if (action.before) action.before(child);
    if (!action.newName.empty()) child->SetNewName(action.newName.c_str(), true);
    if (!action.newType.empty()) child->SetNewType(action.newType.c_str(), true);
    *reply = action.reply;
    path[0] = '\0';
    if (action.nestedEngine != nullptr) {
        // The child is a container in its turn; the engine is re-entered.
        auto* item = static_cast<IItemObject*>(child);
        ProcessResult inner;
        inner.status = action.nestedEngine->Process(this, item, sink, &inner.reply,
                                                    inner.rebuiltPath, &inner.recognised,
                                                    &inner.declined);
        nestedStatus.push_back(inner.status);
        nestedReply.push_back(inner.reply);
        if (action.reply == static_cast<uint16_t>(ReplyCode::ReplaceWithFile)) {
            std::snprintf(path, KOV_PATH_SIZE, "%s", inner.rebuiltPath);
            handedFiles.push_back(path);
        }
    } else if (action.reply == static_cast<uint16_t>(ReplyCode::ReplaceWithFile)) {
        std::string file = hostDir_ + "/replacement-" + std::to_string(fileCounter_++);
        WriteFile(file, action.replacement);
        std::snprintf(path, KOV_PATH_SIZE, "%s", file.c_str());
        handedFiles.push_back(file);
    }
    return action.status;
}

// ---------------------------------------------------------------------------
EngineLibrary::EngineLibrary() {
    handle_ = ::dlopen(MIMEX_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
    create_ = reinterpret_cast<KovNewMimeEngineFn>(::dlsym(handle_, KOV_NEW_ENGINE_SYMBOL));
    destroy_ = reinterpret_cast<KovDeleteMimeEngineFn>(::dlsym(handle_, KOV_DELETE_ENGINE_SYMBOL));
    if (create_ == nullptr || destroy_ == nullptr) throw std::runtime_error("factory not found");
}

EngineLibrary::~EngineLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

IKovEngine* EngineLibrary::Create() {
    IKovEngine* engine = nullptr;
    if (create_(&engine) != S_OK) throw std::runtime_error("KovNewMimeEngine failed");
    return engine;
}

void EngineLibrary::Destroy(IKovEngine* engine) { destroy_(engine); }

ProcessResult RunProcess(IKovEngine* engine, IChildProcessor& processor, HostItem& container,
                         IExtractionSink& sink) {
    ProcessResult result;
    result.status = engine->Process(&processor, &container, &sink, &result.reply,
                                    result.rebuiltPath, &result.recognised, &result.declined);
    return result;
}

}  // namespace mimex::test
