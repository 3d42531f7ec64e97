// The whole extraction path through the public interface: an engine, a
// host whose answers come from the first four input bytes, and a container
// made of the rest.  Containers may be changed (GetValueC is 1), so rebuilds
// happen.  After every run the work directory must hold nothing but the
// rebuilt container, and every replacement file handed to the engine must
// be gone.  When no new name or type is set (so that no header line can
// grow past the line limit) and no child is nested, the rebuilt container
// must scan as a mail file again, whatever the replacement content, and
// (when nothing was removed) hand over the same children, the replaced ones
// with the replacement's bytes.
//
// Control bytes:
//   0, 1  two bits per child for the first eight children: the reply 0 to 3
//   2     bit 0 new name, bit 1 new type (for replies 1 and 2), bit 2 nest
//         (each child is processed as a container first), bit 3 continue
//         after a failed child, bit 4 children past the eighth answer 7,
//         bit 5 container valueA 1, bits 6-7 the container's extension
//   3     low four bits: CheckAbort fails on that call (0: never); high four
//         bits: replacement length, in steps of 7 bytes, taken from the mail
#include "fuzz_host.h"
#include "fuzz_support.h"

#include "parser/scanner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using mimex::fuzz::Fail;

// New names and types a host might set: ordinary ones, ones that need
// quoting, ones with line ends, and the longest that fit.
const char* const kNewNames[] = {
    "renamed.txt",
    "quote\"and\\backslash.bin",
    "line\r\nBcc: injected@example.com",
    "=?utf-8?B?w6TDtsO8LnR4dA==?=",
    "",
};
const char* const kNewTypes[] = {
    "text/plain",
    "application/x-new\r\nX-Injected: 1",
    "image/png; charset=\"x\"",
    "",
};

std::string LongText(size_t length, char c) { return std::string(length, c); }

// Empty, or beginning with an empty line.
bool HoldsNoHeader(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    int c = std::fgetc(file);
    std::fclose(file);
    return c == EOF || c == '\r' || c == '\n';
}

// Whether the file scans as a mail file.
bool ScansAsMail(const std::string& path, mimex::MimeError& reason) {
    mimex::FileStream stream;
    if (!stream.Open(path.c_str())) return false;
    mimex::MimeStructure structure;
    const mimex::Outcome scanned = mimex::ScanStructure(stream, structure);
    reason = scanned.reason();
    mimex::FreeStructure(structure);
    return scanned.ok();
}

// Processes the rebuilt container again, answering 0 throughout: its
// children must be the first run's, with the replaced ones holding the
// replacement content.
void CheckRoundTrip(IKovEngine* engine, const std::string& path, const std::string& host,
                    const mimex::fuzz::HostScript& first,
                    const mimex::fuzz::FuzzProcessor& firstRun) {
    static const bool verbose = std::getenv("MIMEX_FUZZ_VERBOSE") != nullptr;
    if (verbose) std::fprintf(stderr, "round trip of %zu children\n", firstRun.contents.size());
    mimex::fuzz::HostScript again;
    again.goOnAfterFailure = first.goOnAfterFailure;
    mimex::test::HostItem container(path);
    container.valueC = 1;  // the container may be changed
    mimex::fuzz::FuzzSink sink(again);
    mimex::fuzz::FuzzProcessor processor(again, engine, host);
    uint16_t reply = 0xFFFF;
    char rebuilt[KOV_PATH_SIZE] = {};
    int32_t recognised = -1;
    int32_t declined = -1;
    KovStatus status = engine->Process(&processor, &container, &sink, &reply, rebuilt,
                                       &recognised, &declined);
    if (status != S_OK || reply != 0 || recognised != 1) Fail("rebuilt container not processed again");
    if (processor.contents.size() != firstRun.contents.size())
        Fail("rebuilt container has another number of children",
             std::to_string(firstRun.contents.size()) + " -> " +
                 std::to_string(processor.contents.size()));
    for (size_t i = 0; i < processor.contents.size(); ++i) {
        const std::string& expected =
            firstRun.answers[i] == 0 ? firstRun.contents[i] : first.replacement;
        if (processor.contents[i] != expected)
            Fail("child content changed by the rebuild, child", std::to_string(i));
    }
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static IKovEngine* engine = [] {
        IKovEngine* created = nullptr;
        if (KovNewMimeEngine(&created) != S_OK || created == nullptr) Fail("KovNewMimeEngine");
        return created;
    }();
    static const std::string work = mimex::fuzz::ScratchSubdirectory("process", "work");
    static const std::string host = mimex::fuzz::ScratchSubdirectory("process", "host");
    static const std::string in = mimex::fuzz::ScratchSubdirectory("process", "in");
    static const bool configured = engine->SetWorkDirectory(work.c_str()) == S_OK;
    if (!configured) Fail("SetWorkDirectory");

    if (size < 4) return 0;
    const uint8_t* mail = data + 4;
    const size_t mailSize = size - 4;

    mimex::fuzz::HostScript script;
    script.replies = static_cast<uint16_t>(data[0] | (data[1] << 8));
    script.setNewName = (data[2] & 0x01) != 0;
    script.setNewType = (data[2] & 0x02) != 0;
    script.nest = (data[2] & 0x04) != 0;
    script.goOnAfterFailure = (data[2] & 0x08) != 0;
    script.refuseLater = (data[2] & 0x10) != 0;
    script.abortAfter = data[3] & 0x0F;
    size_t replacementLength = std::min<size_t>(static_cast<size_t>(data[3] >> 4) * 7, mailSize);
    script.replacement.assign(reinterpret_cast<const char*>(mail), replacementLength);
    const bool rescan = !script.setNewName && !script.setNewType && !script.nest;
    // The name and type choice hangs on the replies, so that it mutates too.
    unsigned pick = data[0] ^ data[1];
    size_t nameChoice = pick % (std::size(kNewNames) + 1);
    script.newName = nameChoice < std::size(kNewNames) ? kNewNames[nameChoice]
                                                       : LongText(KOV_PATH_SIZE - 1, 'n');
    size_t typeChoice = (pick >> 3) % (std::size(kNewTypes) + 1);
    script.newType = typeChoice < std::size(kNewTypes) ? kNewTypes[typeChoice]
                                                       : LongText(KOV_TYPE_SIZE - 1, 't');

    static const char* const kExtensions[] = {".eml", ".mime", "", ".a.b.uue"};
    std::string name = std::string("input") + kExtensions[(data[2] >> 6) & 3];
    mimex::test::HostItem container(in + "/" + name, name);
    container.valueC = 1;  // the container may be changed
    container.valueA = (data[2] & 0x20) != 0 ? 1 : 0;
    mimex::fuzz::WriteWholeFile(container.path, mail, mailSize);

    mimex::fuzz::FuzzSink sink(script);
    mimex::fuzz::FuzzProcessor processor(script, engine, host);
    uint16_t reply = 0xFFFF;
    char rebuilt[KOV_PATH_SIZE];
    std::memset(rebuilt, 'x', sizeof rebuilt);
    int32_t recognised = -1;
    int32_t declined = -1;
    KovStatus status = engine->Process(&processor, &container, &sink, &reply, rebuilt,
                                       &recognised, &declined);

    if (strnlen(rebuilt, sizeof rebuilt) == sizeof rebuilt) Fail("rebuilt path not terminated");
    if (container.badCharsets != 0) Fail("charset index out of the table");
    static const bool verbose = std::getenv("MIMEX_FUZZ_VERBOSE") != nullptr;
    if (verbose)
        std::fprintf(stderr, "status %08X reply %u recognised %d declined %d rebuilt %s\n",
                     static_cast<uint32_t>(status), reply, recognised, declined, rebuilt);
    if (reply > 3) Fail("reply out of range", std::to_string(reply));
    if ((recognised != 0 && recognised != 1) || (declined != 0 && declined != 1))
        Fail("recognised or declined not a flag");
    if (reply == 2 && rebuilt[0] == '\0') Fail("reply 2 without a rebuilt path");
    if (reply != 2 && rebuilt[0] != '\0' && status >= 0) Fail("rebuilt path without reply 2");
    (void)status;

    // Only the rebuilt container may stay; it is the host's, so it goes now.
    std::string rebuiltName;
    if (rebuilt[0] != '\0') {
        std::string path = rebuilt;
        if (path.rfind(work + "/", 0) != 0) Fail("rebuilt container outside the work directory", path);
        if (!IsRegularFile(path)) Fail("rebuilt container missing", path);
        rebuiltName = path.substr(work.size() + 1);
        mimex::MimeError reason = mimex::MimeError::None;
        // A header block made only of content fields loses them all when
        // its entry is removed or replaced raw, leaving a bare empty line or
        // nothing: no mail file, but nothing of the rest was lost either.
        if (rescan && status == S_OK && reply == 2 && !HoldsNoHeader(path) &&
            !ScansAsMail(path, reason)) {
            static const bool keep = std::getenv("MIMEX_FUZZ_KEEP_REBUILT") != nullptr;
            if (keep) ::rename(path.c_str(), "rebuilt-not-mail.eml");
            Fail("rebuilt container is no mail file, reason", std::to_string(static_cast<int>(reason)));
        }
        bool deleted = false;
        for (uint16_t answer : processor.answers) deleted = deleted || answer == 3;
        if (rescan && status == S_OK && reply == 2 && script.abortAfter == 0 &&
            !script.refuseLater && !deleted) {
            static const bool keep = std::getenv("MIMEX_FUZZ_KEEP_REBUILT") != nullptr;
            if (keep) {
                std::string copy = "cp '" + path + "' rebuilt-last.eml";
                if (std::system(copy.c_str()) != 0) Fail("cp");
            }
            CheckRoundTrip(engine, path, host, script, processor);
        }
        ::unlink(path.c_str());
    }
    for (const std::string& left : mimex::fuzz::ListDirectory(work)) {
        ::unlink((work + "/" + left).c_str());
        Fail("left in the work directory:", left);
    }
    for (const std::string& left : mimex::fuzz::ListDirectory(host)) {
        ::unlink((host + "/" + left).c_str());
        Fail("replacement file not removed:", left);
    }
    ::unlink(container.path.c_str());
    return 0;
}
