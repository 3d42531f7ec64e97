// The directory that extract --per-mail makes for each mail, when the
// names it would take are all taken: the fault injector makes every mkdir
// of a mail's directory fail with EEXIST, as another process filling the
// destination as fast as names are reserved would.
#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <string>

#ifdef MIMEX_FAULT_SHIM

namespace mimex::test {
namespace {

// The mail's directories get up to 64 names, tried once each: the mail's
// parts are then reported as not written, each with the reason.
TEST(ToolMailDirectory, NamesThatAreAllTakenAreTriedOnceEach) {
    TempDir top, out, dir;
    const std::string mail = CopyFixture("multipart.eml", top.path(), "mail.eml");
    const std::string report = dir.File("report");
    ToolRun run = RunProgram(
        {"/usr/bin/env", std::string("LD_PRELOAD=") + MIMEX_FAULT_SHIM,
         "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0", "TMPDIR=" + dir.path(),
         "MIMEX_FAULT_CALL=mkdir", "MIMEX_FAULT_MATCH=mail", "MIMEX_FAULT_N=1",
         "MIMEX_FAULT_MODE=from", "MIMEX_FAULT_ERRNO=" + std::to_string(EEXIST),
         "MIMEX_FAULT_REPORT=" + report, ToolPath(), "extract", "--engine", MIMEX_ENGINE_PATH,
         "--per-mail", "-j", "1", "-d", out.path(), mail});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const std::string reason =
        "cannot create a directory for the mail in " + out.path() + ": File exists";
    size_t said = 0;
    for (size_t at = run.err.find(reason); at != std::string::npos;
         at = run.err.find(reason, at + 1))
        ++said;
    EXPECT_EQ(said, 2u) << run.err;  // once for each part
    std::map<std::string, long> counts;
    std::istringstream text(ReadFile(report));
    std::string name;
    long value;
    while (text >> name >> value) counts[name] = value;
    // One more for the work directory.
    EXPECT_EQ(counts["mkdir"], 64 + 1);
}

}  // namespace
}  // namespace mimex::test

#endif  // MIMEX_FAULT_SHIM
