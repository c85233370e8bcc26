// What only the Windows system has in mapping the seam: the restart command line, and copies of
// read-only files.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"
#include "platform/windows_command_line.h"
#include "support/files.h"

namespace tolvarine {
namespace {

TEST(WindowsRestartCommandLine, IsThePathBetweenQuotesAndNothingElse) {
    const std::wstring line = restartCommandLine(L"C:\\App\\bin\\app.exe");
    EXPECT_EQ(line, L"\"C:\\App\\bin\\app.exe\"");
    EXPECT_EQ(line.size(), 20u);
}

// The copy is flushed through a write handle, which a read-only file refuses on Windows; the copy
// must still succeed and keep the attribute.
TEST(WindowsCopyFile, ACopyOfAReadOnlyFileIsFlushedAndStaysReadOnly) {
    const testing::TempDir dir;
    const Path from = dir / "backup.pak", to = dir / "core.pak";
    testing::writeBytes(from, "old release");
    ASSERT_TRUE(SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(realSystem().copyFile(from, to), 0u);
    EXPECT_EQ(testing::readBytes(to), "old release");
    const DWORD attributes = GetFileAttributesW(to.c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
    SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace tolvarine
