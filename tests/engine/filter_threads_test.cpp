// The engine's lasting fields under calls from several threads at once.
#include "engine/engine_probe.h"
#include "items/child_item.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace mimex {
namespace {

using test::ProbeEngine;

const char* const kMailExtensions[] = {".MME", ".MIME", ".UUE", ".MIM", nullptr};

// A host may switch the filter while another thread is inside Process, which
// reads it at the start of every call.  An unguarded field shows up here as a
// data race, which only ThreadSanitizer sees: elsewhere the test cannot fail.
TEST(EngineThreadsUnderThreadSanitizer, FilterMaySwitchWhileAnotherThreadReadsIt) {
    ProbeEngine engine;
    ChildItem item;
    ASSERT_EQ(item.SetName("mail.eml"), S_OK);
    std::atomic<bool> stop{false};

    // The switcher runs for as long as the reader reads.
    std::thread switcher([&] {
        for (int i = 0; !stop; ++i) engine.SetExtensionFilter(i & 1);
    });
    for (int i = 0; i < 2000; ++i) {
        // mail.eml passes only while the filter is off; either answer will do.
        static_cast<void>(engine.MatchesExtensionFilter(&item, kMailExtensions));
    }
    stop = true;
    switcher.join();
    engine.SetExtensionFilter(1);
    EXPECT_EQ(engine.Filter(), 1);
}

}  // namespace
}  // namespace mimex
