// Work files: unique, empty files in the work directory, named from a fixed
// marker, two per-process letters and a running counter, and reserved by
// exclusive creation before anyone writes to them.
#include "engine/engine_base.h"

#include "platform/platform.h"

#include <cstring>
#include <ctime>

namespace mimex {

namespace {

// The counter runs modulo 65535, so a name never shows FFFF.
constexpr uint32_t kCounterModulus = 65535;
// Each retry of one request skips further ahead, away from a crowded range.
constexpr uint32_t kAttemptStride = 200;
constexpr uint32_t kMaxAttempts = 50;
// Longest extension appended to a work name, dot included.
constexpr size_t kMaxExtension = 12;

constexpr char kMarker[] = "TM";

bool IsUnsafeExtensionByte(unsigned char c) {
    if (c >= 0x01 && c <= 0x1F) return true;
    if (c >= 0x80) return true;
    switch (c) {
        case '"': case '/': case ':': case '<': case '>': case '\\': case '|': return true;
        default: return false;
    }
}

}  // namespace

uint32_t EngineBase::WorkNameSeed(uint32_t time, uintptr_t address) {
    // Both wrap to 32 bits before the remainder is taken.
    return (time + 11u * static_cast<uint32_t>(address)) % kCounterModulus;
}

void EngineBase::WorkNamePrefix(uint32_t processId, char letters[3]) {
    letters[0] = static_cast<char>('A' + processId % 26);
    letters[1] = static_cast<char>('A' + (processId / 26) % 26);
    letters[2] = '\0';
}

void EngineBase::SeedWorkNames() {
    // Time and address differ between runs and between engines of one run.
    nameCounter_ = WorkNameSeed(static_cast<uint32_t>(std::time(nullptr)),
                                reinterpret_cast<uintptr_t>(this));
    WorkNamePrefix(platform::CurrentProcessId(), prefixLetters_);
}

KovStatus EngineBase::FormatWorkName(char* buffer, uint32_t attempt) {
    if (buffer == nullptr) return ERR_INVALID_ARG;

    platform::ScopedLock guard(lock_);
    nameCounter_ = (attempt * kAttemptStride + nameCounter_ + 1) % kCounterModulus;

    size_t dirLength = std::strlen(workDirectory_);
    bool separator = dirLength > 0 && workDirectory_[dirLength - 1] != platform::kPathSeparator;

    // directory, separator, marker, two letters, four digits, terminator
    size_t total = dirLength + (separator ? 1 : 0) + 2 + 2 + 4 + 1;
    if (total > KOV_PATH_SIZE) {
        // The directory is too long for any work name: nothing is written
        // beyond an empty string.
        buffer[0] = '\0';
        return ERR_TEMP_FILE;
    }

    char* out = buffer;
    std::memcpy(out, workDirectory_, dirLength);
    out += dirLength;
    if (separator) *out++ = platform::kPathSeparator;
    *out++ = kMarker[0];
    *out++ = kMarker[1];
    *out++ = prefixLetters_[0];
    *out++ = prefixLetters_[1];
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) *out++ = kHex[(nameCounter_ >> shift) & 0xF];
    *out = '\0';
    return S_OK;
}

KovStatus EngineBase::MakeWorkFile(const char* extension, char* path, OutputFile& file) {
    file.Close();
    if (path == nullptr) return ERR_INVALID_ARG;

    for (uint32_t attempt = 0; attempt < kMaxAttempts; ++attempt) {
        if (FormatWorkName(path, attempt) != S_OK) return ERR_TEMP_FILE;

        if (extension != nullptr) {
            char scratch[KOV_PATH_SIZE] = {};
            std::memcpy(scratch, extension, strnlen(extension, sizeof scratch - 1));
            SanitizeExtension(scratch);
            size_t extLength = std::strlen(scratch);
            if (extLength > kMaxExtension) extLength = kMaxExtension;
            size_t nameLength = std::strlen(path);
            size_t room = KOV_PATH_SIZE - 1 - nameLength;
            if (extLength > room) extLength = room;
            std::memcpy(path + nameLength, scratch, extLength);
            path[nameLength + extLength] = '\0';
        }

        int descriptor = -1;
        switch (platform::CreateExclusiveFile(path, &descriptor)) {
        case platform::CreateResult::Created:
            if (file.Adopt(descriptor)) return S_OK;
            // No buffer to write through: the name is given up again.
            platform::RemoveFile(path);
            return ERR_TEMP_FILE;
        case platform::CreateResult::Exists:
            continue;
        case platform::CreateResult::Failed:
            // Only a name that is taken is worth another try; any other
            // failure (no directory, no permission) would fail again.
            return ERR_TEMP_FILE;
        }
        return ERR_TEMP_FILE;
    }
    return ERR_TEMP_FILE;
}

const char* EngineBase::FindExtension(const char* name) {
    if (name == nullptr) return nullptr;
    const char* dot = std::strrchr(name, '.');
    if (dot != nullptr) {
        for (const char* c = dot; *c != '\0'; ++c) {
            if (platform::IsPathSeparator(*c)) {
                dot = nullptr;
                break;
            }
        }
    }
    return dot;
}

void EngineBase::SanitizeExtension(char* text) {
    if (text == nullptr) return;
    for (char* c = text; *c != '\0'; ++c) {
        if (IsUnsafeExtensionByte(static_cast<unsigned char>(*c))) *c = '_';
    }
}

}  // namespace mimex
