// The container item of our own test hosts and the log of the calls that
// the host objects saw.  Only the public header is used.
#pragma once

#include "mimeengine.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mimex::test {

// Everything the host objects saw, in order, one line per call.
class CallLog {
public:
    void Add(const std::string& line);
    std::vector<std::string> Lines() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A container item of the host.
class HostItem final : public IItemObject {
public:
    explicit HostItem(std::string path, std::string name = "", CallLog* log = nullptr);

    std::string name;
    std::string path;
    IItemInfo* parent = nullptr;
    int32_t charset = KOV_CHARSET_CP1252;
    uint32_t valueA = 0, valueB = 0, valueC = 0, typeCode = 0;
    int64_t rangeA = -1, rangeB = -1;
    char newName[KOV_PATH_SIZE] = {};
    char newType[KOV_TYPE_SIZE] = {};
    std::map<std::string, int32_t> properties;
    CallLog* log;
    // Charset indices outside the table that the engine passed to SetCharset.
    int badCharsets = 0;

    KovStatus GetName(char* out) override;
    KovStatus GetCharset(int32_t* out) override;
    KovStatus GetParent(IItemInfo** out) override;
    KovStatus GetDepth(int32_t* out) override;
    KovStatus GetPath(char* out) override;
    KovStatus GetValueA(uint32_t* out) override;
    KovStatus GetNesting(int32_t* hasParent, int32_t* depth) override;
    KovStatus GetValueB(uint32_t* out) override;
    KovStatus GetValueC(uint32_t* out) override;
    KovStatus GetProperty(const char* key, int32_t* out) override;
    KovStatus SetProperty(const char* key, int32_t value) override;
    KovStatus RemoveProperty(const char* key) override;
    KovStatus ConvertName(const char* source, char* destination, uint32_t length,
                          int32_t towardsAnsi) override;
    KovStatus GetNewNameBuffer(char** out) override;
    KovStatus SetNewName(const char* text, bool propagate) override;
    KovStatus GetNewTypeBuffer(char** out) override;
    KovStatus SetNewType(const char* text, bool propagate) override;
    KovStatus SetName(const char* text) override;
    KovStatus SetCharset(int32_t value) override;
    KovStatus SetParent(IItemInfo* value) override;
    KovStatus SetPath(const char* text) override;
    KovStatus SetValueA(uint32_t value) override;
    KovStatus SetValueB(uint32_t value) override;
    KovStatus SetValueC(uint32_t value) override;
    KovStatus SetTypeCode(uint32_t value) override;
    KovStatus SetRangeA(int64_t value) override;
    KovStatus SetRangeB(int64_t value) override;
    KovStatus GetTypeCode(uint32_t* out) override;
    KovStatus GetRangeA(int64_t* out) override;
    KovStatus GetRangeB(int64_t* out) override;
};

}  // namespace mimex::test
