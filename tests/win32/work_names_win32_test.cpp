// Work directory and work-file names as Windows gives them: the system's
// temporary directory with its trailing backslash, the backslash as the
// only separator that counts, the DLL's slot 5 in Microsoft's form.
#include "engine/engine_base.h"
#include "support/scripted_host.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace mimex {
namespace {

class Engine final : public EngineBase {
public:
    KovStatus Process(IChildProcessor*, IItemObject*, IExtractionSink*, uint16_t*, char*,
                      int32_t*, int32_t*) override {
        return E_FAIL;
    }
    std::string Directory() const { return workDirectory_; }
    std::string Prefix() const { return prefixLetters_; }
    void SetCounter(uint32_t value) { nameCounter_ = value; }
};

TEST(Win32WorkDirectory, NullTakesTheSystemTemporaryDirectoryWithItsBackslash) {
    char expected[MAX_PATH + 1];
    DWORD length = ::GetTempPathA(sizeof expected, expected);
    ASSERT_GT(length, 0u);
    ASSERT_EQ(expected[length - 1], '\\');
    Engine engine;
    EXPECT_EQ(engine.SetWorkDirectory(nullptr), S_OK);
    EXPECT_EQ(engine.Directory(), expected);
}

TEST(Win32WorkNames, OnlyABackslashEndsTheDirectory) {
    test::TempDir tmp;  // made with backslashes: C:\users\...\mimex-test-N
    std::string dir = tmp.path();
    struct Case {
        std::string directory;
        std::string expectedStart;
    } cases[] = {
        {dir, dir + "\\TM"},
        {dir + "\\", dir + "\\TM"},
        // A forward slash is no separator of work names: a backslash follows.
        {dir + "/", dir + "/\\TM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        Engine engine;
        ASSERT_EQ(engine.SetWorkDirectory(c.directory.c_str()), S_OK);
        engine.SetCounter(10);
        char name[KOV_PATH_SIZE];
        ASSERT_EQ(engine.FormatWorkName(name, 0), S_OK);
        EXPECT_EQ(name, c.expectedStart + engine.Prefix() + "000B");
    }
}

TEST(Win32WorkNames, FilesAreMadeInBinaryModeAndExclusively) {
    test::TempDir tmp;
    Engine engine;
    ASSERT_EQ(engine.SetWorkDirectory(tmp.path().c_str()), S_OK);
    engine.SetCounter(10);
    char path[KOV_PATH_SIZE];
    OutputFile first;
    ASSERT_EQ(engine.MakeWorkFile(".txt", path, first), S_OK);
    ASSERT_TRUE(first.Close());
    EXPECT_EQ(test::ReadFile(path), "");
    // The same name again is taken: the next attempt moves on by 201.
    engine.SetCounter(10);
    char second[KOV_PATH_SIZE];
    OutputFile secondFile;
    ASSERT_EQ(engine.MakeWorkFile(".txt", second, secondFile), S_OK);
    ASSERT_TRUE(secondFile.Close());
    EXPECT_EQ(std::string(second), tmp.path() + "\\TM" + engine.Prefix() + "00D4.txt");
    DWORD attributes = ::GetFileAttributesA(path);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST(Win32Plugin, SlotFiveIsMicrosoftsDeletingDestructor) {
    // Flags 1, as `delete engine` in a host built with Microsoft's compiler:
    // destroyed and freed, the object's address returned.  (The many-engines
    // check of the Microsoft-ABI host shows that nothing leaks.)
    test::EngineLibrary library;
    IKovEngine* engine = library.Create();
    EXPECT_EQ(engine->DestroyEngine(1), static_cast<void*>(engine));
    IKovEngine* another = library.Create();
    EXPECT_EQ(another->SetExtensionFilter(1), S_OK);
    library.Destroy(another);
}

TEST(Win32Plugin, BinaryModeKeepsCarriageReturns) {
    // Offsets are bytes of the file: a CR LF mail comes back byte for byte.
    test::TempDir tmp;
    std::string mail =
        "Subject: s\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n"
        "Content-Type: application/octet-stream; name=\"x.bin\"\r\n\r\nline\r\nnext\r\n--B--\r\n";
    std::string path = tmp.Write("mail.eml", mail);
    test::EngineLibrary library;
    IKovEngine* engine = library.Create();
    ASSERT_EQ(engine->SetWorkDirectory(tmp.path().c_str()), S_OK);
    test::HostItem container(path, "mail.eml");
    test::CallLog log;
    test::ScriptedProcessor processor(log, tmp.path());
    test::RecordingSink sink(log);
    test::ProcessResult result = test::RunProcess(engine, processor, container, sink);
    EXPECT_EQ(result.status, S_OK);
    ASSERT_EQ(processor.seen.size(), 1u);
    EXPECT_EQ(processor.seen[0].content, "line\r\nnext");
    library.Destroy(engine);
}

}  // namespace
}  // namespace mimex
