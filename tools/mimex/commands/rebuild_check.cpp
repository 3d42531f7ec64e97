/*
 * Checks a rebuilt mail by having the engine take it apart again and comparing what comes out with
 * the list of expected parts, in order. CheckRebuiltMail makes a Checker, which serves the engine
 * both as child processor and as sink: decoded parts arrive in ProcessChild, failed ones in
 * OnChildFailed, and either uses up the next expected part. An attached mail that was itself
 * expanded is processed from within its own part's callback, with a frame on a stack for each
 * level. The first problem found is the result; an empty problem means the mail passed.
 */
#include "commands/rebuild_check.h"

#include "fs/files.h"
#include "host/host_item.h"
#include "run/outcome.h"
#include "report/scan_reason.h"
#include "report/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

namespace mimex::tool {

namespace {

// Failed means that the files could not be compared, which is reported as an I/O failure and not
// as a fault of the mail.
enum class Comparison { Same, Different, Failed };

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Reads up to count bytes (fewer only at the end of the file).
bool ReadBlock(int fd, char* buffer, size_t count, size_t& got) {
    got = 0;
    // A single read may return less than asked; filling the block keeps the two files in step for
    // the comparison.
    while (got < count) {
        ssize_t n = ::read(fd, buffer + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Whether the file at actual holds the bytes of expected.  It may hold up
// to extraLineEnds more line-end bytes at its end.  knownSize is the size
// of expected where known.
Comparison CompareFiles(const std::string& actual, const std::string& expected,
                        std::optional<int64_t> knownSize, int64_t extraLineEnds) {
    std::optional<int64_t> actualFound = FileSize(actual);
    std::optional<int64_t> expectedFound = knownSize ? knownSize : FileSize(expected);
    if (!actualFound || !expectedFound) return Comparison::Failed;
    const int64_t actualSize = *actualFound, expectedSize = *expectedFound;
    // With 100 bytes expected and extraLineEnds 2, only sizes from 100 to 102 go on to the
    // comparison of the bytes.
    if (actualSize < expectedSize) return Comparison::Different;
    if (actualSize > expectedSize + extraLineEnds) return Comparison::Different;
    int a = OpenFile(actual, O_RDONLY);
    if (a < 0) return Comparison::Failed;
    int e = OpenFile(expected, O_RDONLY);
    if (e < 0) {
        int error = errno;
        ::close(a);
        errno = error;
        return Comparison::Failed;
    }
    constexpr size_t kBlock = 64 * 1024;
    std::unique_ptr<char[]> left(new char[kBlock]), right(new char[kBlock]);
    Comparison result = Comparison::Same;
    // The bytes both must hold, then the rest of the longer: line ends only.
    uint64_t common = static_cast<uint64_t>(std::min(actualSize, expectedSize));
    // After the size checks only actual can be the longer one. With equal sizes the choice doesn't
    // matter, as the loop over the rest is not entered.
    int longer = actualSize > expectedSize ? a : e;
    for (uint64_t done = 0; result == Comparison::Same;) {
        // 100000 common bytes are read as 65536 and then 34464; the third round wants 0 and ends
        // the loop. A file that turns out shorter than its size said counts as different.
        size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, common - done));
        if (want == 0) break;
        size_t gotA = 0, gotE = 0;
        if (!ReadBlock(a, left.get(), want, gotA) || !ReadBlock(e, right.get(), want, gotE))
            result = Comparison::Failed;
        else if (gotA != want || gotE != want || std::memcmp(left.get(), right.get(), want) != 0)
            result = Comparison::Different;
        done += want;
    }
    // The first loop left the longer file just past the common bytes, so these reads see only its
    // surplus.
    while (result == Comparison::Same && actualSize != expectedSize) {
        size_t got = 0;
        if (!ReadBlock(longer, left.get(), kBlock, got)) {
            result = Comparison::Failed;
            break;
        }
        if (got == 0) break;
        for (size_t i = 0; i < got && result == Comparison::Same; ++i)
            if (!IsLineEnd(left[i])) result = Comparison::Different;
    }
    // The caller builds its message from errno after this returns, so the closes must not change
    // it.
    int error = errno;
    ::close(a);
    ::close(e);
    errno = error;
    return result;
}

std::string Label(const ExpectedPart& part) {
    return "part " + part.index + " '" + Printable(part.name) + "'";
}

// Good for one Run: the first problem stays in result_ for the life of the object. The engine,
// workBase and the interrupt flag are borrowed and must outlive it.
class Checker final : public IChildProcessor, public IExtractionSink {
public:
    Checker(IKovEngine* engine, const std::string& workBase, const std::atomic<bool>* interrupted)
        : engine_(engine), workBase_(workBase), interrupted_(interrupted) {}

    CheckResult Run(const std::string& rebuilt, const std::string& name,
                    const std::vector<ExpectedPart>& expected) {
        HostItem container;
        container.SetName(name.c_str());
        container.SetPath(rebuilt.c_str());
        container.SetValueC(0);  // read-only
        int32_t recognised = 0;
        // Cleared so that a value left by an earlier call is not taken for the cause of a failure
        // in this one.
        errno = 0;
        KovStatus status = Process(container, expected, recognised);
        int hint = errno;
        // A problem found by a callback says more than the engine's status, so it comes first.
        if (!result_.problem.empty()) return result_;
        if (status < 0 && !recognised) {
            Fail("the engine could not read it (" +
                     (status == ERR_OPEN_FAILED ? WhyUnreadable(rebuilt, hint)
                                                : DescribeStatus(status)) +
                     ")",
                 true);
        } else if (!recognised) {
            // The engine only says that it did not recognise the file; a scan of our own supplies
            // the reason, where it agrees that this is no mail.
            ScanReason reason = ScanForReason(rebuilt);
            Fail("it is not a mail file" +
                 (reason.opened && !reason.isMail ? ": " + reason.Text() : std::string()));
        } else if (status < 0) {
            std::string cause = ResourceCause(workBase_, hint);
            // A failure with a resource cause, or whose status maps to another outcome than
            // kExitFailed, is flagged as I/O trouble rather than held against the rebuilt mail.
            Fail("taking it apart failed: " + DescribeStatus(status, cause),
                 !cause.empty() || OutcomeOfStatus(status) != kExitFailed);
        }
        return result_;
    }

    KovStatus ProcessChild(IItem* child, IExtractionSink*, uint16_t* reply, char* path) override {
        // The reply set below is always Unchanged with an empty path: the check looks at parts and
        // replaces none.
        if (!child || !reply || !path) return ERR_INVALID_ARG;
        *reply = static_cast<uint16_t>(ReplyCode::Unchanged);
        path[0] = '\0';
        Compare(child);
        errno = 0;  // our own failed calls are no hint at the engine's
        return S_OK;
    }

    void Compare(IItem* child) {
        // After the first problem the remaining parts are let through without a comparison.
        if (!result_.problem.empty()) return;
        Frame& frame = frames_.back();
        const ChildFacts facts(child);
        const char* name = facts.name;
        const char* workPath = facts.path;
        const int32_t charset = facts.charset;
        std::string got = NameToUtf8(name, charset);
        // Every expected part of this level is used up, so this one is surplus.
        if (frame.next >= frame.expected->size()) {
            Fail("a part that should not be there comes out: '" + Printable(got) + "'" +
                 frame.where);
            return;
        }
        const ExpectedPart& part = (*frame.expected)[frame.next++];
        // A made-up name is checked for its form only; it need not be the same one as before.
        bool sameName = part.madeUpName ? IsMadeUpName(got) : got == part.name;
        // Tells a missing part from a renamed one by looking one ahead. With a, b, c expected and
        // b coming first, a is reported missing; with c coming first, a is reported as coming out
        // named 'c'.
        if (!sameName && frame.next < frame.expected->size() &&
            (*frame.expected)[frame.next].name == got) {
            Fail(Label(part) + frame.where + " is missing");
            return;
        }
        if (!sameName) {
            Fail(Label(part) + frame.where + " comes out named '" + Printable(got) + "'");
            return;
        }
        // A negative failedStatus marks a part that is expected to fail again, in OnChildFailed;
        // decoding it means that its bytes changed.
        if (part.failedStatus < 0) {
            Fail(Label(part) + frame.where + " could not be decoded before, and now it can");
            return;
        }
        // Without a content file to compare with, only the name and the order are checked.
        if (!part.content.empty()) {
            switch (CompareFiles(workPath, part.content, part.contentSize, part.extraLineEnds)) {
            case Comparison::Same: break;
            case Comparison::Different:
                Fail(Label(part) + frame.where +
                     (part.replaced ? " does not come out with the new content"
                                    : " comes out with other bytes"));
                return;
            case Comparison::Failed:
                Fail(SystemError(Label(part) + frame.where + " cannot be compared"), true);
                return;
            }
        }
        // Calls back into the engine while it is still processing the outer mail; the parts of the
        // attached one are checked against part.children in a frame of their own.
        if (part.nested) {
            // Processing the attached mail adds frames: frame may move.
            const std::string outer = frame.where;
            HostItem nested;
            nested.SetName(name);
            nested.SetPath(workPath);
            nested.SetCharset(charset);
            nested.SetParent(frame.item->Info());
            nested.SetValueC(0);
            std::string where = " in attached mail " + part.index + outer;
            int32_t recognised = 0;
            errno = 0;
            KovStatus status = Process(nested, part.children, recognised, where);
            std::string cause = status < 0 ? ResourceCause(workBase_, errno) : std::string();
            // A problem inside the attached mail has been recorded already and is more exact than
            // this one.
            if (result_.problem.empty() && (status < 0 || !recognised))
                Fail("attached mail " + part.index + " '" + Printable(part.name) + "'" + outer +
                         (status < 0 ? " cannot be taken apart: " + DescribeStatus(status, cause)
                                     : " is no longer a mail file"),
                     status < 0 &&
                         (!cause.empty() || !recognised || OutcomeOfStatus(status) != kExitFailed));
            errno = 0;
        }
    }

    KovStatus OnObjectBegin(IItemInfo*, int32_t*) override { return S_OK; }
    KovStatus OnChildFound(IItemInfo*, const char*, int32_t*) override { return S_OK; }
    KovStatus OnChildFailed(IItemInfo* container, KovStatus status, const char* name,
                            int32_t* goOn) override {
        // Taken before any other call can change it.
        int hint = errno;
        // Parts after a failed one must still be handed over, or they would be reported as
        // missing.
        if (goOn) *goOn = 1;
        std::string cause = ResourceCause(workBase_, hint);
        const Frame& frame = frames_.back();
        if (frame.next < frame.expected->size()) {
            // A kept part that failed the same way before, on the same
            // bytes, passes.
            const size_t at = frames_.back().next++;
            // The failed part has used up its place in the list, so the next one is compared with
            // its own entry.
            const ExpectedPart& part = (*frame.expected)[at];
            int32_t charset = 0;
            if (container) container->GetCharset(&charset);
            std::string got = NameToUtf8(name ? name : "", charset);
            if (part.failedStatus == status && cause.empty() &&
                (part.madeUpName ? IsMadeUpName(got) : got == part.name)) {
                // Parts of the same name are told apart by their order. With a.zip, b.zip, a.zip
                // expected and the last one failing, earlier is 1, which asks FindRawPart for the
                // second a.zip. Parts with made-up names count as one group, since the mail holds
                // no name for them.
                size_t earlier = 0;
                for (size_t i = 0; i < at; ++i) {
                    const ExpectedPart& other = (*frame.expected)[i];
                    if (other.madeUpName == part.madeUpName &&
                        (part.madeUpName || other.name == part.name))
                        ++earlier;
                }
                char path[KOV_PATH_SIZE] = {};
                frame.item->GetPath(path);
                // Searched by the name as the engine gave it, not by its UTF-8 form, since
                // FindRawPart compares raw names.
                if (FindRawPart(path, name ? name : "", part.madeUpName, earlier)
                        .Same(part.failedBytes)) {
                    errno = 0;
                    return S_OK;
                }
            }
        }
        // Reached when no expected part is left, or when the name, the status or the raw bytes
        // differ from before, or a resource cause was found.
        Fail("the part '" + Printable(name ? name : "") + "'" + frame.where +
                 " cannot be decoded: " + DescribeStatus(status, cause),
             !cause.empty() || OutcomeOfStatus(status) != kExitFailed);
        errno = 0;
        return S_OK;
    }
    KovStatus CheckAbort() override {
        // Without a flag the check cannot be interrupted.
        return interrupted_ && interrupted_->load() ? kStatusInterrupted : S_OK;
    }

private:
    // One mail being taken apart: next is the index of the expected part due next, and where is
    // the text that messages add for an attached mail. item and expected belong to the caller of
    // Process, which outlasts the frame.
    struct Frame {
        HostItem* item;
        const std::vector<ExpectedPart>* expected;
        size_t next;
        std::string where;
    };

    KovStatus Process(HostItem& container, const std::vector<ExpectedPart>& expected,
                      int32_t& recognised, const std::string& where = "") {
        // May move the frames already on the stack, so a reference to one must not be used after a
        // nested call.
        frames_.push_back({&container, &expected, 0, where});
        uint16_t reply = 0;
        char rebuilt[KOV_PATH_SIZE] = {};
        int32_t declined = 0;
        KovStatus status =
            engine_->Process(this, &container, this, &reply, rebuilt, &recognised, &declined);
        // Nothing here wants a file that the engine rebuilt, so one that it names is removed.
        if (rebuilt[0]) ::unlink(rebuilt);
        // Copied, as the pop ends the frame and next is still needed.
        Frame frame = frames_.back();
        frames_.pop_back();
        // Parts left over are missing only if the engine got through the whole mail. With three
        // expected and two seen, next is 2 and the third is named; of several, just the first is.
        if (status >= 0 && recognised && frame.next < expected.size())
            Fail(Label(expected[frame.next]) + where + " is missing");
        return status;
    }

    // Keeps the first problem, as later ones may only follow from it. ioFailure sets trouble with
    // reading or resources apart from a mail that came out wrong.
    void Fail(const std::string& problem, bool ioFailure = false) {
        if (!result_.problem.empty()) return;
        result_.problem = problem;
        result_.ioFailure = ioFailure;
    }

    IKovEngine* engine_;
    const std::string& workBase_;
    const std::atomic<bool>* interrupted_;
    std::vector<Frame> frames_;
    CheckResult result_;
};

}  // namespace

bool IsMadeUpName(const std::string& name) {
    const std::string prefix = "Unknown", suffix = ".data";
    // At least four digits, so 16 characters in all: "Unknown0a3f.data" passes and
    // "Unknown0a3.data" does not. This also keeps the subtraction of the suffix's length below
    // from wrapping around.
    if (name.size() < prefix.size() + 4 + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    // Lower-case hex digits only, so "Unknown0A3F.data" is taken for a real name.
    for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) ||
            std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

CheckResult CheckRebuiltMail(IKovEngine* engine, const std::string& workBase,
                             const std::string& rebuilt, const std::string& name,
                             const std::vector<ExpectedPart>& expected,
                             const std::atomic<bool>* interrupted) {
    // The Checker lasts for this one call, so the references it holds to the arguments stay valid
    // throughout.
    return Checker(engine, workBase, interrupted).Run(rebuilt, name, expected);
}

}  // namespace mimex::tool
