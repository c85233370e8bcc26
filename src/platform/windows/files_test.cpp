// Files on Windows: final paths with their prefixes, drive roots, letter case and volumes
// without a letter, long paths, 32-bit write counts, settable attributes, and read-only, hidden
// and system files in copies, deletions, moves and trees.
#include "platform/windows/files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system.h"
#include "support/files.h"

namespace tolvarine {
namespace {

using testing::makeDirectories;
using testing::TempDir;

TEST(WindowsLongPathPrefix, IsDroppedWhereAShorterNameRemains) {
    const struct {
        const wchar_t* reported;
        const wchar_t* shown;
    } cases[] = {
        {L"\\\\?\\C:\\App\\file.txt", L"C:\\App\\file.txt"},
        {L"\\\\?\\C:\\", L"C:\\"},
        {L"\\\\?\\UNC\\server\\share\\file.txt", L"\\\\server\\share\\file.txt"},
        {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\file.txt",
         L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\file.txt"},
        {L"C:\\App\\file.txt", L"C:\\App\\file.txt"},
        {L"\\\\server\\share\\file.txt", L"\\\\server\\share\\file.txt"},
    };
    for (const auto& c : cases) {
        Path path = c.reported;
        windows::stripLongPathPrefix(path);
        EXPECT_EQ(path, c.shown) << c.reported;
    }
}

// Wine gives every volume a drive letter: GetFinalPathNameByHandleW is played by the test, with
// the error the system gives for a volume that has none.
TEST(WindowsFinalPathThroughTheSeam, AVolumeWithoutALetterIsNamedThroughGlobalRoot) {
    std::vector<DWORD> asked;
    const auto noLetter = [&](DWORD flags, wchar_t* buffer, DWORD size) -> DWORD {
        asked.push_back(flags);
        if ((flags & VOLUME_NAME_NT) == 0) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return 0;
        }
        const std::wstring device = L"\\Device\\HarddiskVolume7\\App\\core.pak";
        if (size <= device.size()) return static_cast<DWORD>(device.size() + 1);
        device.copy(buffer, device.size());
        buffer[device.size()] = L'\0';
        return static_cast<DWORD>(device.size());
    };
    Path out;
    ASSERT_TRUE(windows::finalPathWith(noLetter, out));
    EXPECT_EQ(out, L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume7\\App\\core.pak");
    EXPECT_EQ(asked, (std::vector<DWORD>{FILE_NAME_NORMALIZED | VOLUME_NAME_DOS,
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_NT}));
    windows::stripLongPathPrefix(out);
    EXPECT_EQ(out, L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume7\\App\\core.pak");

    const auto nothing = [](DWORD, wchar_t*, DWORD) -> DWORD {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    };
    Path untouched = L"keep";
    EXPECT_FALSE(windows::finalPathWith(nothing, untouched));
    EXPECT_EQ(untouched, L"keep");
}

TEST(WindowsFinalPathThroughTheSeam, ADriveLetterIsUsedWhereThereIsOne) {
    std::vector<DWORD> asked;
    const std::wstring dos(300, L'a');
    const auto lettered = [&](DWORD flags, wchar_t* buffer, DWORD size) -> DWORD {
        asked.push_back(flags);
        if (size <= dos.size()) return static_cast<DWORD>(dos.size() + 1);
        dos.copy(buffer, dos.size());
        return static_cast<DWORD>(dos.size());
    };
    Path out;
    ASSERT_TRUE(windows::finalPathWith(lettered, out));
    EXPECT_EQ(out, dos);
    EXPECT_EQ(asked.size(), 2u);  // the first buffer of MAX_PATH was too small
    for (const DWORD flags : asked) EXPECT_EQ(flags, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
}

// Real Windows names paths of any length here; Wine answers ERROR_MORE_DATA past about 263
// characters whatever the buffer. Each error by which a system says a name is too long marks
// the answer, the device form is not asked, and any other failure stays a plain one.
TEST(WindowsFinalPathThroughTheSeam, WindowsErrorsForANameTooLongMarkTheAnswer) {
    const struct {
        DWORD error;
        bool tooLong;
    } cases[] = {{ERROR_FILENAME_EXCED_RANGE, true}, {ERROR_INSUFFICIENT_BUFFER, true},
                 {ERROR_MORE_DATA, true},            {ERROR_ACCESS_DENIED, false},
                 {ERROR_NOT_ENOUGH_MEMORY, false}};
    for (const auto& c : cases) {
        std::vector<DWORD> asked;
        const auto failing = [&](DWORD flags, wchar_t*, DWORD) -> DWORD {
            asked.push_back(flags);
            SetLastError(c.error);
            return 0;
        };
        const FinalPath answer = windows::finalPathOf(failing);
        EXPECT_EQ(answer.presence, Presence::Failed) << c.error;
        EXPECT_EQ(answer.tooLong, c.tooLong) << c.error;
        EXPECT_EQ(asked.size(), c.tooLong ? 1u : 2u) << c.error;
    }
}

// From 248 characters on a path reaches the system in its long form, made from the full path so
// that '/' and ".." keep their meaning; shorter ones go as they are.
TEST(WindowsSystemPath, LongPathsGetTheLongFormOfTheirFullPath) {
    const std::wstring name(120, L'n');
    const std::wstring longPath = L"C:\\app/" + name + L"\\..\\" + name + L"/" + name + L"/./x";
    EXPECT_EQ(windows::systemPath(longPath),
              L"\\\\?\\C:\\app\\" + name + L"\\" + name + L"\\x");
    EXPECT_EQ(windows::systemPath(L"C:/app/../x"), L"C:/app/../x");
    const std::wstring share = L"\\\\server\\share\\" + name + L"\\" + name + L"\\x";
    EXPECT_EQ(windows::systemPath(share), L"\\\\?\\UNC\\server\\share\\" + name + L"\\" + name +
                                              L"\\x");
    const std::wstring prefixed = L"\\\\?\\C:\\" + name + L"\\" + name + L"\\..\\x";
    EXPECT_EQ(windows::systemPath(prefixed), prefixed);
    EXPECT_EQ(windows::systemPath(L"\\??\\C:\\app/staging/./42/../core.pak"),
              L"\\\\?\\C:\\app\\staging\\core.pak");
    EXPECT_EQ(windows::systemPath(L"\\??\\C:\\"), L"\\\\?\\C:\\");
    // Many ".." bring a long text back below the limit: it goes as the full path.
    const std::wstring shrinking = L"C:\\a\\" + name + L"\\..\\" + name + L"\\..\\x";
    EXPECT_EQ(windows::systemPath(shrinking), L"C:\\a\\x");
}

// A tree deeper than MAX_PATH: created, written, moved, copied, deleted and removed through the
// seam, as a long installation root needs.
TEST(WindowsLongPaths, EveryFileOperationWorksBeyondMaxPath) {
    const TempDir dir;
    Path deep = dir.path();
    while (deep.size() < 300) {
        deep += L"\\" + std::wstring(50, L'd');
        ASSERT_TRUE(realSystem().createDirectory(deep));
    }
    const Path file = deep + L"\\core.pak", moved = deep + L"\\moved.pak";
    const Result<FileHandle> handleOpened = realSystem().createTemporary(file);
    ASSERT_TRUE(handleOpened);
    const FileHandle handle = *handleOpened;
    EXPECT_TRUE(realSystem().writeFile(handle, "long"));
    realSystem().closeFile(handle);
    EXPECT_EQ(realSystem().queryFile(file).size, 4u);
    EXPECT_EQ(realSystem().queryAttributes(deep).presence, Presence::Present);
    EXPECT_TRUE(realSystem().moveFile(file, moved));
    EXPECT_EQ(realSystem().copyFile(moved, file).error().code, 0u);
    EXPECT_TRUE(realSystem().freeSpace(deep));
    EXPECT_EQ(realSystem().deleteFile(moved).error().code, 0u);
    EXPECT_TRUE(realSystem().removeTree(dir / std::string(50, 'd')));
    EXPECT_EQ(realSystem().queryAttributes(deep).presence, Presence::Missing);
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

TEST(WindowsWriteFile, WritesAnEmptyBufferAndRefusesACountBeyond32Bits) {
    const TempDir dir;
    const Path target = dir / "out.bin";
    const Result<FileHandle> fileOpened = realSystem().createTemporary(target);
    ASSERT_TRUE(fileOpened);
    const FileHandle file = *fileOpened;
    ScopedFile closer(realSystem(), file);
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

TEST(WindowsAttributes, OnlySettableBitsAreWrittenBack) {
    const struct {
        DWORD attributes;
        bool readOnly;
        DWORD settable;
    } cases[] = {
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, false, FILE_ATTRIBUTE_ARCHIVE},
        {FILE_ATTRIBUTE_READONLY, false, FILE_ATTRIBUTE_NORMAL},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, false, FILE_ATTRIBUTE_NORMAL},
        // FILE_ATTRIBUTE_NORMAL is valid only alone.
        {FILE_ATTRIBUTE_NORMAL, true, FILE_ATTRIBUTE_READONLY},
        {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SPARSE_FILE, true,
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows::settableAttributes(c.attributes, c.readOnly), c.settable)
            << c.attributes;
}

DWORD attributesOf(const Path& path) { return GetFileAttributesW(path.c_str()); }

constexpr DWORD kKeepOut = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// A rollback copies a backup over the installed file: a read-only, hidden or system file in the
// way is replaced, and the restored file has the backup's attributes, read-only included.
TEST(WindowsReadOnlyFiles, ACopyReplacesAProtectedFileAndKeepsTheSourcesAttributes) {
    const TempDir dir;
    const Path backup = dir / "backup.pak", installed = dir / "core.pak";
    const struct {
        DWORD source;
        DWORD target;
    } cases[] = {
        {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
        {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
        {FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM},
        {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_READONLY},
    };
    for (const auto& c : cases) {
        testing::writeBytes(backup, "old release");
        testing::writeBytes(installed, "new release");
        ASSERT_TRUE(SetFileAttributesW(backup.c_str(), c.source));
        ASSERT_TRUE(SetFileAttributesW(installed.c_str(), c.target));
        EXPECT_EQ(realSystem().copyFile(backup, installed).error().code, 0u)
            << c.source << " " << c.target;
        EXPECT_EQ(testing::readBytes(installed), "old release");
        EXPECT_EQ(attributesOf(installed) & kKeepOut, c.source & kKeepOut) << c.source;
        // A read-only backup is deleted once copied back.
        EXPECT_EQ(realSystem().deleteFile(backup).error().code, 0u) << c.source;
        EXPECT_FALSE(testing::exists(backup));
        SetFileAttributesW(installed.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// A leftover read-only backup of the same transaction is replaced by the next move to it.
TEST(WindowsReadOnlyFiles, AMoveReplacesAReadOnlyFile) {
    const TempDir dir;
    const Path installed = dir / "core.pak", backup = dir / "previous/core.pak";
    testing::writeBytes(installed, "installed");
    testing::writeBytes(backup, "leftover");
    ASSERT_TRUE(SetFileAttributesW(backup.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(installed.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(realSystem().moveFile(installed, backup));
    EXPECT_EQ(testing::readBytes(backup), "installed");
    EXPECT_NE(attributesOf(backup) & FILE_ATTRIBUTE_READONLY, 0u);
    SetFileAttributesW(backup.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// What cannot be done is still refused, and leaves the attribute as it was.
TEST(WindowsReadOnlyFiles, AFailedDeletionPutsTheAttributeBack) {
    const TempDir dir;
    const Path missing = dir / "missing.pak";
    EXPECT_EQ(realSystem().deleteFile(missing).error().code, DWORD{ERROR_FILE_NOT_FOUND});
    makeDirectories(dir / "sub");
    EXPECT_NE(realSystem().deleteFile(dir / "sub").error().code, 0u);
    EXPECT_EQ(windows::liftAttributes(dir / "sub"), INVALID_FILE_ATTRIBUTES);
    testing::writeBytes(dir / "plain.pak", "x");
    EXPECT_EQ(windows::liftAttributes(dir / "plain.pak"), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(SetFileAttributesW((dir / "plain.pak").c_str(),
                                   FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    const DWORD lifted = windows::liftAttributes(dir / "plain.pak");
    EXPECT_EQ(lifted & kKeepOut, DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN});
    EXPECT_EQ(attributesOf(dir / "plain.pak") & kKeepOut, 0u);
    windows::putAttributesBack(dir / "plain.pak", lifted);
    EXPECT_EQ(attributesOf(dir / "plain.pak") & kKeepOut,
              DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN});
    SetFileAttributesW((dir / "plain.pak").c_str(), FILE_ATTRIBUTE_NORMAL);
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

// A rollback moves a directory standing where a file goes aside: renamed to a free name with
// what it holds, which MoveFileExW refuses with the replacing or copying flag.
TEST(WindowsMoveFile, RenamesADirectoryToAFreeName) {
    const TempDir dir;
    testing::writeBytes(dir / "core.pak/inside.pak", "inside");
    makeDirectories(dir / "previous");
    EXPECT_EQ(realSystem().moveFile(dir / "core.pak", dir / "previous/core.pak.displaced-1")
                  .error()
                  .code,
              0u);
    EXPECT_FALSE(testing::exists(dir / "core.pak"));
    EXPECT_EQ(testing::readBytes(dir / "previous/core.pak.displaced-1/inside.pak"), "inside");
}

}  // namespace
}  // namespace tolvarine
