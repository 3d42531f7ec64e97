// cmake --install puts the plug-in, the header, the tool and the pkg-config
// file in the usual places, and the installed tool finds the installed
// plug-in by itself.
#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace mimex::test {
namespace {

std::string Canonical(const std::string& path) {
    return std::filesystem::weakly_canonical(path).string();
}

std::string BuildDirectory() {
    std::string tool = ToolPath();
    return tool.substr(0, tool.rfind('/'));
}

TEST(ToolInstall, InstallsEverythingAHostNeeds) {
    TempDir prefix;
    ToolRun install = RunProgram({"cmake", "--install", BuildDirectory(), "--prefix", prefix.path()});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;

    // The libdir may be lib or lib64, by the platform's custom.
    std::string libdir = FileExists(prefix.File("lib64/libmimeengine.so")) ? "lib64" : "lib";
    EXPECT_TRUE(FileExists(prefix.File(libdir + "/libmimeengine.so")));
    EXPECT_TRUE(FileExists(prefix.File("include/mimeengine.h")));
    EXPECT_TRUE(FileExists(prefix.File("include/mimeengine_charsets.h")));
    EXPECT_TRUE(FileExists(prefix.File("bin/mimex")));
    std::string pc = prefix.File(libdir + "/pkgconfig/mimeengine.pc");
    ASSERT_TRUE(FileExists(pc));
    EXPECT_EQ(ReadFile(prefix.File("include/mimeengine.h")),
              ReadFile(std::string(MIMEX_SOURCE_DIR) + "/include/mimeengine.h"));

    // No --engine: the installed tool loads the installed plug-in.
    ToolRun run = RunProgram({prefix.File("bin/mimex"), "list", "--json", ToolFixture("single.eml")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\"name\":\"data.bin\""), std::string::npos) << run.out;

    // A host asks pkg-config where the header and the plug-in are.
    ToolRun flags = RunProgram({"env", "PKG_CONFIG_PATH=" + prefix.File(libdir + "/pkgconfig"),
                                "pkg-config", "--cflags", "--variable=engine", "mimeengine"});
    if (flags.exitCode == 127 || flags.err.find("No such file") != std::string::npos)
        GTEST_SKIP() << "pkg-config is not installed";
    EXPECT_EQ(flags.exitCode, 0) << flags.err;
    ToolRun cflags = RunProgram({"env", "PKG_CONFIG_PATH=" + prefix.File(libdir + "/pkgconfig"),
                                 "pkg-config", "--cflags", "mimeengine"});
    ASSERT_EQ(cflags.out.rfind("-I", 0), 0u) << cflags.out;
    std::string include = cflags.out.substr(2, cflags.out.find_last_not_of(" \n") - 1);
    EXPECT_EQ(Canonical(include), Canonical(prefix.File("include")));
    ToolRun engine = RunProgram({"env", "PKG_CONFIG_PATH=" + prefix.File(libdir + "/pkgconfig"),
                                 "pkg-config", "--variable=engine", "mimeengine"});
    ASSERT_FALSE(engine.out.empty());
    engine.out.pop_back();
    EXPECT_EQ(Canonical(engine.out), Canonical(prefix.File(libdir + "/libmimeengine.so")));
}

}  // namespace
}  // namespace mimex::test
