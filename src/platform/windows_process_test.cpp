// Processes on Windows: the image path comes in Win32 form.
#include "platform/windows_process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"

namespace tolvarine {
namespace {

TEST(WindowsQueryProcess, GivesTheImagePathInWin32Form) {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::uint64_t created = 0;
    Path image;
    ASSERT_EQ(realSystem().queryProcess(GetCurrentProcessId(), created, image), ProcessQuery::Ok);
    EXPECT_NE(created, 0u);
    EXPECT_EQ(image, self);
}

}  // namespace
}  // namespace tolvarine
