#include "platform/windows/volume.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "support/files.h"

namespace tolvarine::windows {
namespace {

bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine has no storage property queries (error 50); a real Windows answers None or Present for a
// local disk, which the decision's own test covers with Windows' answers.
TEST(WindowsVolumeSeekPenalty, WineCannotTellAndAShareIsNeverAsked) {
    const testing::TempDir dir;
    const SeekPenalty local = volumeSeekPenalty(dir.path());
    EXPECT_EQ(local == SeekPenalty::Unknown, underWine());
    EXPECT_EQ(volumeSeekPenalty(L"\\\\no-such-server\\share\\file"), SeekPenalty::Unknown);
}

TEST(WindowsAffinityCores, CountsTheProcessMask) {
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    EXPECT_EQ(affinityCores(), static_cast<unsigned>(__builtin_popcountll(process)));
    const DWORD_PTR lowest = process & (~process + 1);
    if (process == lowest || !SetProcessAffinityMask(GetCurrentProcess(), lowest))
        GTEST_SKIP() << "the process runs on one core already, or its mask is fixed";
    const unsigned restricted = affinityCores();
    SetProcessAffinityMask(GetCurrentProcess(), process);
    EXPECT_EQ(restricted, 1u);
}

}  // namespace
}  // namespace tolvarine::windows
