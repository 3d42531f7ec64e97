#include "engine/engine_base.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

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
    ASSERT_EQ(static_cast<EngineBase*>(first)->MakeWorkFile(nullptr, path), S_OK);
    EXPECT_EQ(std::string(path).rfind(a.path() + "/", 0), 0u);
    ASSERT_EQ(static_cast<EngineBase*>(second)->MakeWorkFile(nullptr, path), S_OK);
    EXPECT_EQ(std::string(path).rfind(b.path() + "/", 0), 0u);
    KovDeleteMimeEngine(first);
    KovDeleteMimeEngine(second);
}

}  // namespace
}  // namespace mimex
