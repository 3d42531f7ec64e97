// Several threads call Process on one engine at once, each on its own
// files, all in one work directory.
#include "support/mail_builder.h"
#include "support/scripted_host.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace mimex::test {
namespace {

// The threads share the engine and the two directories; log, sink, container and processor belong
// to one thread. Findings are collected as strings and checked on the main thread after the join.
TEST(ConcurrentProcess, EveryChildIsRightAndEveryWorkNameUnique) {
    constexpr int kThreads = 8;
    constexpr int kMailsPerThread = 12;
    constexpr int kParts = 5;
    EngineLibrary library;
    IKovEngine* engine = library.Create();
    TempDir work;
    TempDir host;
    ASSERT_EQ(engine->SetWorkDirectory(work.path().c_str()), S_OK);

    struct ThreadResult {
        std::vector<std::string> failures;
        std::vector<std::string> workPaths;
    };
    // Sized before the threads start, and thread t writes to results[t] alone, so no lock is
    // needed.
    std::vector<ThreadResult> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CallLog log;
            RecordingSink sink(log);
            for (int m = 0; m < kMailsPerThread; ++m) {
                std::vector<std::pair<std::string, std::string>> parts;
                for (int p = 0; p < kParts; ++p) {
                    // Letter, length and ending tell thread, part and mail apart: thread 2, mail
                    // 7, part 3 gives 1111 times 'c' and then "7". Content mixed up between calls
                    // therefore shows.
                    std::string content(1000 + 37 * p, static_cast<char>('a' + t));
                    content.append(std::to_string(m));
                    parts.emplace_back("f" + std::to_string(p) + ".bin", std::move(content));
                }
                std::string name = "t" + std::to_string(t) + "m" + std::to_string(m) + ".eml";
                HostItem container(host.Write(name, MultipartMail(parts)), name, nullptr);
                ScriptedProcessor processor(log, host.path());
                ProcessResult result = RunProcess(engine, processor, container, sink);
                ThreadResult& mine = results[t];
                if (result.status != S_OK || processor.seen.size() != parts.size()) {
                    mine.failures.push_back(name + ": status or count");
                    // The paths of such a mail are left out, so the count of names below fails as
                    // well.
                    continue;
                }
                for (size_t p = 0; p < parts.size(); ++p) {
                    if (processor.seen[p].content != parts[p].second)
                        mine.failures.push_back(name + ": content of " + parts[p].first);
                    mine.workPaths.push_back(processor.seen[p].path);
                }
            }
        });
    }
    // The join must come before Destroy, since the threads use the engine, and before results is
    // read.
    for (std::thread& thread : threads) thread.join();
    library.Destroy(engine);

    std::set<std::string> all;
    for (const ThreadResult& result : results) {
        // The message is evaluated only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(result.failures.empty()) << result.failures.front();
        all.insert(result.workPaths.begin(), result.workPaths.end());
    }
    // 8 threads, 12 mails and 5 parts make 480 paths; a path given out twice would make the set
    // smaller.
    EXPECT_EQ(all.size(), size_t{kThreads * kMailsPerThread * kParts});
    // Every work file got a name of its own, and none is left behind.
    EXPECT_TRUE(work.List().empty());
}

}  // namespace
}  // namespace mimex::test
