/*
 * Checks a rebuilt mail by running it through the engine again and matching what comes out, in
 * order, against a list of expected parts. CheckRebuiltMail makes a Checker for the one run;
 * Checker hands itself to the engine as both child processor and sink, so control comes back
 * through ProcessChild and OnChildFailed while Process is still on the stack. An attached mail
 * makes ProcessChild call Process again, and frames_ holds one entry for each level being taken
 * apart. The first problem goes into result_ and ends the checking, though the engine is left to
 * run on.
 */
#include "rebuild_check.h"

#include "files.h"
#include "host_item.h"
#include "outcome.h"
#include "scan_reason.h"
#include "text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

namespace mimex::tool {

namespace {

// Failed means that no verdict was reached because a file could not be opened or read; errno then
// belongs to that failure.
enum class Comparison { Same, Different, Failed };

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Whether the file at actual holds the bytes of the file at expected; with
// lineEndsMayGo, also when it lacks only line ends at the end of expected.
Comparison CompareFiles(const std::string& actual, const std::string& expected,
                        bool lineEndsMayGo) {
    int a = OpenFile(actual, O_RDONLY);
    if (a < 0) return Comparison::Failed;
    int e = OpenFile(expected, O_RDONLY);
    if (e < 0) {
        // close may change errno, and the caller needs the one from the failed open.
        int error = errno;
        ::close(a);
        errno = error;
        return Comparison::Failed;
    }
    constexpr size_t kBlock = 64 * 1024;
    std::unique_ptr<char[]> left(new char[kBlock]), right(new char[kBlock]);
    // A read may return less than was asked for before the file ends, so fill repeats it until the
    // block is full or read gives 0. The loop below relies on this: it takes a short block as the
    // end of that file.
    auto fill = [](int fd, char* buffer, size_t& size) {
        size = 0;
        while (size < kBlock) {
            ssize_t got = ::read(fd, buffer + size, kBlock - size);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) break;
            size += static_cast<size_t>(got);
        }
        return true;
    };
    Comparison result = Comparison::Same;
    bool actualEnded = false;
    for (;;) {
        size_t got = 0, want = 0;
        if (!fill(a, left.get(), got) || !fill(e, right.get(), want)) {
            result = Comparison::Failed;
            break;
        }
        // Once actual has run out, bytes that turn up in it later count as a difference.
        if (actualEnded && got > 0) {
            result = Comparison::Different;
            break;
        }
        size_t common = std::min(got, want);
        if (std::memcmp(left.get(), right.get(), common) != 0) {
            result = Comparison::Different;
            break;
        }
        if (got > want) {
            result = Comparison::Different;
            break;
        }
        // With actual "abc" and expected "abc\r\n", got is 3 and want is 5; bytes 3 and 4 are line
        // ends, so the loop goes on, and the next round reads 0 and 0 and ends as Same. Actual
        // "abc\n" fails earlier, in memcmp, where its \n meets \r.
        if (got < want) {
            // What the actual part lacks may only be line ends at the very end.
            bool onlyLineEnds = lineEndsMayGo;
            for (size_t i = common; onlyLineEnds && i < want; ++i)
                onlyLineEnds = IsLineEnd(right[i]);
            if (!onlyLineEnds) {
                result = Comparison::Different;
                break;
            }
            actualEnded = true;
        }
        // got is 0 here too, since a larger got has already left the loop. Expected is read to its
        // end even after actual has ended, so that line ends beyond this block are checked as
        // well.
        if (want == 0) break;
    }
    int error = errno;
    ::close(a);
    ::close(e);
    errno = error;
    return result;
}

std::string Label(const ExpectedPart& part) {
    return "part " + part.index + " '" + Printable(part.name) + "'";
}

// Good for a single Run, because result_ and frames_ are not reset. The engine is borrowed and
// must outlive the object.
class Checker final : public IChildProcessor, public IExtractionSink {
public:
    explicit Checker(IKovEngine* engine) : engine_(engine) {}

    CheckResult Run(const std::string& rebuilt, const std::string& name,
                    const std::vector<ExpectedPart>& expected) {
        HostItem container;
        container.SetName(name.c_str());
        container.SetPath(rebuilt.c_str());
        container.SetValueC(0);  // read-only
        int32_t recognised = 0;
        KovStatus status = Process(container, expected, recognised);
        // A problem seen in a callback names the part concerned, so it goes before the engine's
        // overall status.
        if (!result_.problem.empty()) return result_;
        if (status < 0 && !recognised) {
            Fail("the engine could not read it (" + DescribeStatus(status) + ")", true);
        } else if (!recognised) {
            // Not being recognised gives no cause, so the file is scanned once more for one. The
            // cause is added only when that scan opened the file and refused it too.
            ScanReason reason = ScanForReason(rebuilt);
            Fail("it is not a mail file" +
                 (reason.opened && !reason.isMail ? ": " + reason.Text() : std::string()));
        } else if (status < 0) {
            Fail("taking it apart failed: " + DescribeStatus(status), OutcomeOfStatus(status) != kExitFailed);
        }
        return result_;
    }

    KovStatus ProcessChild(IItem* child, IExtractionSink*, uint16_t* reply, char* path) override {
        if (!child || !reply || !path) return ERR_INVALID_ARG;
        *reply = static_cast<uint16_t>(ReplyCode::Unchanged);
        // Reply and path are set before any check, so that each later return leaves the child
        // unchanged.
        path[0] = '\0';
        // After the first problem, positions in the list no longer match reliably, so the
        // remaining children pass unchecked.
        if (!result_.problem.empty()) return S_OK;
        Frame& frame = frames_.back();
        char name[KOV_PATH_SIZE] = {};
        char workPath[KOV_PATH_SIZE] = {};
        int32_t charset = 0;
        child->GetName(name);
        child->GetPath(workPath);
        child->GetCharset(&charset);
        std::string got = NameToUtf8(name, charset);
        if (frame.next >= frame.expected->size()) {
            Fail("a part that should not be there comes out: '" + Printable(got) + "'" + frame.where);
            return S_OK;
        }
        const ExpectedPart& part = (*frame.expected)[frame.next++];
        // A made-up name is checked for its form only; its digits may differ from those seen
        // before.
        bool sameName = part.madeUpName ? IsMadeUpName(got) : got == part.name;
        // Looks one part ahead to tell a lost part from a renamed one. With a, b, c expected and b
        // coming first, a is reported missing; with c coming first, b does not match either, so a
        // is reported as named 'c'.
        if (!sameName && frame.next < frame.expected->size() &&
            (*frame.expected)[frame.next].name == got) {
            Fail(Label(part) + frame.where + " is missing");
            return S_OK;
        }
        if (!sameName) {
            Fail(Label(part) + frame.where + " comes out named '" + Printable(got) + "'");
            return S_OK;
        }
        if (!part.content.empty()) {
            switch (CompareFiles(workPath, part.content, part.lineEndsMayGo)) {
            case Comparison::Same: break;
            case Comparison::Different:
                Fail(Label(part) + frame.where +
                     (part.replaced ? " does not come out with the new content (its transfer "
                                      "encoding cannot carry it)"
                                    : " comes out with other bytes"));
                return S_OK;
            case Comparison::Failed:
                Fail(SystemError(Label(part) + frame.where + " cannot be compared"), true);
                return S_OK;
            }
        }
        if (part.nested) {
            HostItem nested;
            nested.SetName(name);
            nested.SetPath(workPath);
            nested.SetCharset(charset);
            nested.SetParent(frame.item->Info());
            nested.SetValueC(0);
            // The place grows outwards: for part 2.1 inside part 2 it reads " in attached mail 2.1
            // in attached mail 2".
            std::string where = " in attached mail " + part.index + frame.where;
            int32_t recognised = 0;
            KovStatus status = Process(nested, part.children, recognised, where);
            if (result_.problem.empty() && (status < 0 || !recognised))
                Fail("attached mail " + part.index + " '" + Printable(part.name) + "'" +
                         frame.where + " is no longer a mail file that the engine takes apart",
                     status < 0 && OutcomeOfStatus(status) != kExitFailed);
        }
        return S_OK;
    }

    KovStatus OnObjectBegin(IItemInfo*, int32_t*) override { return S_OK; }
    KovStatus OnChildFound(IItemInfo*, const char*, int32_t*) override { return S_OK; }
    KovStatus OnChildFailed(IItemInfo*, KovStatus status, const char* name,
                            int32_t* goOn) override {
        if (goOn) *goOn = 1;
        const Frame& frame = frames_.back();
        if (frame.next < frame.expected->size()) ++frames_.back().next;
        Fail("the part '" + Printable(name ? name : "") + "'" + frame.where +
                 " cannot be decoded: " + DescribeStatus(status),
             OutcomeOfStatus(status) != kExitFailed);
        return S_OK;
    }
    KovStatus CheckAbort() override { return S_OK; }

private:
    // One level of mail being taken apart. item and expected are borrowed from the caller of
    // Process; next is the position of the part that should come out next, and where is the ending
    // for messages about this level, empty for the outermost mail.
    struct Frame {
        HostItem* item;
        const std::vector<ExpectedPart>* expected;
        size_t next;
        std::string where;
    };

    KovStatus Process(HostItem& container, const std::vector<ExpectedPart>& expected,
                      int32_t& recognised, const std::string& where = "") {
        frames_.push_back({&container, &expected, 0, where});
        uint16_t reply = 0;
        char rebuilt[KOV_PATH_SIZE] = {};
        int32_t declined = 0;
        KovStatus status =
            engine_->Process(this, &container, this, &reply, rebuilt, &recognised, &declined);
        // The check wants no output from the engine, so a file it names here is removed.
        if (rebuilt[0]) ::unlink(rebuilt);
        Frame frame = frames_.back();
        frames_.pop_back();
        // Parts left over count as missing only when the engine got through the mail; otherwise
        // its failure is the thing to report. With three expected and next at 2, the third is
        // named.
        if (status >= 0 && recognised && frame.next < expected.size())
            Fail(Label(expected[frame.next]) + where + " is missing");
        return status;
    }

    // Keeps the first problem only, so a fault inside an attached mail is not covered by what
    // follows from it further out.
    void Fail(const std::string& problem, bool ioFailure = false) {
        if (!result_.problem.empty()) return;
        result_.problem = problem;
        result_.ioFailure = ioFailure;
    }

    IKovEngine* engine_;
    std::vector<Frame> frames_;
    CheckResult result_;
};

}  // namespace

bool IsMadeUpName(const std::string& name) {
    const std::string prefix = "Unknown", suffix = ".data";
    // At least four digits are needed, 16 characters in all. Checking this first also keeps the
    // subtraction below from wrapping and the prefix and suffix from overlapping.
    if (name.size() < prefix.size() + 4 + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    // isxdigit takes capitals as well, so these are turned away separately: "Unknown00af.data"
    // passes and "Unknown00AF.data" does not.
    for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) ||
            std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

CheckResult CheckRebuiltMail(IKovEngine* engine, const std::string& rebuilt, const std::string& name,
                             const std::vector<ExpectedPart>& expected) {
    return Checker(engine).Run(rebuilt, name, expected);
}

}  // namespace mimex::tool
