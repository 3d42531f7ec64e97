// The engine object's state and the operations that outlive a processing
// call: work directory, extension filter, work-file naming.
#pragma once

#include "engine/pending_removals.h"
#include "mimeengine.h"
#include "mimeengine_workfiles.h"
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

    // Work-file naming: a name is the work directory, a separator where it
    // has none at its end, "TM", the two letters of the process and the
    // counter in four hexadecimal digits, and then the extension.
    void SeedWorkNames();
    // The counter's starting value for an engine made at time at address.
    [[nodiscard]] static uint32_t WorkNameSeed(uint32_t time, uintptr_t address);
    // The two letters that the process with this id puts in its names.
    static void WorkNamePrefix(uint32_t processId, char letters[3]);
    // The next name into buffer: S_OK, ERR_INVALID_ARG for no buffer, or
    // ERR_TEMP_FILE when the directory leaves no room for a name (buffer
    // then holds the empty string).
    [[nodiscard]] KovStatus FormatWorkName(char* buffer /* 260 bytes */, uint32_t attempt);
    // A new empty work file with the next free name, the extension (or none)
    // made safe and cut to fit, open in file through the descriptor of its
    // exclusive creation: the content goes into the file that was created,
    // without a second open.  S_OK; ERR_INVALID_ARG for no path buffer;
    // ERR_TEMP_FILE (file closed) when no name can be had or the file cannot
    // be made.
    [[nodiscard]] KovStatus MakeWorkFile(const char* extension /* or null */,
                                         char* path /* 260 bytes */, OutputFile& file);
    // The text of name from its last dot on, or null when the last path
    // component has no dot.
    [[nodiscard]] static const char* FindExtension(const char* name);
    // Replaces the bytes that may not stand in a file name by '_'.
    static void SanitizeExtension(char* text);

    // The host that makes the work files of later processing calls
    // (KovSetWorkFileHost), copied; null: the engine makes them itself.
    // S_OK, or ERR_INVALID_ARG (nothing changed) for a version other than
    // KOV_WORK_FILES_VERSION or a null function.
    [[nodiscard]] KovStatus SetWorkFileHost(const KovWorkFileHost* host);
    // The work-file host as it stands now, for one processing call: false
    // when there is none.
    [[nodiscard]] bool CurrentWorkFileHost(KovWorkFileHost& host);

    // Whether the container's name passes the extension filter (always,
    // when the filter is off); list ends with a null entry.
    [[nodiscard]] bool MatchesExtensionFilter(IItemInfo* containerInfo, const char* const* list);

protected:
    platform::Lock lock_;           // guards workDirectory_, nameCounter_ and workFileHost_
    uint32_t nameCounter_ = 0;      // 0 to 65534
    char workDirectory_[KOV_PATH_SIZE] = {};
    char prefixLetters_[3] = {};
    // Not guarded by lock_: a host may switch it while another thread is in
    // Process, which only reads it; atomic so that this is no data race.
    std::atomic<int32_t> extensionFilter_{0};
    KovWorkFileHost workFileHost_ = {};
    // Whether workFileHost_ holds a host; read without the lock first, so
    // that an engine that never had one takes no lock for it.
    std::atomic<bool> hasWorkFileHost_{false};
    // Work files (and the host's replacement files) that were still in use
    // when the engine was done with them.  Declared last: it ends first, and
    // its last try runs while the engine is still whole.
    PendingRemovals removals_;
};

}  // namespace mimex
