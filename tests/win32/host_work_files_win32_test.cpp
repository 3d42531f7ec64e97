// Work files that a Windows host makes with CreateFileA and hands to the
// engine as HANDLEs: the engine writes through the handle and closes it
// before the host sees the child, so that a host that shares nothing can
// read, keep or delete its file.
#include "driver/driver_fixture.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace mimex::test {
namespace {

// Opens every file without sharing it, as a careful host would, and checks
// at each step that the engine holds it no longer.
class SharingNothingHost {
public:
    explicit SharingNothingHost(std::string directory) : directory_(std::move(directory)) {}

    KovWorkFileHost Table() {
        KovWorkFileHost table = {};
        table.version = KOV_WORK_FILES_VERSION;
        table.context = this;
        table.CreateWorkFile = &SharingNothingHost::Create;
        table.ReleaseWorkFile = &SharingNothingHost::Release;
        return table;
    }

    struct Made {
        std::string path;
        HANDLE handle;
        bool closedWhenSeen = false;
        bool closedWhenReleased = false;
        int32_t written = -1;
        int64_t size = -1;
    };
    std::vector<Made> made;

    // Whether nothing but the caller could open the file now.
    static bool NobodyHolds(const std::string& path) {
        HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        ::CloseHandle(handle);
        return true;
    }

    // The handle given to the engine is no longer open.
    static bool HandleClosed(HANDLE handle) {
        DWORD flags = 0;
        return ::GetHandleInformation(handle, &flags) == 0;
    }

private:
    static KovStatus KOV_CDECL Create(void* context, const KovChildFacts* child,
                                      KovWorkFile* file) {
        auto* self = static_cast<SharingNothingHost*>(context);
        std::string path = self->directory_ + "\\kept-" + child->name;
        HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return E_FAIL;
        file->handle = static_cast<int64_t>(reinterpret_cast<intptr_t>(handle));
        std::snprintf(file->path, sizeof file->path, "%s", path.c_str());
        self->made.push_back({path, handle});
        return S_OK;
    }

    static void KOV_CDECL Release(void* context, const KovWorkFile* file, int32_t written) {
        auto* self = static_cast<SharingNothingHost*>(context);
        for (Made& m : self->made) {
            if (m.path != file->path) continue;
            m.closedWhenReleased = HandleClosed(m.handle) && NobodyHolds(m.path);
            m.written = written;
            m.size = file->size;
        }
    }

    std::string directory_;
};

class LookingProcessor final : public IChildProcessor {
public:
    explicit LookingProcessor(SharingNothingHost& host) : host_(host) {}
    std::vector<std::string> contents;
    KovStatus ProcessChild(IItem* child, IExtractionSink*, uint16_t* reply, char* path) override {
        char at[KOV_PATH_SIZE] = {};
        child->GetPath(at);
        for (auto& m : host_.made)
            if (m.path == at)
                m.closedWhenSeen = SharingNothingHost::HandleClosed(m.handle) &&
                                   SharingNothingHost::NobodyHolds(m.path);
        contents.push_back(ReadFile(at));
        *reply = 0;
        path[0] = '\0';
        return S_OK;
    }

private:
    SharingNothingHost& host_;
};

using Win32HostWorkFiles = DriverTest;

TEST_F(Win32HostWorkFiles, AHandleOfCreateFileAIsWrittenAndClosedBeforeTheHostSeesTheChild) {
    TempDir kept;
    SharingNothingHost maker(kept.path());
    KovWorkFileHost table = maker.Table();
    ASSERT_EQ(Library().SetWorkFileHost(engine, &table), S_OK);
    LookingProcessor looking(maker);
    HostItem& container = Container("mail.eml", kTwoAttachments);
    ProcessResult result = RunProcess(engine, looking, container, sink);
    ASSERT_EQ(result.status, S_OK);
    EXPECT_EQ(looking.contents, (std::vector<std::string>{"hello", "PDF"}));
    ASSERT_EQ(maker.made.size(), 2u);
    for (const auto& m : maker.made) {
        EXPECT_TRUE(m.closedWhenSeen) << m.path;
        EXPECT_TRUE(m.closedWhenReleased) << m.path;
        EXPECT_EQ(m.written, 1) << m.path;
        // The host's file stays until the host removes it, which it may.
        EXPECT_TRUE(::DeleteFileA(m.path.c_str())) << m.path;
    }
    EXPECT_EQ(maker.made[0].size, 5);
    EXPECT_EQ(maker.made[1].size, 3);
    EXPECT_TRUE(work.List().empty());
}

}  // namespace
}  // namespace mimex::test
