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

void EngineBase::SeedWorkNames() {
    // Time and address differ between runs and between engines of one run;
    // both wrap to 32 bits before the remainder is taken.
    uint32_t t = static_cast<uint32_t>(std::time(nullptr));
    uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    nameCounter_ = (t + 11u * a) % kCounterModulus;

    uint32_t p = platform::CurrentProcessId();
    prefixLetters_[0] = static_cast<char>('A' + p % 26);
    prefixLetters_[1] = static_cast<char>('A' + (p / 26) % 26);
    prefixLetters_[2] = '\0';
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

KovStatus EngineBase::CreateExclusive(const char* path, int32_t* existed) {
    return CreateExclusive(path, existed, nullptr);
}

KovStatus EngineBase::CreateExclusive(const char* path, int32_t* existed, int* descriptor) {
    if (path == nullptr || existed == nullptr) return ERR_INVALID_ARG;
    switch (platform::CreateExclusiveFile(path, descriptor)) {
        case platform::CreateResult::Created:
            *existed = 1;
            return S_OK;
        case platform::CreateResult::Exists:
            *existed = 1;
            return ERR_TEMP_FILE;
        case platform::CreateResult::Failed:
        default:
            *existed = 0;
            return ERR_TEMP_FILE;
    }
}

KovStatus EngineBase::MakeWorkFile(const char* extension, char* path) {
    return CreateWorkFile(extension, path, nullptr);
}

KovStatus EngineBase::MakeWorkFile(const char* extension, char* path, OutputFile& file) {
    file.Close();
    int descriptor = -1;
    KovStatus status = CreateWorkFile(extension, path, &descriptor);
    if (status != S_OK) return status;
    if (!file.Adopt(descriptor)) {
        // No buffer to write through: the name is given up again.
        platform::RemoveFile(path);
        return ERR_TEMP_FILE;
    }
    return S_OK;
}

KovStatus EngineBase::CreateWorkFile(const char* extension, char* path, int* descriptor) {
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

        int32_t existed = 0;
        if (CreateExclusive(path, &existed, descriptor) == S_OK) return S_OK;
        // Only a name that is taken is worth another try; any other failure
        // (no directory, no permission) would fail again.
        if (existed == 0) return ERR_TEMP_FILE;
    }
    return ERR_TEMP_FILE;
}

KovStatus EngineBase::FindExtension(const char* name, const char** extension) {
    if (name == nullptr || extension == nullptr) return ERR_INVALID_ARG;
    const char* dot = std::strrchr(name, '.');
    if (dot != nullptr) {
        for (const char* c = dot; *c != '\0'; ++c) {
            if (platform::IsPathSeparator(*c)) {
                dot = nullptr;
                break;
            }
        }
    }
    *extension = dot;
    return dot != nullptr ? S_OK : ERR_NOT_FOUND;
}

KovStatus EngineBase::SanitizeExtension(char* text) {
    if (text == nullptr) return ERR_NOT_FOUND;
    for (char* c = text; *c != '\0'; ++c) {
        if (IsUnsafeExtensionByte(static_cast<unsigned char>(*c))) *c = '_';
    }
    return S_OK;
}

}  // namespace mimex
