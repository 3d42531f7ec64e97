// The engine object's state and the operations that outlive a processing
// call: work directory, extension filter, work-file naming.
#pragma once

#include "engine/pending_removals.h"
#include "mimeengine.h"
#include "platform/file_stream.h"
#include "platform/lock.h"

#include <atomic>
#include <cstdint>

namespace mimex {

class EngineBase : public IKovEngine {
public:
    EngineBase();
    virtual ~EngineBase();
#if KOV_DESTROY_SLOT
    // The interface's slot 5 in Microsoft's form (see mimeengine.h).
    void* KOV_THISCALL DestroyEngine(unsigned int flags) override;
#endif

    KovStatus SetWorkDirectory(const char* path) override;
    KovStatus SetExtensionFilter(int32_t enabled) override;
    KovStatus ReservedA(int32_t value) override;
    KovStatus ReservedB(int32_t value) override;

    // Work-file naming.
    void SeedWorkNames();
    [[nodiscard]] KovStatus FormatWorkName(char* buffer /* 260 bytes */, uint32_t attempt);
    [[nodiscard]] KovStatus CreateExclusive(const char* path, int32_t* existed);
    [[nodiscard]] KovStatus MakeWorkFile(const char* extension /* or null */,
                                         char* path /* 260 bytes */);
    // The same, but the new file stays open in file, through the descriptor
    // of its exclusive creation: the content goes into the file that was
    // created, without a second open.  On failure file is closed.
    [[nodiscard]] KovStatus MakeWorkFile(const char* extension /* or null */,
                                         char* path /* 260 bytes */, OutputFile& file);
    KovStatus FindExtension(const char* name, const char** extension);
    KovStatus SanitizeExtension(char* text);

    // Whether the container's name passes the extension filter; list ends
    // with a null entry.
    KovStatus MatchesExtensionFilter(IItemInfo* containerInfo, const char* const* list,
                                     int32_t* matches);

private:
    // Both forms of MakeWorkFile and CreateExclusive: with descriptor null
    // the file is closed at once.
    KovStatus CreateWorkFile(const char* extension, char* path, int* descriptor);
    KovStatus CreateExclusive(const char* path, int32_t* existed, int* descriptor);

protected:
    platform::Lock lock_;           // guards workDirectory_ and nameCounter_
    uint32_t nameCounter_ = 0;      // 0 to 65534
    char workDirectory_[KOV_PATH_SIZE] = {};
    char prefixLetters_[3] = {};
    // Not guarded by lock_: a host may switch it while another thread is in
    // Process, which only reads it; atomic so that this is no data race.
    std::atomic<int32_t> extensionFilter_{0};
    // Work files (and the host's replacement files) that were still in use
    // when the engine was done with them.  Declared last: it ends first, and
    // its last try runs while the engine is still whole.
    PendingRemovals removals_;
};

}  // namespace mimex
