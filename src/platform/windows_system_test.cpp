// What only the Windows system has in mapping the seam: the restart command line, copies of
// read-only files, and the manifest the helper carries.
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

// The manifest embedded in the helper names Windows 10 and 11, so that the system gives it their
// behaviour rather than that of an old release.
TEST(WindowsHelperManifest, ListsWindows10And11AsSupported) {
    const Path helper = testing::siblingExecutable("tolvarine-helper");
    const HMODULE image = LoadLibraryExW(helper.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    const HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    const HGLOBAL loaded = LoadResource(image, found);
    const std::string manifest(static_cast<const char*>(LockResource(loaded)),
                               SizeofResource(image, found));
    FreeLibrary(image);
    EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
              std::string::npos);
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
}

}  // namespace
}  // namespace tolvarine
