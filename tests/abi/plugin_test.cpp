// The plug-in as a host sees it: loaded at run time, the two factory
// functions found by their decorated names, the engine reached by slot
// numbers, and nothing else of ours visible but the C function of the
// work-file extension.  These are the ELF facts
// (dlopen, the Itanium destructor slots, nm); the DLL's are in tests/win32.
#ifndef _WIN32
#include "abi/slots.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "mimeengine.h"

namespace mimex {
namespace {

using test::CallSlot;

constexpr char kNewName[] = "_Z16KovNewMimeEnginePP10IKovEngine";
constexpr char kDeleteName[] = "_Z19KovDeleteMimeEngineP10IKovEngine";
constexpr char kWorkFileHostName[] = "KovSetWorkFileHost";

// Engine slots in the Itanium C++ ABI: the destructor fills two, the
// complete-object form and then the deleting form.
enum EngineSlot : size_t {
    kSetWorkDirectory = 0,
    kSetExtensionFilter = 1,
    kReservedA = 2,
    kReservedB = 3,
    kProcess = 4,
    kCompleteDestructor = 5,
    kDeletingDestructor = 6,
};

using NewFn = int32_t (*)(void**);
using DeleteFn = int32_t (*)(void*);

class Plugin : public testing::Test {
protected:
    void SetUp() override {
        handle_ = ::dlopen(MIMEX_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << ::dlerror();
        create_ = reinterpret_cast<NewFn>(::dlsym(handle_, kNewName));
        destroy_ = reinterpret_cast<DeleteFn>(::dlsym(handle_, kDeleteName));
        ASSERT_NE(create_, nullptr);
        ASSERT_NE(destroy_, nullptr);
    }
    void TearDown() override {
        if (handle_ != nullptr) ::dlclose(handle_);
    }

    // Whether code or data at `address` belongs to the loaded plug-in.
    static bool InPlugin(const void* address) {
        Dl_info info;
        if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
        return std::string(info.dli_fname).find("libmimeengine.so") != std::string::npos;
    }

    void* handle_ = nullptr;
    NewFn create_ = nullptr;
    DeleteFn destroy_ = nullptr;
};

TEST_F(Plugin, DecoratedNamesAreTheOnesThePublicHeaderGives) {
    EXPECT_STREQ(KOV_NEW_ENGINE_SYMBOL, kNewName);
    EXPECT_STREQ(KOV_DELETE_ENGINE_SYMBOL, kDeleteName);
}

TEST_F(Plugin, CreateConfigureAndDeleteThroughTheExports) {
    EXPECT_TRUE(InPlugin(reinterpret_cast<const void*>(create_)));
    EXPECT_TRUE(InPlugin(reinterpret_cast<const void*>(destroy_)));

    test::TempDir tmp;
    void* engine = nullptr;
    ASSERT_EQ(create_(&engine), S_OK);
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(InPlugin(test::TableOf(engine)));

    IKovEngine* typed = static_cast<IKovEngine*>(engine);
    EXPECT_EQ(typed->SetWorkDirectory(tmp.path().c_str()), S_OK);
    EXPECT_EQ(typed->SetExtensionFilter(1), S_OK);
    EXPECT_EQ(destroy_(engine), S_OK);
    EXPECT_EQ(destroy_(nullptr), S_OK);
    EXPECT_EQ(create_(nullptr), ERR_INVALID_ARG);
}

TEST_F(Plugin, EngineOperationsSitInTheirSlots) {
    test::TempDir tmp;
    void* engine = nullptr;
    ASSERT_EQ(create_(&engine), S_OK);

    // Slot 0 makes a missing directory and refuses a plain file.
    std::string dir = tmp.File("made");
    EXPECT_EQ((CallSlot<int32_t, const char*>(engine, kSetWorkDirectory, dir.c_str())), S_OK);
    struct stat info;
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    std::string file = tmp.Write("file", "x");
    EXPECT_EQ((CallSlot<int32_t, const char*>(engine, kSetWorkDirectory, file.c_str())),
              ERR_TEMP_DIR);

    EXPECT_EQ((CallSlot<int32_t, int32_t>(engine, kSetExtensionFilter, 1)), S_OK);
    EXPECT_EQ((CallSlot<int32_t, int32_t>(engine, kReservedA, 5)), S_OK);
    EXPECT_EQ((CallSlot<int32_t, int32_t>(engine, kReservedB, 6)), S_OK);

    // The deleting destructor frees the engine (the leak checker watches).
    CallSlot<void>(engine, kDeletingDestructor);
}

// The defined dynamic symbols of the plug-in, by `nm -D --defined-only`.
std::set<std::string> ExportedSymbols(std::set<std::string>* functions) {
    std::string command = std::string("nm -D --defined-only '") + MIMEX_ENGINE_PATH + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::set<std::string> all;
    if (pipe == nullptr) return all;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        all.insert(name);
        if (type == "T" || type == "t" || type == "W" || type == "w" || type == "i")
            functions->insert(name);
    }
    EXPECT_EQ(::pclose(pipe), 0);
    return all;
}

TEST(PluginSymbols, OnlyTheTwoFactoriesAndTheWorkFileHostAreExported) {
    std::set<std::string> functions;
    std::set<std::string> all = ExportedSymbols(&functions);
    std::set<std::string> expected = {kNewName, kDeleteName, kWorkFileHostName};
    EXPECT_EQ(functions, expected);
    // No data either: no tables, type information or globals.
    EXPECT_EQ(all, expected);
}

}  // namespace
}  // namespace mimex
#endif  // _WIN32
