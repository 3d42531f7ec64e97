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
// reads it at the start of every call.  Under ThreadSanitizer an unguarded
// field shows up here as a data race.
TEST(EngineThreads, FilterMaySwitchWhileAnotherThreadReadsIt) {
    ProbeEngine engine;
    ChildItem item;
    ASSERT_EQ(item.SetName("mail.eml"), S_OK);
    std::atomic<bool> stop{false};

    std::thread switcher([&] {
        for (int i = 0; i < 2000; ++i) engine.SetExtensionFilter(i & 1);
        stop = true;
    });
    int seenOn = 0;
    int seenOff = 0;
    while (!stop) {
        int32_t matches = -1;
        ASSERT_EQ(engine.MatchesExtensionFilter(&item, kMailExtensions, &matches), S_OK);
        // mail.eml passes only while the filter is off.
        (matches == 1 ? seenOff : seenOn)++;
    }
    switcher.join();
    EXPECT_EQ(engine.Filter(), 1);
    EXPECT_GT(seenOn + seenOff, 0);
}

}  // namespace
}  // namespace mimex
