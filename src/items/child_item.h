// The engine's item object for an extracted child: its attributes, its
// property list and the name conversion between the OEM and ANSI pages.  A
// child can be handed to any processor that takes containers, so every
// operation of both item interfaces is implemented.
#pragma once

#include "items/property_list.h"
#include "mimeengine.h"

#include <cstdint>

namespace mimex {

class ChildItem final : public IItemObject {
public:
    ChildItem();
    ~ChildItem();
    ChildItem(const ChildItem&) = delete;
    ChildItem& operator=(const ChildItem&) = delete;

    // Operations 0 to 16, one implementation for both interfaces.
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

    // IItem 17 to 26.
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

    // IItemInfo 17 to 19.
    KovStatus GetTypeCode(uint32_t* typeCode) override;
    KovStatus GetRangeA(int64_t* value) override;
    KovStatus GetRangeB(int64_t* value) override;

    // The property list as it stands, for reading.
    const PropertyList& Properties() const { return properties_; }

private:
    static constexpr int64_t kUnset = -1;

    char name_[KOV_PATH_SIZE];
    char path_[KOV_PATH_SIZE];
    char newName_[KOV_PATH_SIZE];
    char newType_[KOV_TYPE_SIZE];
    IItemInfo* parent_ = nullptr;  // not owned
    int32_t charset_ = KOV_CHARSET_CP1252;
    uint32_t valueA_ = 0;
    uint32_t valueB_ = 0;
    uint32_t valueC_ = 0;
    uint32_t typeCode_ = 0;
    int64_t rangeA_ = kUnset;
    int64_t rangeB_ = kUnset;
    PropertyList properties_;
};

}  // namespace mimex
