// The work files that a host makes (mimeengine_workfiles.h) during one
// processing call: each made through the host, its record kept at one
// address until it is released, and released exactly once.  As the
// document's remover it releases a file that the rebuild is done with, and
// hands every other file to the engine's removals as before.
#pragma once

#include "engine/pending_removals.h"
#include "mimeengine_workfiles.h"
#include "platform/file_stream.h"
#include "platform/platform.h"

#include <cstdint>

namespace mimex {

class HostWorkFiles final : public platform::FileRemover {
public:
    explicit HostWorkFiles(PendingRemovals& removals) : removals_(removals) {}
    // Every file still held goes back to the host, written.
    ~HostWorkFiles();
    HostWorkFiles(const HostWorkFiles&) = delete;
    HostWorkFiles& operator=(const HostWorkFiles&) = delete;

    // Makes this call's work files through host.
    void Use(const KovWorkFileHost& host) {
        host_ = host;
        active_ = true;
    }
    bool active() const { return active_; }

    enum class Made {
        Yes,       // output writes into the host's file; record describes it
        No,        // the host made no file (nothing to release)
        Unusable,  // the host made a file that could not be taken: released unwritten
    };
    [[nodiscard]] Made Create(const char* name, int32_t charset, int64_t sizeBound,
                              OutputFile& output, KovWorkFile*& record);
    // Hands the file back to the host; record is gone afterwards.
    void Release(KovWorkFile* record, bool written);
    // A kept host file goes back to the host; any other path is removed.
    void Remove(const char* path) override;

private:
    struct Held {
        KovWorkFile file;
        Held* next;
    };

    PendingRemovals& removals_;
    KovWorkFileHost host_ = {};
    bool active_ = false;
    Held* held_ = nullptr;
};

}  // namespace mimex
