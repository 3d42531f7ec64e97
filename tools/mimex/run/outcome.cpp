/*
 * Turns errno values and engine statuses into exit statuses and short explanations.
 * IsResourceError draws the line the rest builds on: trouble of the system on one side, a verdict
 * on the file on the other. WhyUnreadable and ResourceCause start from an errno saved by the
 * caller and, where it does not settle the matter, probe the system as it is now, so their answer
 * can differ from the state at the failure.
 */
#include "run/outcome.h"

#include "fs/files.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace mimex::tool {

namespace {

// Less free space than this on the work directory's disk explains a part
// that could not be written.
constexpr uint64_t kNearlyFullBytes = 16u << 20;

}  // namespace

int FilterStatus(int status, bool interrupted, bool tempfailContent) {
    // An interruption outranks the status: 1 gives 65, but 1 with interrupted set gives 75, and so
    // does 0.
    if (status == kExitDone && !interrupted) return kExitDone;
    if (status == kExitFailed && !interrupted && !tempfailContent) return kSysexitDataError;
    return kSysexitTempFail;
}

bool IsResourceError(int error) {
    switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EFBIG:
    case EROFS:
    case ENOBUFS:
    case EAGAIN:
    case EINTR:
    case EOVERFLOW:
        return true;
    default:
        return false;
    }
}

std::string CauseInWords(int error) {
    switch (error) {
    case EMFILE:
    case ENFILE: return "too many open files";
    case ENOMEM:
    case ENOBUFS: return "out of memory";
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case EIO: return "input/output error";
    // Resource errors without a wording above, such as EROFS or EFBIG, end here too.
    default: return std::strerror(error);
    }
}

int OutcomeOfStatus(KovStatus status) {
    switch (status) {
    case ERR_OPEN_FAILED:
    case ERR_REBUILD_FAILED:
    case ERR_CHANGE_FAILED:
    case ERR_TEMP_DIR:
    case ERR_TEMP_FILE:
    case ERR_OUT_OF_MEMORY:
    case E_FAIL:
        return kExitIoFailure;
    default:
        // Negative statuses not listed above count as refused content; zero and positive ones are
        // success.
        return status < 0 ? kExitFailed : kExitDone;
    }
}

std::string WhyUnreadable(const std::string& path, int hint) {
    if (IsResourceError(hint)) return CauseInWords(hint);
    int fd = OpenFile(path, O_RDONLY);
    if (fd < 0) return IsResourceError(errno) ? CauseInWords(errno) : std::strerror(errno);
    constexpr size_t kBlock = 64 * 1024;
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    std::string cause;
    for (;;) {
        ssize_t got = ::read(fd, buffer.get(), kBlock);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) cause = "read error (" + std::string(std::strerror(errno)) + ")";
        // Reads to the end of the file, since an error may lie past the first block.
        if (got <= 0) break;
    }
    ::close(fd);
    // The whole file could be read this time, so the failure did not last.
    return cause.empty() ? "out of memory or a passing read error" : cause;
}

std::string ResourceCause(const std::string& workBase, int hint) {
    if (hint == ENOSPC || hint == EDQUOT) return "the disk holding " + workBase + " is full";
    // The engine removes a work file that it could not finish, which frees
    // the space it took: a disk left with next to nothing counts as full.
    struct statvfs info;
    if (::statvfs(workBase.c_str(), &info) == 0) {
        uint64_t free = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
        if (info.f_bavail == 0) return "the disk holding " + workBase + " is full";
        // With 26214400 blocks in all, fewer than 262144 available counts as nearly full, however
        // many bytes that is.
        if (free < kNearlyFullBytes || info.f_bavail < info.f_blocks / 100)
            return "the disk holding " + workBase + " is nearly full (" +
                   std::to_string(free / 1024) + " KiB free)";
    }
    if (IsResourceError(hint)) return CauseInWords(hint);
    // errno may have been overwritten since: see whether descriptors are
    // still exhausted.
    int probe = OpenFile("/dev/null", O_RDONLY);
    if (probe >= 0) {
        ::close(probe);
        return {};
    }
    // Failing to open for another reason proves nothing about descriptors.
    return errno == EMFILE || errno == ENFILE ? CauseInWords(errno) : std::string();
}

}  // namespace mimex::tool
