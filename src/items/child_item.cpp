#include "items/child_item.h"

#include "platform/platform.h"

#include <cstring>

namespace mimex {

namespace {

constexpr int32_t kHighestCharset = KOV_CHARSET_COUNT - 1;

// Copies text into a field of `size` bytes; false, and nothing written, when
// it does not fit with its terminator.
bool CopyIfFits(char* field, size_t size, const char* text) {
    size_t length = strnlen(text, size);
    if (length >= size) return false;
    std::memmove(field, text, length + 1);  // text may be the field itself
    return true;
}

bool FitsField(const char* text, size_t size) { return strnlen(text, size) < size; }

}  // namespace

ChildItem::ChildItem() {
    name_[0] = '\0';
    path_[0] = '\0';
    newName_[0] = '\0';
    newType_[0] = '\0';
}

ChildItem::~ChildItem() = default;

KovStatus ChildItem::GetName(char* name) {
    if (name == nullptr) return ERR_INVALID_ARG;
    std::memcpy(name, name_, std::strlen(name_) + 1);
    return S_OK;
}

KovStatus ChildItem::GetCharset(int32_t* charset) {
    if (charset == nullptr) return ERR_INVALID_ARG;
    *charset = charset_;
    return S_OK;
}

KovStatus ChildItem::GetParent(IItemInfo** parent) {
    if (parent == nullptr) return ERR_INVALID_ARG;
    *parent = parent_;
    return S_OK;
}

KovStatus ChildItem::GetDepth(int32_t* depth) {
    if (depth == nullptr) return ERR_INVALID_ARG;
    int32_t count = 0;
    // Each ancestor answers for its own parent; one that fails to answer
    // ends the chain.
    IItemInfo* ancestor = nullptr;
    GetParent(&ancestor);
    while (ancestor != nullptr) {
        ++count;
        IItemInfo* next = nullptr;
        ancestor->GetParent(&next);
        ancestor = next;
    }
    *depth = count;
    return S_OK;
}

KovStatus ChildItem::GetPath(char* path) {
    if (path == nullptr) return ERR_INVALID_ARG;
    std::memcpy(path, path_, std::strlen(path_) + 1);
    return S_OK;
}

KovStatus ChildItem::GetValueA(uint32_t* value) {
    if (value == nullptr) return ERR_INVALID_ARG;
    *value = valueA_;
    return S_OK;
}

KovStatus ChildItem::GetNesting(int32_t* hasParent, int32_t* depth) {
    if (hasParent == nullptr || depth == nullptr) return ERR_INVALID_ARG;

    // The topmost ancestor whose valueA is 0.  An ancestor that does not
    // deliver a value counts as nonzero.
    IItemInfo* topmostZero = nullptr;
    IItemInfo* ancestor = nullptr;
    GetParent(&ancestor);
    while (ancestor != nullptr) {
        uint32_t value = 1;
        ancestor->GetValueA(&value);
        if (value == 0) topmostZero = ancestor;
        IItemInfo* next = nullptr;
        ancestor->GetParent(&next);
        ancestor = next;
    }

    IItemInfo* parent = nullptr;
    if (topmostZero != nullptr)
        topmostZero->GetParent(&parent);
    else
        GetParent(&parent);

    if (parent == nullptr) {
        *hasParent = 0;
        *depth = 0;
        return S_OK;
    }
    *hasParent = 1;
    *depth = 0;
    parent->GetDepth(depth);
    return S_OK;
}

KovStatus ChildItem::GetValueB(uint32_t* value) {
    if (value == nullptr) return ERR_INVALID_ARG;
    *value = valueB_;
    return S_OK;
}

KovStatus ChildItem::GetValueC(uint32_t* value) {
    if (value == nullptr) return ERR_INVALID_ARG;
    *value = valueC_;
    return S_OK;
}

KovStatus ChildItem::GetProperty(const char* name, int32_t* value) {
    if (name == nullptr || value == nullptr) return ERR_INVALID_ARG;
    const ItemProperty* property = properties_.Find(name);
    if (property == nullptr) {
        *value = 0;
        return ERR_NOT_FOUND;
    }
    *value = property->value;
    return S_OK;
}

KovStatus ChildItem::SetProperty(const char* name, int32_t value) {
    if (name == nullptr) return ERR_INVALID_ARG;
    // Setting a name again moves it to the end with the new spelling; if
    // the new entry cannot be stored, the old one stays removed.
    RemoveProperty(name);
    return properties_.Append(name, value) ? S_OK : ERR_OUT_OF_MEMORY;
}

KovStatus ChildItem::RemoveProperty(const char* name) {
    if (name == nullptr) return ERR_INVALID_ARG;
    properties_.Remove(name);
    return S_OK;
}

KovStatus ChildItem::ConvertName(const char* source, char* destination, uint32_t length,
                                 int32_t towardsAnsi) {
    if (source == nullptr || destination == nullptr) return ERR_INVALID_ARG;
    int32_t charset = KOV_CHARSET_CP1252;
    GetCharset(&charset);

    // A name in the OEM page is converted up to ANSI; a name in any page but
    // OEM or plain ASCII is converted down to OEM.  Otherwise the text is
    // already in the wanted page.
    bool convert = towardsAnsi != 0
                       ? charset == KOV_CHARSET_CP850
                       : charset != KOV_CHARSET_US_ASCII && charset != KOV_CHARSET_CP850;
    if (convert) {
        if (towardsAnsi != 0)
            platform::OemToAnsi(source, destination, length);
        else
            platform::AnsiToOem(source, destination, length);
    } else {
        std::memmove(destination, source, std::strlen(source) + 1);
    }
    return S_OK;
}

KovStatus ChildItem::GetNewNameBuffer(char** buffer) {
    if (buffer == nullptr) return ERR_INVALID_ARG;
    *buffer = newName_;
    return S_OK;
}

KovStatus ChildItem::GetNewTypeBuffer(char** buffer) {
    if (buffer == nullptr) return ERR_INVALID_ARG;
    *buffer = newType_;
    return S_OK;
}

KovStatus ChildItem::SetNewName(const char* name, bool propagate) {
    if (name == nullptr) {
        newName_[0] = '\0';
        if (propagate) {
            IItemInfo* parent = nullptr;
            if (GetParent(&parent) == S_OK && parent != nullptr) parent->SetNewName(nullptr, false);
        }
        return S_OK;
    }
    if (!FitsField(name, sizeof newName_)) return ERR_INVALID_ARG;

    // The parent is told first, but its refusal does not stop our own field
    // from being set; the caller learns of it from the status.  Propagation
    // stops at the parent.
    KovStatus status = S_OK;
    if (propagate) {
        IItemInfo* parent = nullptr;
        status = GetParent(&parent);
        if (status == S_OK && parent != nullptr) status = parent->SetNewName(name, false);
    }
    CopyIfFits(newName_, sizeof newName_, name);
    return status;
}

KovStatus ChildItem::SetNewType(const char* type, bool propagate) {
    if (type == nullptr) {
        newType_[0] = '\0';
        if (propagate) {
            IItemInfo* parent = nullptr;
            if (GetParent(&parent) == S_OK && parent != nullptr) parent->SetNewType(nullptr, false);
        }
        return S_OK;
    }
    if (!FitsField(type, sizeof newType_)) return ERR_INVALID_ARG;

    KovStatus status = S_OK;
    if (propagate) {
        IItemInfo* parent = nullptr;
        status = GetParent(&parent);
        if (status == S_OK && parent != nullptr) status = parent->SetNewType(type, false);
    }
    CopyIfFits(newType_, sizeof newType_, type);
    return status;
}

KovStatus ChildItem::SetName(const char* name) {
    if (name == nullptr || !CopyIfFits(name_, sizeof name_, name)) return ERR_INVALID_ARG;
    return S_OK;
}

KovStatus ChildItem::SetCharset(int32_t charset) {
    // Taken as unsigned, so that negative values are refused as well.
    if (static_cast<uint32_t>(charset) > static_cast<uint32_t>(kHighestCharset))
        return ERR_INVALID_ARG;
    charset_ = charset;
    return S_OK;
}

KovStatus ChildItem::SetParent(IItemInfo* parent) {
    parent_ = parent;
    return S_OK;
}

KovStatus ChildItem::SetPath(const char* path) {
    if (path == nullptr || !CopyIfFits(path_, sizeof path_, path)) return ERR_INVALID_ARG;
    return S_OK;
}

KovStatus ChildItem::SetValueA(uint32_t value) {
    valueA_ = value;
    return S_OK;
}

KovStatus ChildItem::SetValueB(uint32_t value) {
    valueB_ = value;
    return S_OK;
}

KovStatus ChildItem::SetValueC(uint32_t value) {
    valueC_ = value;
    return S_OK;
}

KovStatus ChildItem::SetTypeCode(uint32_t typeCode) {
    typeCode_ = typeCode;
    return S_OK;
}

KovStatus ChildItem::SetRangeA(int64_t value) {
    rangeA_ = value;
    return S_OK;
}

KovStatus ChildItem::SetRangeB(int64_t value) {
    rangeB_ = value;
    return S_OK;
}

KovStatus ChildItem::GetTypeCode(uint32_t* typeCode) {
    if (typeCode == nullptr) return ERR_INVALID_ARG;
    *typeCode = typeCode_;
    return S_OK;
}

KovStatus ChildItem::GetRangeA(int64_t* value) {
    if (value == nullptr) return ERR_INVALID_ARG;
    *value = rangeA_;
    return rangeA_ == kUnset ? ERR_VALUE_NOT_SET : S_OK;
}

KovStatus ChildItem::GetRangeB(int64_t* value) {
    if (value == nullptr) return ERR_INVALID_ARG;
    *value = rangeB_;
    return rangeB_ == kUnset ? ERR_VALUE_NOT_SET : S_OK;
}

}  // namespace mimex
