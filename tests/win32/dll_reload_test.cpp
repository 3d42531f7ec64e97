// A host that loads the DLL for every job and unloads it after: thousands of
// LoadLibraryA / FreeLibrary cycles with an engine and a Process in each.
// Nothing may stay behind per cycle: no thread-local slot (the process has
// 1088 of them; a DLL that takes one per load ends the host after about a
// thousand loads) and no memory beyond what loading a DLL that holds nothing
// costs the process anyway.
#include "support/scripted_host.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace mimex {
namespace {

// How many thread-local slots the process could still take: all are taken
// and given back.
int FreeTlsSlots() {
    std::vector<DWORD> taken;
    for (;;) {
        DWORD slot = ::TlsAlloc();
        if (slot == TLS_OUT_OF_INDEXES) break;
        taken.push_back(slot);
    }
    for (DWORD slot : taken) ::TlsFree(slot);
    return static_cast<int>(taken.size());
}

size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(),
                                reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                sizeof counters))
        return 0;
    return counters.PagefileUsage;
}

const char kMail[] =
    "From: a@example.com\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
    "\r\n"
    "--XX\r\n"
    "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "TWFu\r\n"
    "--XX--\r\n";

// One job of the host: load, create, process a mail, destroy, unload.
void EngineCycle(const std::string& work, test::HostItem& container) {
    test::EngineLibrary library;
    IKovEngine* engine = library.Create();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->SetWorkDirectory(work.c_str()), S_OK);
    test::CallLog log;
    test::ScriptedProcessor processor(log, work);
    test::RecordingSink sink(log);
    test::ProcessResult result = test::RunProcess(engine, processor, container, sink);
    library.Destroy(engine);
    ASSERT_EQ(result.status, S_OK);
    ASSERT_EQ(result.recognised, 1);
    ASSERT_EQ(processor.seen.size(), 1u);
}

void PlainCycle() {
    HMODULE module = ::LoadLibraryA(MIMEX_PLAIN_DLL_PATH);
    ASSERT_NE(module, nullptr);
    ASSERT_NE(::GetProcAddress(module, "PlainDllAnswer"), nullptr);
    ::FreeLibrary(module);
}

struct Growth {
    int tlsSlots;      // free slots lost over the cycles
    double bytesEach;  // private bytes gained per cycle
};

// Cycles after a warm-up, which lets the heap and the loader settle.
template <typename Cycle>
Growth Measure(int warmUp, int cycles, Cycle cycle) {
    for (int i = 0; i < warmUp && !::testing::Test::HasFatalFailure(); ++i) cycle();
    const int slotsBefore = FreeTlsSlots();
    const size_t bytesBefore = PrivateBytes();
    for (int i = 0; i < cycles && !::testing::Test::HasFatalFailure(); ++i) cycle();
    const size_t bytesAfter = PrivateBytes();
    return {slotsBefore - FreeTlsSlots(),
            (static_cast<double>(bytesAfter) - static_cast<double>(bytesBefore)) / cycles};
}

TEST(Win32DllReload, ThousandsOfLoadsLeaveNoThreadSlotAndNoMemoryOfTheEngine) {
    // More loads than the process has thread-local slots; the plain DLL's
    // figure needs fewer.  (A load takes about 2 ms under Wine.)
    constexpr int kWarmUp = 50;
    constexpr int kCycles = 1200;
    constexpr int kPlainCycles = 300;
    test::TempDir work;
    test::TempDir host;
    test::HostItem container(host.Write("one.eml", kMail), "one.eml");

    const Growth engine =
        Measure(kWarmUp, kCycles, [&] { EngineCycle(work.path(), container); });
    ASSERT_FALSE(HasFatalFailure());
    const Growth plain = Measure(kWarmUp, kPlainCycles, PlainCycle);
    ASSERT_FALSE(HasFatalFailure());
    std::printf("over %d loads, the engine's DLL: %d thread-local slots lost, %.0f bytes a load; "
                "over %d, a plain DLL: %d slots, %.0f bytes a load\n",
                kCycles, engine.tlsSlots, engine.bytesEach, kPlainCycles, plain.tlsSlots,
                plain.bytesEach);

    EXPECT_EQ(engine.tlsSlots, 0);
    EXPECT_EQ(plain.tlsSlots, 0);
    // What the system keeps per load is the same for any DLL; the engine's
    // own share shows as the difference.  (libstdc++'s emergency pool for
    // exceptions, were it not given back at the unload, would be 4 to 10 KiB
    // a load under Wine, more on Windows.)
    EXPECT_LT(engine.bytesEach, plain.bytesEach + 512.0);
    EXPECT_TRUE(work.List().empty());
}

}  // namespace
}  // namespace mimex
