// Files on Windows: final paths with their prefixes, drive roots and letter case, 32-bit write
// counts, settable attributes, and read-only files in a tree.
#include "platform/windows_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"
#include "support/files.h"

namespace tolvarine {
namespace {

using testing::TempDir;

// The UNC and GLOBALROOT forms also begin with the plain four-character prefix, so
// stripLongPathPrefix has to test for them first. For a share it erases 6 characters from index 2,
// which keeps the two leading backslashes: \\?\UNC\server becomes \\server.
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
        // The prefix is stripped in place, so each row works on its own copy.
        Path path = c.reported;
        windows::stripLongPathPrefix(path);
        EXPECT_EQ(path, c.shown) << c.reported;
    }
}

TEST(WindowsFinalPath, HasNoLongPathPrefixWhetherOrNotTheQueryHadOne) {
    const TempDir dir;
    testing::writeBytes(dir / "file.txt", "x");
    const FinalPath plain = realSystem().finalPath(dir / "file.txt");
    // The prefix turns off the system's resolving of relative paths, so this relies on the
    // temporary directory having an absolute one.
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
    // finalPath opens with FILE_FLAG_BACKUP_SEMANTICS, without which CreateFileW would refuse a
    // directory.
    const FinalPath directory = realSystem().finalPath(dir.path() + L"\\");
    ASSERT_EQ(directory.presence, Presence::Present);
    EXPECT_NE(directory.path.back(), L'\\') << directory.path;
}

TEST(WindowsFinalPath, GivesTheStoredLetterCase) {
    const TempDir dir;
    testing::writeBytes(dir / "MixedCase.Txt", "x");
    // The lookup ignores case, so the open succeeds; the name then comes from the file system
    // through the handle, not from the text asked for.
    const FinalPath final = realSystem().finalPath(dir / "mixedcase.TXT");
    ASSERT_EQ(final.presence, Presence::Present);
    EXPECT_TRUE(final.path.ends_with(L"\\MixedCase.Txt")) << final.path;
}

TEST(WindowsWriteFile, WritesAnEmptyBufferAndRefusesACountBeyond32Bits) {
    const TempDir dir;
    const Path target = dir / "out.bin";
    FileHandle file = 0;
    // The file is opened with share mode 0, so no one else can open it until this handle is
    // closed.
    ASSERT_TRUE(realSystem().createTemporary(target, file));
    ScopedFile closer(file);
    // This view's data pointer is null; writeOnce passes the address of a static byte instead, and
    // 0 bytes written equals the count of 0.
    EXPECT_TRUE(realSystem().writeFile(file, std::string_view()));
    // 2^32 bytes of address space that is reserved, never touched: a count cut to 32 bits would
    // be 0 and "succeed" without writing anything.
    constexpr std::size_t kTooLarge = std::size_t{1} << 32;
    void* reserved = VirtualAlloc(nullptr, kTooLarge, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(reserved, nullptr);
    const std::string_view huge(static_cast<const char*>(reserved), kTooLarge);
    // One byte more than kMaxCount, so writeOnce returns before WriteFile is called and the
    // PAGE_NOACCESS range is never read.
    EXPECT_FALSE(realSystem().writeFile(file, huge));
    // MEM_RELEASE requires a size of 0 and gives back the whole reservation.
    VirtualFree(reserved, 0, MEM_RELEASE);
    // The refused write left the file position at 0, so these three bytes become the whole
    // content.
    EXPECT_TRUE(realSystem().writeFile(file, "abc"));
    // Closes the unshared handle first; otherwise the read below would meet a sharing violation.
    closer.reset();
    EXPECT_EQ(testing::readBytes(target), "abc");
}

TEST(WindowsAttributes, OnlySettableBitsAreWrittenBack) {
    // When no settable bit remains, as for a directory that is a reparse point, the result is
    // FILE_ATTRIBUTE_NORMAL rather than 0, because SetFileAttributesW does not take 0 as a request
    // to clear.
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

TEST(WindowsRemoveTree, RemovesReadOnlyFiles) {
    const TempDir dir;
    testing::writeBytes(dir / "tree/sub/locked.txt", "x");
    testing::writeBytes(dir / "tree/locked.txt", "x");
    // The attribute is set after the contents are written, since a read-only file refuses to be
    // opened for writing.
    for (const char* file : {"tree/sub/locked.txt", "tree/locked.txt"})
        ASSERT_TRUE(SetFileAttributesW((dir / file).c_str(), FILE_ATTRIBUTE_READONLY));
    // Shows that a plain delete really is refused here; otherwise removeTree could pass without
    // lifting the attribute.
    ASSERT_NE(DeleteFileW((dir / "tree/locked.txt").c_str()), TRUE);
    // removeEntry clears the read-only bit before each delete and empties a directory before
    // removing it, so sub goes before tree.
    EXPECT_TRUE(realSystem().removeTree(dir / "tree"));
    EXPECT_FALSE(testing::exists(dir / "tree"));
}

}  // namespace
}  // namespace tolvarine
