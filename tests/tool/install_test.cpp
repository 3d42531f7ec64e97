// cmake --install puts the plug-in, the header, the tool, the CMake package
// and the pkg-config file in the usual places, and the installed tool finds
// the installed plug-in by itself.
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

    // The libdir may be lib or lib64, by the platform's custom.  The plug-in
    // is no link library: it has a directory of its own below the libdir.
    std::string libdir = FileExists(prefix.File("lib64/mimex/libmimeengine.so")) ? "lib64" : "lib";
    std::string plugin = prefix.File(libdir + "/mimex/libmimeengine.so");
    EXPECT_TRUE(FileExists(plugin));
    EXPECT_FALSE(FileExists(prefix.File(libdir + "/libmimeengine.so")));
    EXPECT_TRUE(FileExists(prefix.File("include/mimeengine.h")));
    EXPECT_TRUE(FileExists(prefix.File("include/mimeengine_charsets.h")));
    EXPECT_TRUE(FileExists(prefix.File("include/mimeengine_workfiles.h")));
    EXPECT_TRUE(FileExists(prefix.File("bin/mimex")));
    for (const char* file :
         {"mimeengineConfig.cmake", "mimeengineConfigVersion.cmake", "mimeengineTargets.cmake"})
        EXPECT_TRUE(FileExists(prefix.File(libdir + "/cmake/mimeengine/") + file)) << file;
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
    EXPECT_EQ(Canonical(engine.out), Canonical(plugin));
    // Nothing to link: the plug-in is loaded at run time.
    ToolRun libs = RunProgram({"env", "PKG_CONFIG_PATH=" + prefix.File(libdir + "/pkgconfig"),
                               "pkg-config", "--libs", "--static", "mimeengine"});
    EXPECT_EQ(libs.exitCode, 0) << libs.err;
    EXPECT_EQ(libs.out.find_first_not_of(" \n"), std::string::npos) << libs.out;
}

TEST(ToolInstall, ToolWithoutEngineOptionLooksBesideItselfThenInThePlugInDirectory) {
    // In the build tree the plug-in lies beside the tool.
    ToolRun beside = RunTool({"list", ToolFixture("single.eml")}, "", false);
    EXPECT_EQ(beside.exitCode, 0) << beside.err;

    // A lone copy of the tool names every place it looked.
    TempDir dir;
    std::string lone = dir.File("mimex");
    std::filesystem::copy_file(ToolPath(), lone);
    ToolRun run = RunProgram({lone, "list", ToolFixture("single.eml")});
    if (run.exitCode == 0) GTEST_SKIP() << "an installed plug-in was found";
    EXPECT_EQ(run.exitCode, 3);  // an engine failure
    EXPECT_NE(run.err.find(dir.File("libmimeengine.so")), std::string::npos) << run.err;
    // ../lib/mimex or ../lib64/mimex, by the platform's custom.
    EXPECT_NE(run.err.find(dir.File("../lib")), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("/mimex/libmimeengine.so"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace mimex::test
