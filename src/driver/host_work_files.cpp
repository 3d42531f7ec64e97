#include "driver/host_work_files.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace mimex {

HostWorkFiles::~HostWorkFiles() {
    while (held_ != nullptr) Release(&held_->file, true);
}

HostWorkFiles::Made HostWorkFiles::Create(const char* name, int32_t charset, int64_t sizeBound,
                                          OutputFile& output, KovWorkFile*& record) {
    record = nullptr;
    Held* held = new (std::nothrow) Held{};
    if (held == nullptr) return Made::No;
    KovWorkFile& file = held->file;
    file.structSize = sizeof(KovWorkFile);
    // No handle until the host gives one: a host that leaves it as it is
    // hands over nothing, never the descriptor or handle that is 0.
    file.handle = -1;
    file.size = -1;
    KovChildFacts facts = {};
    facts.structSize = sizeof(KovChildFacts);
    facts.name = name;
    facts.charset = charset;
    facts.sizeBound = sizeBound;
    if (host_.CreateWorkFile(host_.context, &facts, &file) < 0) {
        delete held;
        return Made::No;
    }
    file.path[KOV_PATH_SIZE - 1] = '\0';
    held->next = held_;
    held_ = held;
    if (!output.AdoptNative(file.handle)) {
        Release(&file, false);
        return Made::Unusable;
    }
    record = &file;
    return Made::Yes;
}

void HostWorkFiles::Release(KovWorkFile* record, bool written) {
    for (Held** link = &held_; *link != nullptr; link = &(*link)->next) {
        Held* held = *link;
        if (&held->file != record) continue;
        *link = held->next;
        // A release is clean-up: what the host and the allocator do here
        // must not read as the cause of a failure that OnChildFailed is
        // about to report.
        const int hint = errno;
        host_.ReleaseWorkFile(host_.context, &held->file, written ? 1 : 0);
        delete held;
        errno = hint;
        return;
    }
}

void HostWorkFiles::Remove(const char* path) {
    for (Held* held = held_; held != nullptr; held = held->next) {
        if (std::strcmp(held->file.path, path) == 0) {
            Release(&held->file, true);
            return;
        }
    }
    removals_.Remove(path);
}

}  // namespace mimex
