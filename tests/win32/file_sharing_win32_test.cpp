// Files that other programs hold open, as Windows keeps them: a container
// that a delivery, a backup or another scanner holds without sharing it (or
// locks) is a failure to read, to be tried again, not a file that is not
// mail; a work file that the host still holds when the engine is done with
// it goes once the host lets it go; and the host's own files are never
// taken for others because of a name.
#include "driver/driver_fixture.h"

#include <windows.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace mimex::test {
namespace {

// A handle of "another program" on a file.
class Held {
public:
    Held(const std::string& path, DWORD access, DWORD share)
        : handle_(::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Held() { Close(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return handle_; }
    void Close() {
        if (IsOpen()) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

// Opened as most programs open a file: shared for reading and writing, not
// for deletion, so that DeleteFileA fails while it is open.
constexpr DWORD kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

class LambdaProcessor final : public IChildProcessor {
public:
    std::function<KovStatus(IItem*, uint16_t*, char*)> answer;
    KovStatus ProcessChild(IItem* child, IExtractionSink*, uint16_t* reply, char* path) override {
        return answer(child, reply, path);
    }
};

std::string PathOf(IItem* child) {
    char path[KOV_PATH_SIZE] = {};
    child->GetPath(path);
    return path;
}

using Win32Sharing = DriverTest;

TEST_F(Win32Sharing, AContainerHeldWithoutSharingIsAFailureToReadNotADecline) {
    HostItem& container = Container("held.eml", kTwoAttachments);
    struct Case {
        const char* what;
        DWORD access, share;
    } cases[] = {
        {"opened by another program that shares nothing", GENERIC_READ | GENERIC_WRITE, 0},
        {"opened for writing by one that shares only writing", GENERIC_WRITE, FILE_SHARE_WRITE},
    };
    // (A byte-range lock, ERROR_LOCK_VIOLATION on reading, is a failed read
    // of the scan and so ERR_OPEN_FAILED too; Wine does not enforce such
    // locks on reads, so it cannot be shown here.)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.Clear();
        Held other(container.path, c.access, c.share);
        ASSERT_TRUE(other.IsOpen());
        ProcessResult result = Run(container);
        EXPECT_EQ(result.status, ERR_OPEN_FAILED);
        EXPECT_EQ(result.recognised, 0);
        EXPECT_EQ(result.declined, 0);
        EXPECT_EQ(result.reply, 0);
        EXPECT_TRUE(log.Lines().empty()) << "the host was called";
        other.Close();

        // Once the other program lets go, the same file is mail.
        result = Run(container);
        EXPECT_EQ(result.status, S_OK);
        EXPECT_EQ(result.recognised, 1);
    }
}

TEST_F(Win32Sharing, NoFileThatMayBeReadIsStillDeclined) {
    // CreateFileA answers access denied for a directory, as for a file whose
    // rules forbid reading it (which Wine, run as root, cannot show).
    HostItem& directory = Container("dir.eml", "");
    ASSERT_TRUE(::DeleteFileA(directory.path.c_str()));
    ASSERT_TRUE(::CreateDirectoryA(directory.path.c_str(), nullptr));
    HostItem missing(host.File("missing.eml"), "missing.eml", &log);
    for (HostItem* container : {&directory, &missing}) {
        SCOPED_TRACE(container->path);
        ProcessResult result = Run(*container);
        EXPECT_EQ(result.status, S_OK);
        EXPECT_EQ(result.recognised, 0);
        EXPECT_EQ(result.declined, 1);
    }
    ::RemoveDirectoryA(directory.path.c_str());
}

TEST_F(Win32Sharing, AWorkFileTheHostStillHoldsGoesWhenTheHostLetsItGo) {
    HostItem& container = Container("mail.eml", kTwoAttachments);
    LambdaProcessor holder;
    std::optional<Held> first;
    std::string firstPath;
    bool stayedWhileHeld = false;
    int calls = 0;
    holder.answer = [&](IItem* child, uint16_t* reply, char*) {
        *reply = 0;
        if (calls++ == 0) {
            // The host keeps the first child open past its answer ...
            firstPath = PathOf(child);
            first.emplace(firstPath, GENERIC_READ, kShareNoDelete);
        } else {
            // ... and lets it go while it handles the second.
            stayedWhileHeld = FileExists(firstPath);
            first.reset();
        }
        return S_OK;
    };
    ProcessResult result = RunProcess(engine, holder, container, sink);
    ASSERT_EQ(result.status, S_OK);
    ASSERT_EQ(calls, 2);
    EXPECT_TRUE(stayedWhileHeld) << "the removal did not fail: nothing was held";
    // Tried again after the host returned: gone before Process returns.
    EXPECT_FALSE(FileExists(firstPath));
    EXPECT_TRUE(work.List().empty());
}

TEST_F(Win32Sharing, FilesStillHeldWhenProcessEndsGoAtTheNextCallOrWithTheEngine) {
    HostItem& container = Container("mail.eml", kTwoAttachments);
    container.valueC = 1;
    // The first child is changed in place (its work file is the entry's
    // content, removed by the rebuild), the second is replaced by a host
    // file; the host holds both past the end of Process.
    LambdaProcessor holder;
    std::optional<Held> changed, replacement;
    std::string changedPath, replacementPath = host.File("replacement.bin");
    int calls = 0;
    holder.answer = [&](IItem* child, uint16_t* reply, char* path) {
        if (calls++ == 0) {
            changedPath = PathOf(child);
            WriteFile(changedPath, "changed");
            changed.emplace(changedPath, GENERIC_READ, kShareNoDelete);
            *reply = static_cast<uint16_t>(ReplyCode::ChangedInPlace);
        } else {
            WriteFile(replacementPath, "replaced");
            replacement.emplace(replacementPath, GENERIC_READ, kShareNoDelete);
            std::snprintf(path, KOV_PATH_SIZE, "%s", replacementPath.c_str());
            *reply = static_cast<uint16_t>(ReplyCode::ReplaceWithFile);
        }
        return S_OK;
    };
    ProcessResult result = RunProcess(engine, holder, container, sink);
    hostOwned.insert(result.rebuiltPath);
    ASSERT_EQ(result.status, S_OK);
    ASSERT_EQ(result.reply, 2);
    EXPECT_TRUE(FileExists(changedPath));
    EXPECT_TRUE(FileExists(replacementPath));

    // The work file goes at the end of the next call once it is let go.
    changed.reset();
    HostItem& other = Container("other.eml", kTwoAttachments);
    EXPECT_EQ(Run(other).status, S_OK);
    EXPECT_FALSE(FileExists(changedPath));

    // The host's file is let go and moved away, and the host makes a new
    // file of the same name: the engine's last try, at its release, leaves
    // that one alone.  (Moved rather than deleted: under Wine a file's index
    // is its inode number, which Linux may give the next new file at once;
    // NTFS never gives an index again.)
    replacement.reset();
    const std::string moved = host.File("moved.bin");
    ASSERT_TRUE(::MoveFileA(replacementPath.c_str(), moved.c_str()));
    WriteFile(replacementPath, "the host's new file");
    DeleteEngine(engine);
    engine = NewEngine();
    EXPECT_EQ(ReadFile(replacementPath), "the host's new file");
    EXPECT_EQ(ReadFile(moved), "replaced");
}

TEST_F(Win32Sharing, AFileStillHeldIsTriedOnceMoreWhenTheEngineGoes) {
    HostItem& container = Container("mail.eml", kTwoAttachments);
    LambdaProcessor holder;
    std::optional<Held> kept;
    std::string keptPath;
    int calls = 0;
    holder.answer = [&](IItem* child, uint16_t* reply, char*) {
        if (calls++ == 0) {
            keptPath = PathOf(child);
            kept.emplace(keptPath, GENERIC_READ, kShareNoDelete);
        }
        *reply = 0;
        return S_OK;
    };
    ASSERT_EQ(RunProcess(engine, holder, container, sink).status, S_OK);
    EXPECT_TRUE(FileExists(keptPath));
    kept.reset();
    DeleteEngine(engine);
    engine = NewEngine();
    EXPECT_FALSE(FileExists(keptPath));
}

}  // namespace
}  // namespace mimex::test
