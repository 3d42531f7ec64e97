/*
 * Exercises the exported create and delete calls and what an engine does through its plain
 * interface. The tests make engines with KovNewMimeEngine, use them through IKovEngine and hand
 * them back to KovDeleteMimeEngine; where work files are needed they cast to EngineBase, the class
 * behind the interface. Creation also touches state of the whole process, the limit of open files,
 * so the last test lowers that limit, makes an engine and looks again.
 */
#include "engine/engine_probe.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <cstdio>
#else
#include <sys/resource.h>
#endif

namespace mimex {
namespace {

TEST(Exports, CreateConfigureAndDelete) {
    test::TempDir tmp;
    IKovEngine* engine = nullptr;
    ASSERT_EQ(KovNewMimeEngine(&engine), S_OK);
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(dynamic_cast<EngineBase*>(engine), nullptr);
    EXPECT_EQ(engine->SetWorkDirectory(tmp.path().c_str()), S_OK);
    EXPECT_EQ(engine->SetExtensionFilter(1), S_OK);
    EXPECT_EQ(KovDeleteMimeEngine(engine), S_OK);
}

TEST(Exports, NullArguments) {
    EXPECT_EQ(KovNewMimeEngine(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(KovDeleteMimeEngine(nullptr), S_OK);
}

TEST(Exports, EnginesAreIndependent) {
    test::TempDir a, b;
    IKovEngine* first = nullptr;
    IKovEngine* second = nullptr;
    ASSERT_EQ(KovNewMimeEngine(&first), S_OK);
    ASSERT_EQ(KovNewMimeEngine(&second), S_OK);
    ASSERT_NE(first, second);
    first->SetWorkDirectory(a.path().c_str());
    second->SetWorkDirectory(b.path().c_str());
    char path[KOV_PATH_SIZE];
    ASSERT_EQ(test::MakeClosedWorkFile(*static_cast<EngineBase*>(first), nullptr, path), S_OK);
    // rfind with position 0 can match only at the start, so this asks whether the path begins with
    // the directory. The separator keeps /tmp/ab from passing for /tmp/a.
    EXPECT_EQ(std::string(path).rfind(a.path() + test::kSeparator, 0), 0u);
    ASSERT_EQ(test::MakeClosedWorkFile(*static_cast<EngineBase*>(second), nullptr, path), S_OK);
    EXPECT_EQ(std::string(path).rfind(b.path() + test::kSeparator, 0), 0u);
    KovDeleteMimeEngine(first);
    KovDeleteMimeEngine(second);
}

TEST(Exports, CreationRaisesTheOpenFileLimitButNeverLowersIt) {
#ifdef _WIN32
    // The run-time library's limit of open streams: 2048 is also its most.
    int original = ::_getmaxstdio();
    ASSERT_EQ(::_setmaxstdio(512), 512);
    IKovEngine* engine = nullptr;
    ASSERT_EQ(KovNewMimeEngine(&engine), S_OK);
    EXPECT_EQ(::_getmaxstdio(), 2048);
    IKovEngine* second = nullptr;
    ASSERT_EQ(KovNewMimeEngine(&second), S_OK);
    EXPECT_EQ(::_getmaxstdio(), 2048);
    KovDeleteMimeEngine(second);
    KovDeleteMimeEngine(engine);
    ::_setmaxstdio(original);
#else
    struct rlimit original;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // An ordinary process cannot go past its hard limit: a hard limit of 1024 gives 1024 here, one
    // of 4096 gives 2048.
    rlim_t wanted = original.rlim_max == RLIM_INFINITY || original.rlim_max >= 2048
                        ? 2048
                        : original.rlim_max;

    struct rlimit low = original;
    // Lowering the soft limit alone leaves room to raise it again without privilege.
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    IKovEngine* engine = nullptr;
    ASSERT_EQ(KovNewMimeEngine(&engine), S_OK);
    struct rlimit now;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_GE(now.rlim_cur, wanted);
    KovDeleteMimeEngine(engine);

    // 4096 lies above the 2048 looked for earlier, so a creation that set its own figure blindly
    // would show as a drop.
    if (original.rlim_max == RLIM_INFINITY || original.rlim_max > 4096) {
        struct rlimit high = original;
        high.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &high), 0);
        ASSERT_EQ(KovNewMimeEngine(&engine), S_OK);
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
        EXPECT_EQ(now.rlim_cur, 4096u);
        KovDeleteMimeEngine(engine);
    }
    ::setrlimit(RLIMIT_NOFILE, &original);
#endif
}

}  // namespace
}  // namespace mimex
