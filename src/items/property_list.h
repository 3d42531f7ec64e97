// Named integer properties of an item, in order of insertion, at most one
// per name (names compared without regard to ASCII case).  A circular doubly
// linked list around a sentinel, so that insertion at the end and removal
// need no separate cases for the first or last entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mimex {

struct ItemProperty {
    std::string name;  // an empty name is a valid name
    int32_t value = 0;
};

class PropertyList {
public:
    PropertyList();
    ~PropertyList();
    PropertyList(const PropertyList&) = delete;
    PropertyList& operator=(const PropertyList&) = delete;

    // The first entry whose name equals `name` ignoring case, or null.
    [[nodiscard]] const ItemProperty* Find(const char* name) const;
    // Removes and frees the first entry of that name; false when none.
    bool Remove(const char* name);
    // Adds an entry at the end without looking for an earlier one of the
    // same name (callers remove that first).  False when memory runs out;
    // the list is then unchanged.
    [[nodiscard]] bool Append(const char* name, int32_t value);

    [[nodiscard]] size_t Count() const;
    // The entry at `index` in list order, or null past the end.
    [[nodiscard]] const ItemProperty* At(size_t index) const;

private:
    struct Link {
        Link* prev;
        Link* next;
    };
    struct Entry : Link {
        ItemProperty property;
    };

    Link* FindLink(const char* name) const;

    Link sentinel_;
};

}  // namespace mimex
