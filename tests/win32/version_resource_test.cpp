// The DLL carries a version resource that hosts (and Explorer) read.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

TEST(Win32Dll, CarriesTheProjectsVersionInItsVersionResource) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(MIMEX_ENGINE_PATH, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(::GetFileVersionInfoA(MIMEX_ENGINE_PATH, 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // Both queries return pointers into data rather than copies, so data must stay alive and keep
    // its size until the last check.
    ASSERT_TRUE(::VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_NE(fixed, nullptr);
    // MAKELONG takes the low word first: version 1.2.3 is expected as 0x00010002 here and as
    // 0x00030000 in the next check, where the patch number is the high word and the low word is
    // zero.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(MIMEX_VERSION_MINOR, MIMEX_VERSION_MAJOR));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, MIMEX_VERSION_PATCH));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    char* text = nullptr;
    ASSERT_TRUE(::VerQueryValueA(data.data(), "\\StringFileInfo\\040904B0\\ProductVersion",
                                 reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(std::string(text), MIMEX_VERSION);
}

}  // namespace
