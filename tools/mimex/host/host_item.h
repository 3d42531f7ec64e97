// The tool's own container item: every file that it hands to the engine's
// Process, the mail files named on the command line and the attached mails
// it processes in their turn.
#pragma once

#include "mimeengine.h"

#include <string>
#include <utility>
#include <vector>

namespace mimex::tool {

// What the engine tells of a child it hands over: its name, the path of its
// work file and the charset of the name.
struct ChildFacts {
    char name[KOV_PATH_SIZE] = {};
    char path[KOV_PATH_SIZE] = {};
    int32_t charset = 0;

    explicit ChildFacts(IItem* child) {
        child->GetName(name);
        child->GetPath(path);
        child->GetCharset(&charset);
    }
};

class HostItem final : public IItemObject {
public:
    HostItem() = default;
    ~HostItem() = default;
    HostItem(const HostItem&) = delete;
    HostItem& operator=(const HostItem&) = delete;

    IItemInfo* Info() { return static_cast<IItemInfo*>(this); }
    uint32_t typeCode() const { return typeCode_; }

    // Common operations (both interfaces).
    KovStatus GetName(char* name) override;
    KovStatus GetCharset(int32_t* charset) override;
    KovStatus GetParent(IItemInfo** parent) override;
    KovStatus GetDepth(int32_t* depth) override;
    KovStatus GetPath(char* path) override;
    KovStatus GetValueA(uint32_t* value) override;
    KovStatus GetNesting(int32_t* hasParent, int32_t* depth) override;
    KovStatus GetValueB(uint32_t* value) override;
    KovStatus GetValueC(uint32_t* value) override;
    KovStatus GetProperty(const char* name, int32_t* value) override;
    KovStatus SetProperty(const char* name, int32_t value) override;
    KovStatus RemoveProperty(const char* name) override;
    KovStatus ConvertName(const char* source, char* destination, uint32_t length,
                          int32_t towardsAnsi) override;
    KovStatus GetNewNameBuffer(char** buffer) override;
    KovStatus SetNewName(const char* name, bool propagate) override;
    KovStatus GetNewTypeBuffer(char** buffer) override;
    KovStatus SetNewType(const char* type, bool propagate) override;

    // IItem setters.
    KovStatus SetName(const char* name) override;
    KovStatus SetCharset(int32_t charset) override;
    KovStatus SetParent(IItemInfo* parent) override;
    KovStatus SetPath(const char* path) override;
    KovStatus SetValueA(uint32_t value) override;
    KovStatus SetValueB(uint32_t value) override;
    KovStatus SetValueC(uint32_t value) override;
    KovStatus SetTypeCode(uint32_t typeCode) override;
    KovStatus SetRangeA(int64_t value) override;
    KovStatus SetRangeB(int64_t value) override;

    // IItemInfo getters.
    KovStatus GetTypeCode(uint32_t* typeCode) override;
    KovStatus GetRangeA(int64_t* value) override;
    KovStatus GetRangeB(int64_t* value) override;

private:
    char name_[KOV_PATH_SIZE] = {};
    char path_[KOV_PATH_SIZE] = {};
    char newName_[KOV_PATH_SIZE] = {};
    char newType_[KOV_TYPE_SIZE] = {};
    IItemInfo* parent_ = nullptr;
    int32_t charset_ = KOV_CHARSET_CP1252;
    uint32_t valueA_ = 0;
    uint32_t valueB_ = 0;
    uint32_t valueC_ = 0;
    uint32_t typeCode_ = 0;
    int64_t rangeA_ = -1;
    int64_t rangeB_ = -1;
    std::vector<std::pair<std::string, int32_t>> properties_;
};

}  // namespace mimex::tool
