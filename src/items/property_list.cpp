/*
 * Keeps each property in a heap node that the list owns until Remove or the destructor frees it.
 * Find and Remove share one linear search. Pointers from Find and At lead into the node, so they
 * last only until that entry is removed.
 */
#include "items/property_list.h"

#include "platform/ascii.h"

#include <new>

namespace mimex {

PropertyList::PropertyList() { sentinel_.prev = sentinel_.next = &sentinel_; }

PropertyList::~PropertyList() {
    Link* link = sentinel_.next;
    while (link != &sentinel_) {
        Link* next = link->next;
        delete static_cast<Entry*>(link);
        link = next;
    }
}

PropertyList::Link* PropertyList::FindLink(const char* name) const {
    for (Link* link = sentinel_.next; link != &sentinel_; link = link->next) {
        // The cast is valid because only the sentinel is a bare Link, and the loop ends there.
        if (EqualsIgnoringAsciiCase(static_cast<Entry*>(link)->property.name.c_str(), name))
            return link;
    }
    return nullptr;
}

const ItemProperty* PropertyList::Find(const char* name) const {
    Link* link = FindLink(name);
    return link != nullptr ? &static_cast<Entry*>(link)->property : nullptr;
}

bool PropertyList::Remove(const char* name) {
    Link* link = FindLink(name);
    if (link == nullptr) return false;
    link->prev->next = link->next;
    link->next->prev = link->prev;
    delete static_cast<Entry*>(link);
    return true;
}

bool PropertyList::Append(const char* name, int32_t value) {
    Entry* entry = nullptr;
    try {
        entry = new Entry;
        entry->property.name = name;
    } catch (const std::bad_alloc&) {
        // Null if the node's own allocation failed, otherwise a node not yet linked.
        delete entry;
        return false;
    }
    entry->property.value = value;
    // In front of the sentinel, that is at the end.
    entry->prev = sentinel_.prev;
    entry->next = &sentinel_;
    // Must precede the next line, which overwrites the old last link; in an empty list this sets
    // sentinel_.next.
    sentinel_.prev->next = entry;
    sentinel_.prev = entry;
    return true;
}

size_t PropertyList::Count() const {
    size_t count = 0;
    for (Link* link = sentinel_.next; link != &sentinel_; link = link->next) ++count;
    return count;
}

const ItemProperty* PropertyList::At(size_t index) const {
    for (Link* link = sentinel_.next; link != &sentinel_; link = link->next) {
        // Index 2 counts down past two entries and returns the third.
        if (index-- == 0) return &static_cast<Entry*>(link)->property;
    }
    return nullptr;
}

}  // namespace mimex
