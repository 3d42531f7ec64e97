// How a run ends: the exit statuses of mimex, and what a failure means for
// them.
#pragma once

#include "mimeengine.h"

#include <string>

namespace mimex::tool {

// Exit statuses.  A run's status is the worst of its files' (the highest).
inline constexpr int kExitDone = 0;       // every file done
inline constexpr int kExitFailed = 1;     // a file declined, a part not decoded
inline constexpr int kExitUsage = 2;      // the command line was wrong
inline constexpr int kExitIoFailure = 3;  // disk full, a destination not written,
                                          // descriptors or memory exhausted,
                                          // a read error, the engine failed

// The statuses of filter mode (sysexits.h), which delivery agents act on.
inline constexpr int kSysexitDataError = 65;  // EX_DATAERR: bounce the mail
inline constexpr int kSysexitTempFail = 75;   // EX_TEMPFAIL: keep it queued, try again

// A run's status in filter mode: content the policy rejects gives 65 (or
// 75 for tempfail); an I/O or resource failure, a usage error and an
// interrupted run give 75, so that the mail stays queued.
[[nodiscard]] int FilterStatus(int status, bool interrupted, bool tempfailContent);

// True for the errors that say nothing about the file itself: the system
// ran out of something or could not read or write (EMFILE, ENOSPC, EIO...).
// False for a file that is missing or may not be read (ENOENT, EACCES...).
[[nodiscard]] bool IsResourceError(int error);

// A resource error in words: "too many open files", "the disk is full",
// "out of memory", "input/output error".
[[nodiscard]] std::string CauseInWords(int error);

// The exit status that an engine status stands for: content the engine
// refused gives kExitFailed, a resource or I/O failure kExitIoFailure.
[[nodiscard]] int OutcomeOfStatus(KovStatus status);

// Why the engine could not open or read the file at path (ERR_OPEN_FAILED)
// in words: from hint, the errno the engine left, when it is a resource
// error; otherwise by opening and reading the file again.
[[nodiscard]] std::string WhyUnreadable(const std::string& path, int hint);

// Why a step (a part, a rebuild) failed, when the cause is a resource:
// hint is the errno left by the failing call; a full or nearly full file
// system under workBase (the directory the work files are made in, 16 MiB
// or 1% free at most) and exhausted descriptors are checked too.  "" when
// nothing points to a resource.
[[nodiscard]] std::string ResourceCause(const std::string& workBase, int hint);

}  // namespace mimex::tool
