/*
 * Keeps the properties of one item in plain fields, which a test can set beforehand and inspect
 * after the plug-in has called the methods. Getters write through a pointer and answer
 * ERR_INVALID_ARG when it is null; setters store what they are given. Items are linked through
 * parent, which GetDepth and GetNesting follow upwards. Where a log is set, SetCharset and
 * SetTypeCode also add a line to it, so a test can check the order of these calls.
 */
#include "support/host_item.h"

#include <cstdio>
#include <cstring>

namespace mimex::test {

namespace {

// The buffer must have room for KOV_PATH_SIZE bytes, for names as well as paths. Longer text is
// cut to fit with its terminating zero, and the result is still S_OK.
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

// Returns a copy made under the lock, so the caller can go through it while other threads add
// lines.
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
// Counts the parents above the item: 0 for a top item, 2 for an item inside a container inside
// another. The chain must not loop back on itself.
KovStatus HostItem::GetDepth(int32_t* out) {
    if (out == nullptr) return ERR_INVALID_ARG;
    int32_t depth = 0;
    IItemInfo* up = parent;
    while (up != nullptr) {
        ++depth;
        // Preset to null, so a GetParent that fails without writing ends the walk.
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
// The depth is that of the parent, not of the item: an item two levels down reports 1. A top item
// and one directly below it both report 0, and hasParent tells them apart.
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
// An unknown key gives 0 together with ERR_NOT_FOUND, so the status is what separates it from a
// stored 0.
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
// Hands out the item's own buffer, so what the caller writes there changes newName directly,
// without SetNewName.
KovStatus HostItem::GetNewNameBuffer(char** out) {
    if (out == nullptr) return ERR_INVALID_ARG;
    *out = newName;
    return S_OK;
}
// Null clears the name, and text too long for the buffer is cut.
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
// A value outside 0 to KOV_CHARSET_COUNT - 1 is counted but still stored and accepted, so the run
// goes on and the test can check the count afterwards.
KovStatus HostItem::SetCharset(int32_t value) {
    if (log) log->Add("container.SetCharset " + std::to_string(value));
    if (value < 0 || value >= KOV_CHARSET_COUNT) ++badCharsets;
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
// -1 marks a range that was not set. It is written to out all the same, with ERR_VALUE_NOT_SET as
// the result.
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

}  // namespace mimex::test
