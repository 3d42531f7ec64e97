/*
 * Plays the host's side of an extraction as a HostScript dictates, and calls Fail when the engine
 * hands over bad arguments, unterminated strings or a missing work file. For each child the
 * processor draws an answer, records the content if the child is top-level, may pass the child
 * back to the engine as a container, and then carries out the answer. Nested runs use the same
 * processor and sink, so their children and abort checks advance the same counters as the outer
 * run's.
 */
#include "fuzz_host.h"

#include "fuzz_support.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace mimex::fuzz {

namespace {

std::string ReadWholeFile(const char* path) {
    std::string content;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) Fail("cannot read the child's work file", path);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
    std::fclose(file);
    return content;
}

// lstat does not follow links, so a symbolic link in place of the work file is refused.
bool IsRegularFile(const char* path) {
    struct stat info {};
    return ::lstat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// ---------------------------------------------------------------------------
KovStatus FuzzSink::OnObjectBegin(IItemInfo* container, int32_t* proceed) {
    if (container == nullptr || proceed == nullptr || *proceed != 1) Fail("OnObjectBegin arguments");
    return S_OK;
}

KovStatus FuzzSink::OnChildFound(IItemInfo* container, const char* name, int32_t* proceed) {
    if (container == nullptr || name == nullptr || proceed == nullptr || *proceed != 1)
        Fail("OnChildFound arguments");
    // strnlen stops at the buffer size, so a missing terminator is reported instead of read past.
    if (strnlen(name, KOV_PATH_SIZE) == KOV_PATH_SIZE) Fail("display name not terminated");
    return S_OK;
}

KovStatus FuzzSink::OnChildFailed(IItemInfo* container, KovStatus, const char* name,
                                  int32_t* goOn) {
    // The flag must arrive as 0, so that stopping is the default and only the script turns it to
    // 1.
    if (container == nullptr || name == nullptr || goOn == nullptr || *goOn != 0)
        Fail("OnChildFailed arguments");
    if (script_.goOnAfterFailure) *goOn = 1;
    return S_OK;
}

// Once reached, the failure persists: with abortAfter 3, calls 1 and 2 return S_OK, and call 3 and
// all later ones E_FAIL.
KovStatus FuzzSink::CheckAbort() {
    ++checks_;
    return script_.abortAfter != 0 && checks_ >= script_.abortAfter ? E_FAIL : S_OK;
}

// ---------------------------------------------------------------------------
uint16_t FuzzProcessor::NextReply() {
    // Two bits per child, lowest first: replies 0x0009 gives 1 to the first child, 2 to the second
    // and 0 to the next six.
    int index = children_++;
    if (index < 8) return static_cast<uint16_t>((script_.replies >> (2 * index)) & 3);
    return script_.refuseLater ? 7 : 0;
}

KovStatus FuzzProcessor::ProcessChild(IItem* child, IExtractionSink* sink, uint16_t* reply,
                                      char* path) {
    if (child == nullptr || sink == nullptr || reply == nullptr || path == nullptr)
        Fail("ProcessChild arguments");
    char name[KOV_PATH_SIZE];
    char workPath[KOV_PATH_SIZE];
    // Filled with non-NUL bytes, so that a terminator found later must have been written by the
    // call.
    std::memset(name, 'x', sizeof name);
    std::memset(workPath, 'x', sizeof workPath);
    if (child->GetName(name) != S_OK || strnlen(name, sizeof name) == sizeof name)
        Fail("child name");
    if (child->GetPath(workPath) != S_OK || strnlen(workPath, sizeof workPath) == sizeof workPath)
        Fail("child path");
    if (!IsRegularFile(workPath)) Fail("child work file missing", workPath);

    // Drawn before any nested run, so a container takes its answer ahead of its own children.
    uint16_t answer = NextReply();
    // Read now, before a nested run or a replacement can touch the file; both vectors grow
    // together, so index i means the same child in each.
    if (depth_ == 0) {
        contents.push_back(ReadWholeFile(workPath));
        answers.push_back(answer);
    }
    path[0] = '\0';
    std::string nestedRebuilt;
    // The depth test limits nesting to one level; children met inside are answered without
    // re-entering the engine again.
    if (script_.nest && depth_ == 0) {
        // The child is a container in its turn; the engine is re-entered.
        ++depth_;
        // Starts out of range, so a reply the engine never sets fails the check below.
        uint16_t innerReply = 0xFFFF;
        char innerPath[KOV_PATH_SIZE] = "unset";
        int32_t recognised = -1;
        int32_t declined = -1;
        engine_->Process(this, static_cast<IItemObject*>(child), sink, &innerReply, innerPath,
                         &recognised, &declined);
        --depth_;
        if (innerReply > 3) Fail("nested reply out of range");
        if (strnlen(innerPath, sizeof innerPath) == sizeof innerPath) Fail("nested path");
        if (innerPath[0] != '\0') nestedRebuilt = innerPath;
    }

    if (answer == 1 || answer == 2) {
        if (script_.setNewName) child->SetNewName(script_.newName.c_str(), true);
        if (script_.setNewType) child->SetNewType(script_.newType.c_str(), true);
    }
    // Answer 1 overwrites the child's work file in place and leaves path empty, while answer 2
    // names a separate file in path.
    if (answer == 1) {
        WriteWholeFile(workPath, reinterpret_cast<const uint8_t*>(script_.replacement.data()),
                       script_.replacement.size());
    } else if (answer == 2) {
        if (!nestedRebuilt.empty()) {
            std::snprintf(path, KOV_PATH_SIZE, "%s", nestedRebuilt.c_str());
            nestedRebuilt.clear();  // handed over: the engine removes it
        } else {
            // The counter gives each replacement from this processor its own name, so a later one
            // cannot overwrite an earlier one.
            std::string file = hostDirectory_ + "/replacement-" + std::to_string(files_++);
            WriteWholeFile(file, reinterpret_cast<const uint8_t*>(script_.replacement.data()),
                           script_.replacement.size());
            std::snprintf(path, KOV_PATH_SIZE, "%s", file.c_str());
        }
    }
    // A nested rebuilt container that was not handed over is the host's.
    if (!nestedRebuilt.empty()) ::unlink(nestedRebuilt.c_str());
    *reply = answer;
    return S_OK;
}

}  // namespace mimex::fuzz
