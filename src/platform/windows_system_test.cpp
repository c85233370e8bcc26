// What only the Windows system has: the restart command line, final paths with their prefixes and
// drive roots, message texts, 32-bit write counts, read-only files in a tree and the Win32 image
// path form.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"
#include "platform/windows_command_line.h"
#include "support/files.h"

namespace tolvarine {
namespace {

using testing::TempDir;

TEST(WindowsRestartCommandLine, IsThePathBetweenQuotesAndNothingElse) {
    const std::wstring line = restartCommandLine(L"C:\\App\\bin\\app.exe");
    EXPECT_EQ(line, L"\"C:\\App\\bin\\app.exe\"");
    EXPECT_EQ(line.size(), 20u);
}

TEST(WindowsFinalPath, HasNoLongPathPrefixWhetherOrNotTheQueryHadOne) {
    const TempDir dir;
    testing::writeBytes(dir / "file.txt", "x");
    const FinalPath plain = realSystem().finalPath(dir / "file.txt");
    const FinalPath prefixed = realSystem().finalPath(L"\\\\?\\" + (dir / "file.txt"));
    ASSERT_EQ(plain.presence, Presence::Present);
    ASSERT_EQ(prefixed.presence, Presence::Present);
    EXPECT_EQ(plain.path, prefixed.path);
    ASSERT_GE(plain.path.size(), 3u);
    EXPECT_EQ(plain.path.substr(1, 2), L":\\") << plain.path;
    EXPECT_TRUE(plain.path.ends_with(L"\\file.txt")) << plain.path;
}

TEST(WindowsFinalPath, KeepsTheSeparatorOfADriveRootOnly) {
    EXPECT_EQ(realSystem().finalPath(L"C:\\").path, L"C:\\");
    EXPECT_EQ(realSystem().finalPath(L"\\\\?\\C:\\").path, L"C:\\");
    const TempDir dir;
    const FinalPath directory = realSystem().finalPath(dir.path() + L"\\");
    ASSERT_EQ(directory.presence, Presence::Present);
    EXPECT_NE(directory.path.back(), L'\\') << directory.path;
}

TEST(WindowsFinalPath, GivesTheStoredLetterCase) {
    const TempDir dir;
    testing::writeBytes(dir / "MixedCase.Txt", "x");
    const FinalPath final = realSystem().finalPath(dir / "mixedcase.TXT");
    ASSERT_EQ(final.presence, Presence::Present);
    EXPECT_TRUE(final.path.ends_with(L"\\MixedCase.Txt")) << final.path;
}

// Wine ships shorter English messages of its own; the rule (US English, no line end) is the same.
bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(WindowsErrorText, IsTheUsEnglishMessageWithoutItsLineEnd) {
    const struct {
        ErrorCode code;
        const char* windows;
        const char* wine;
    } cases[] = {
        {ERROR_SUCCESS, "The operation completed successfully.", "Success."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.", "File not found."},
        {ERROR_ACCESS_DENIED, "Access is denied.", "Access denied."},
        {0x2000FFFF, "unknown error", "unknown error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(realSystem().errorText(c.code), underWine() ? c.wine : c.windows) << c.code;
}

TEST(WindowsWriteFile, WritesAnEmptyBufferAndRefusesACountBeyond32Bits) {
    const TempDir dir;
    const Path target = dir / "out.bin";
    FileHandle file = 0;
    ASSERT_TRUE(realSystem().createTemporary(target, file));
    ScopedFile closer(file);
    EXPECT_TRUE(realSystem().writeFile(file, std::string_view()));
    // 2^32 bytes of address space that is reserved, never touched: a count cut to 32 bits would
    // be 0 and "succeed" without writing anything.
    constexpr std::size_t kTooLarge = std::size_t{1} << 32;
    void* reserved = VirtualAlloc(nullptr, kTooLarge, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(reserved, nullptr);
    const std::string_view huge(static_cast<const char*>(reserved), kTooLarge);
    EXPECT_FALSE(realSystem().writeFile(file, huge));
    VirtualFree(reserved, 0, MEM_RELEASE);
    EXPECT_TRUE(realSystem().writeFile(file, "abc"));
    closer.reset();
    EXPECT_EQ(testing::readBytes(target), "abc");
}

TEST(WindowsRemoveTree, RemovesReadOnlyFiles) {
    const TempDir dir;
    testing::writeBytes(dir / "tree/sub/locked.txt", "x");
    testing::writeBytes(dir / "tree/locked.txt", "x");
    for (const char* file : {"tree/sub/locked.txt", "tree/locked.txt"})
        ASSERT_TRUE(SetFileAttributesW((dir / file).c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_NE(DeleteFileW((dir / "tree/locked.txt").c_str()), TRUE);
    EXPECT_TRUE(realSystem().removeTree(dir / "tree"));
    EXPECT_FALSE(testing::exists(dir / "tree"));
}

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
