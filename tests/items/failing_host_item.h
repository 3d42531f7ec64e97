// A host's container item for the item tests: it keeps its attributes in a
// ChildItem and can be told to fail some calls the way a host item might.
#pragma once

#include "items/child_item.h"

namespace mimex::test {

// Forwards to inner_ except where a flag tells it to refuse. The flags act on calls made to this
// object, such as a child walking up through it. GetDepth and GetNesting run inside inner_, which
// does not come back through these overrides, so failGetParent and failGetValueA do not change the
// host's own answers there.
class FailingHostItem final : public IItemObject {
public:
    // GetParent answers E_FAIL without writing its out-pointer.
    bool failGetParent = false;
    // GetValueA answers E_FAIL without writing its out-pointer.
    bool failGetValueA = false;
    // When not S_OK, SetNewName and SetNewType answer this and change nothing.
    KovStatus refuseNewValues = S_OK;
    // Counts calls to SetNewName, refused ones included, so a test can tell "called and refused"
    // from "not called".
    int setNewNameCalls = 0;

    // Gives the base pointer that SetParent takes. Children must be linked to this and not to
    // inner_, or they would bypass the flags.
    IItemInfo* Info() { return this; }

    KovStatus GetName(char* name) override { return inner_.GetName(name); }
    KovStatus GetCharset(int32_t* charset) override { return inner_.GetCharset(charset); }
    // On failure the caller's pointer keeps its old content, so a caller has to go by the status
    // and not by the pointer.
    KovStatus GetParent(IItemInfo** parent) override {
        if (failGetParent) return E_FAIL;
        return inner_.GetParent(parent);
    }
    KovStatus GetDepth(int32_t* depth) override { return inner_.GetDepth(depth); }
    KovStatus GetPath(char* path) override { return inner_.GetPath(path); }
    KovStatus GetValueA(uint32_t* value) override {
        if (failGetValueA) return E_FAIL;
        return inner_.GetValueA(value);
    }
    KovStatus GetNesting(int32_t* hasParent, int32_t* depth) override {
        return inner_.GetNesting(hasParent, depth);
    }
    KovStatus GetValueB(uint32_t* value) override { return inner_.GetValueB(value); }
    KovStatus GetValueC(uint32_t* value) override { return inner_.GetValueC(value); }
    KovStatus GetProperty(const char* name, int32_t* value) override {
        return inner_.GetProperty(name, value);
    }
    KovStatus SetProperty(const char* name, int32_t value) override {
        return inner_.SetProperty(name, value);
    }
    KovStatus RemoveProperty(const char* name) override { return inner_.RemoveProperty(name); }
    KovStatus ConvertName(const char* source, char* destination, uint32_t length,
                          int32_t towardsAnsi) override {
        return inner_.ConvertName(source, destination, length, towardsAnsi);
    }
    // The buffer belongs to inner_ and is valid as long as this object lives. Writing through it
    // is not stopped by refuseNewValues.
    KovStatus GetNewNameBuffer(char** buffer) override { return inner_.GetNewNameBuffer(buffer); }
    // Counts first, then refuses. If not refused, propagate is passed on, and inner_ applies it to
    // the parent that was set on this host.
    KovStatus SetNewName(const char* name, bool propagate) override {
        ++setNewNameCalls;
        if (refuseNewValues != S_OK) return refuseNewValues;
        return inner_.SetNewName(name, propagate);
    }
    KovStatus GetNewTypeBuffer(char** buffer) override { return inner_.GetNewTypeBuffer(buffer); }
    KovStatus SetNewType(const char* type, bool propagate) override {
        if (refuseNewValues != S_OK) return refuseNewValues;
        return inner_.SetNewType(type, propagate);
    }

    KovStatus SetName(const char* name) override { return inner_.SetName(name); }
    KovStatus SetCharset(int32_t charset) override { return inner_.SetCharset(charset); }
    // The link is stored in inner_ even while failGetParent is set; the flag hides it from callers
    // of GetParent but does not remove it.
    KovStatus SetParent(IItemInfo* parent) override { return inner_.SetParent(parent); }
    KovStatus SetPath(const char* path) override { return inner_.SetPath(path); }
    // Stores the value even while failGetValueA is set, so a test can hide a zero behind a failing
    // getter.
    KovStatus SetValueA(uint32_t value) override { return inner_.SetValueA(value); }
    KovStatus SetValueB(uint32_t value) override { return inner_.SetValueB(value); }
    KovStatus SetValueC(uint32_t value) override { return inner_.SetValueC(value); }
    KovStatus SetTypeCode(uint32_t typeCode) override { return inner_.SetTypeCode(typeCode); }
    KovStatus SetRangeA(int64_t value) override { return inner_.SetRangeA(value); }
    KovStatus SetRangeB(int64_t value) override { return inner_.SetRangeB(value); }

    KovStatus GetTypeCode(uint32_t* typeCode) override { return inner_.GetTypeCode(typeCode); }
    KovStatus GetRangeA(int64_t* value) override { return inner_.GetRangeA(value); }
    KovStatus GetRangeB(int64_t* value) override { return inner_.GetRangeB(value); }

private:
    ChildItem inner_;
};

}  // namespace mimex::test
