/*
 * Keeps what the engine asks or tells about one file in fixed buffers, plain numbers and a small
 * property list, and answers through status codes. Items form a chain through parent_, which is
 * borrowed and must outlive the item; depth and nesting are worked out by walking that chain at
 * each call, not stored. Texts that do not fit are refused, not cut, except in ConvertName. A
 * getter given a null pointer returns ERR_INVALID_ARG and writes nothing.
 */
#include "host/host_item.h"

#include <strings.h>

#include <cstring>

namespace mimex::tool {

namespace {

// Copies text into a field of size bytes; false (field untouched) when it
// does not fit with its terminator.
bool CopyInto(char* field, size_t size, const char* text) {
    size_t length = std::strlen(text);
    if (length >= size) return false;
    std::memcpy(field, text, length + 1);
    return true;
}

}  // namespace

// The interface passes no size, so the caller's buffer must hold KOV_PATH_SIZE bytes. name_ is at
// most that long and is terminated from the start, as CopyInto stores only whole strings. GetPath
// works the same way.
KovStatus HostItem::GetName(char* name) {
    if (!name) return ERR_INVALID_ARG;
    std::memcpy(name, name_, std::strlen(name_) + 1);
    return S_OK;
}

KovStatus HostItem::GetCharset(int32_t* charset) {
    if (!charset) return ERR_INVALID_ARG;
    *charset = charset_;
    return S_OK;
}

KovStatus HostItem::GetParent(IItemInfo** parent) {
    if (!parent) return ERR_INVALID_ARG;
    *parent = parent_;
    return S_OK;
}

// Counts the ancestors: 0 without a parent, 2 for an item whose parent has a parent. The chain
// must end in null, or the walk does not end.
KovStatus HostItem::GetDepth(int32_t* depth) {
    if (!depth) return ERR_INVALID_ARG;
    *depth = 0;
    IItemInfo* ancestor = parent_;
    while (ancestor) {
        ++*depth;
        // Null beforehand, so that a GetParent that fails without writing ends the walk.
        IItemInfo* next = nullptr;
        ancestor->GetParent(&next);
        ancestor = next;
    }
    return S_OK;
}

KovStatus HostItem::GetPath(char* path) {
    if (!path) return ERR_INVALID_ARG;
    std::memcpy(path, path_, std::strlen(path_) + 1);
    return S_OK;
}

KovStatus HostItem::GetValueA(uint32_t* value) {
    if (!value) return ERR_INVALID_ARG;
    *value = valueA_;
    return S_OK;
}

// Say this item's parent P has value A 0, and P's parent Q has 5 and no parent. P is chosen, so
// the answer is taken from Q: hasParent 1, depth 0. Were Q's value 0 too, Q would be chosen and
// both results would be 0. With no 0 at all the answer comes from P: hasParent 1, depth 1. The
// item's own value A plays no part.
KovStatus HostItem::GetNesting(int32_t* hasParent, int32_t* depth) {
    if (!hasParent || !depth) return ERR_INVALID_ARG;
    // The topmost ancestor whose value A is 0, or this item.
    IItemInfo* chosen = nullptr;
    IItemInfo* ancestor = parent_;
    while (ancestor) {
        // Not 0 beforehand, so an ancestor that gives no value is not chosen.
        uint32_t value = 1;
        ancestor->GetValueA(&value);
        if (value == 0) chosen = ancestor;
        IItemInfo* next = nullptr;
        ancestor->GetParent(&next);
        ancestor = next;
    }
    IItemInfo* above = parent_;
    if (chosen) {
        above = nullptr;
        chosen->GetParent(&above);
    }
    if (!above) {
        *hasParent = 0;
        *depth = 0;
        return S_OK;
    }
    *hasParent = 1;
    above->GetDepth(depth);
    return S_OK;
}

KovStatus HostItem::GetValueB(uint32_t* value) {
    if (!value) return ERR_INVALID_ARG;
    *value = valueB_;
    return S_OK;
}

KovStatus HostItem::GetValueC(uint32_t* value) {
    if (!value) return ERR_INVALID_ARG;
    *value = valueC_;
    return S_OK;
}

// A missing name also sets the value to 0, so only the status tells it from a stored 0.
KovStatus HostItem::GetProperty(const char* name, int32_t* value) {
    if (!name || !value) return ERR_INVALID_ARG;
    for (const auto& [key, stored] : properties_) {
        if (::strcasecmp(key.c_str(), name) == 0) {
            *value = stored;
            return S_OK;
        }
    }
    *value = 0;
    return ERR_NOT_FOUND;
}

KovStatus HostItem::SetProperty(const char* name, int32_t value) {
    if (!name) return ERR_INVALID_ARG;
    // Removing first keeps one entry for each name, whatever its case; GetProperty and
    // RemoveProperty stop at the first match.
    RemoveProperty(name);
    try {
        properties_.emplace_back(name, value);
    } catch (...) {
        return ERR_OUT_OF_MEMORY;
    }
    return S_OK;
}

// Succeeds also when there is no such property, which lets SetProperty call it without looking
// first.
KovStatus HostItem::RemoveProperty(const char* name) {
    if (!name) return ERR_INVALID_ARG;
    for (auto it = properties_.begin(); it != properties_.end(); ++it) {
        if (::strcasecmp(it->first.c_str(), name) == 0) {
            properties_.erase(it);
            break;
        }
    }
    return S_OK;
}

// The tool keeps names as the engine gives them; it has no OEM code page to
// convert from, so both directions copy (at most length bytes).
KovStatus HostItem::ConvertName(const char* source, char* destination, uint32_t length,
                                int32_t towardsAnsi) {
    (void)towardsAnsi;
    if (!source || !destination) return ERR_INVALID_ARG;
    if (length == 0) return S_OK;
    size_t count = std::strlen(source);
    // Leaves room for the terminator: "abcdef" with length 4 gives "abc".
    if (count >= length) count = length - 1;
    // memmove, as source and destination may overlap when a name is converted in place.
    std::memmove(destination, source, count);
    destination[count] = '\0';
    return S_OK;
}

// Hands out the item's own buffer, not a copy: what is written there becomes the new name without
// the length check in SetNewName, and must stay within KOV_PATH_SIZE bytes.
KovStatus HostItem::GetNewNameBuffer(char** buffer) {
    if (!buffer) return ERR_INVALID_ARG;
    *buffer = newName_;
    return S_OK;
}

KovStatus HostItem::SetNewName(const char* name, bool propagate) {
    // Checked before the parent is told, so a name that is too long changes neither item.
    if (name && std::strlen(name) >= sizeof newName_) return ERR_INVALID_ARG;
    KovStatus status = S_OK;
    // Passing false stops it at the direct parent. This item takes the name even when the parent
    // refuses; the parent's status is then returned, except when null clears the name.
    if (propagate && parent_) status = parent_->SetNewName(name, false);
    if (name)
        CopyInto(newName_, sizeof newName_, name);
    else
        newName_[0] = '\0';
    return name ? status : S_OK;
}

KovStatus HostItem::GetNewTypeBuffer(char** buffer) {
    if (!buffer) return ERR_INVALID_ARG;
    *buffer = newType_;
    return S_OK;
}

// Follows the same rules as SetNewName, with the limit of the shorter KOV_TYPE_SIZE buffer.
KovStatus HostItem::SetNewType(const char* type, bool propagate) {
    if (type && std::strlen(type) >= sizeof newType_) return ERR_INVALID_ARG;
    KovStatus status = S_OK;
    if (propagate && parent_) status = parent_->SetNewType(type, false);
    if (type)
        CopyInto(newType_, sizeof newType_, type);
    else
        newType_[0] = '\0';
    return type ? status : S_OK;
}

KovStatus HostItem::SetName(const char* name) {
    if (!name || !CopyInto(name_, sizeof name_, name)) return ERR_INVALID_ARG;
    return S_OK;
}

KovStatus HostItem::SetCharset(int32_t charset) {
    // As unsigned, a negative charset becomes a huge number (-1 is 4294967295), so one comparison
    // refuses both ends.
    if (static_cast<uint32_t>(charset) >= static_cast<uint32_t>(KOV_CHARSET_COUNT))
        return ERR_INVALID_ARG;
    charset_ = charset;
    return S_OK;
}

// Null is allowed and makes this a top-level item.
KovStatus HostItem::SetParent(IItemInfo* parent) {
    parent_ = parent;
    return S_OK;
}

KovStatus HostItem::SetPath(const char* path) {
    if (!path || !CopyInto(path_, sizeof path_, path)) return ERR_INVALID_ARG;
    return S_OK;
}

KovStatus HostItem::SetValueA(uint32_t value) {
    valueA_ = value;
    return S_OK;
}

KovStatus HostItem::SetValueB(uint32_t value) {
    valueB_ = value;
    return S_OK;
}

KovStatus HostItem::SetValueC(uint32_t value) {
    valueC_ = value;
    return S_OK;
}

KovStatus HostItem::SetTypeCode(uint32_t typeCode) {
    typeCode_ = typeCode;
    return S_OK;
}

KovStatus HostItem::SetRangeA(int64_t value) {
    rangeA_ = value;
    return S_OK;
}

KovStatus HostItem::SetRangeB(int64_t value) {
    rangeB_ = value;
    return S_OK;
}

KovStatus HostItem::GetTypeCode(uint32_t* typeCode) {
    if (!typeCode) return ERR_INVALID_ARG;
    *typeCode = typeCode_;
    return S_OK;
}

KovStatus HostItem::GetRangeA(int64_t* value) {
    if (!value) return ERR_INVALID_ARG;
    *value = rangeA_;
    // -1 marks a range that was not set, so storing -1 unsets it again. The value is written in
    // either case; GetRangeB does the same.
    return rangeA_ == -1 ? ERR_VALUE_NOT_SET : S_OK;
}

KovStatus HostItem::GetRangeB(int64_t* value) {
    if (!value) return ERR_INVALID_ARG;
    *value = rangeB_;
    return rangeB_ == -1 ? ERR_VALUE_NOT_SET : S_OK;
}

}  // namespace mimex::tool
