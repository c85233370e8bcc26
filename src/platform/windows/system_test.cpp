// What only the Windows system has in mapping the seam: the restart command line, copies of
// read-only files, and the manifest the helper carries.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/system.h"
#include "platform/windows/files.h"
#include "platform/windows/process.h"
#include "platform/windows/retry.h"
#include "support/files.h"

namespace tolvarine {
namespace {

TEST(WindowsRestartCommandLine, IsThePathBetweenQuotesAndNothingElse) {
    const std::wstring line = windows::restartCommandLine(L"C:\\App\\bin\\app.exe");
    EXPECT_EQ(line, L"\"C:\\App\\bin\\app.exe\"");
    EXPECT_EQ(line.size(), 20u);
}

// The copy is flushed through a write handle, which a read-only file refuses on Windows; the copy
// and its flush must still succeed and keep the attribute.
TEST(WindowsCopyFile, ACopyOfAReadOnlyFileIsFlushedAndStaysReadOnly) {
    const testing::TempDir dir;
    const Path from = dir / "backup.pak", to = dir / "core.pak";
    testing::writeBytes(from, "old release");
    ASSERT_TRUE(SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(realSystem().copyFile(from, to).error().code, 0u);
    EXPECT_EQ(realSystem().flushFileAt(to).error().code, 0u);
    EXPECT_EQ(testing::readBytes(to), "old release");
    const DWORD attributes = GetFileAttributesW(to.c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
    SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A held staged file keeps writers, renamers and deleters out until its move, which goes through
// the handle: over a read-only file, and to the file held even when its old name is taken.
TEST(WindowsHeldFile, IsItsHoldersUntilMovedThroughTheHandle) {
    const testing::TempDir dir;
    const Path staged = dir / "staged.pak", installed = dir / "core.pak";
    testing::writeBytes(staged, "new release");
    testing::writeBytes(installed, "old release");
    ASSERT_TRUE(SetFileAttributesW(installed.c_str(), FILE_ATTRIBUTE_READONLY));
    System& system = realSystem();
    const Result<FileHandle> holding = system.openForHolding(staged);
    ASSERT_TRUE(holding);
    const FileHandle held = *holding;
    const HANDLE writer = CreateFileW(staged.c_str(), GENERIC_WRITE, windows::kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(staged.c_str()));
    EXPECT_TRUE(isHeldForWriting(system.openForHolding(staged).error()));
    EXPECT_EQ(system.moveHeldFile(held, staged, installed).error().code, 0u);
    system.closeFile(held);
    EXPECT_EQ(testing::readBytes(installed), "new release");
    EXPECT_FALSE(testing::exists(staged));
}

// Where Wine cannot show it: a rename through the handle that Windows refuses with
// ERROR_ACCESS_DENIED (a scanner holding the destination) is retried, and then done.
TEST(WindowsHeldFile, ARenameDeniedWithWindowsCode5IsRetried) {
    const testing::TempDir dir;
    const Path staged = dir / "staged.pak", installed = dir / "core.pak";
    testing::writeBytes(staged, "new release");
    const Result<FileHandle> holding = realSystem().openForHolding(staged);
    ASSERT_TRUE(holding);
    const FileHandle held = *holding;
    struct Clock final : windows::RetryClock {
        std::uint64_t now = 0;
        int pauses = 0;
        std::uint64_t nowMs() override { return now; }
        void sleepMs(DWORD ms) override { now += ms, ++pauses; }
    } clock;
    int attempts = 0;
    const DWORD error = windows::retryWhileFileHeld(
        windows::systemPath(installed),
        [&](const Path& target) {
            return ++attempts == 1 ? static_cast<DWORD>(ERROR_ACCESS_DENIED)
                                   : windows::renameThroughHandle(
                                         reinterpret_cast<HANDLE>(held), target);
        },
        clock);
    realSystem().closeFile(held);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(clock.pauses, 1);
    EXPECT_EQ(testing::readBytes(installed), "new release");
}

// A second process holds a file without sharing its deletion, as a scanner does, and lets go
// after a moment: each of the calls that replace, move, delete or recreate that file waits for it
// and succeeds. (A copy over it needs no deletion and is let through at once.)
TEST(WindowsHeldFile, EachRetriedCallSucceedsOnceTheHolderLetsGo) {
    const testing::TempDir dir;
    const Path held = dir / "held.pak", other = dir / "other.pak";
    const struct {
        const char* name;
        bool (*call)(const Path& held, const Path& other);
    } cases[] = {
        {"moveFile",
         [](const Path& h, const Path& o) { return realSystem().moveFile(h, o).ok(); }},
        {"replaceFile",
         [](const Path& h, const Path& o) { return realSystem().replaceFile(o, h).ok(); }},
        {"deleteFile",
         [](const Path& h, const Path&) { return realSystem().deleteFile(h).ok(); }},
        {"createTemporary",
         [](const Path& h, const Path&) {
             const Result<FileHandle> file = realSystem().createTemporary(h);
             if (!file) return false;
             realSystem().closeFile(*file);
             return true;
         }},
    };
    for (const auto& c : cases) {
        testing::writeBytes(held, "held");
        testing::writeBytes(other, "other");
        const auto holder = testing::startHolder(held, 1000);
        ASSERT_NE(holder, nullptr) << c.name;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(c.call(held, other)) << c.name;
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300))
            << c.name << " did not meet the holder";
        testing::waitUntilLetGo(held);
    }
}

// A file renamed into place is held with DELETE access until the rename's handle closes, and a
// reader that does not share deletion is refused meanwhile (ERROR_SHARING_VIOLATION): the read
// waits for the rename and opens the file.
TEST(WindowsHeldFile, AReadWaitsForTheRenameThatHoldsTheFile) {
    const testing::TempDir dir;
    const Path journal = dir / ".tolvarine-journal";
    testing::writeBytes(journal, "phase=confirmed\n");
    const HANDLE renaming = CreateFileW(journal.c_str(), DELETE, windows::kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(renaming, INVALID_HANDLE_VALUE);
    std::thread letGo([renaming] {
        Sleep(300);
        CloseHandle(renaming);
    });
    const auto start = std::chrono::steady_clock::now();
    const Result<FileHandle> opened = realSystem().openForReading(journal);
    const auto waited = std::chrono::steady_clock::now() - start;
    letGo.join();
    ASSERT_TRUE(opened) << opened.error().code;
    realSystem().closeFile(*opened);
    EXPECT_GE(waited, std::chrono::milliseconds(250));
}

// The restart's working directory cannot take the long form: where the system refuses one that
// is too long, the failure says so (ERROR_FILENAME_EXCED_RANGE) rather than some other error.
TEST(WindowsStartErrorThroughTheSeam, ADirectoryTooLongIsNamedAsTheCause) {
    const struct {
        ErrorCode error;
        bool executableThere;
        std::size_t directoryLength;
        ErrorCode reported;
    } cases[] = {
        {ERROR_DIRECTORY, true, 259, ERROR_FILENAME_EXCED_RANGE},
        {ERROR_PATH_NOT_FOUND, true, 300, ERROR_FILENAME_EXCED_RANGE},
        {ERROR_DIRECTORY, true, 258, ERROR_DIRECTORY},
        {ERROR_FILE_NOT_FOUND, false, 300, ERROR_FILE_NOT_FOUND},
        {ERROR_BAD_EXE_FORMAT, true, 20, ERROR_BAD_EXE_FORMAT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows::startError(c.error, c.executableThere, c.directoryLength), c.reported)
            << c.error << " " << c.directoryLength;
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

namespace tolvarine {
namespace {

// True when the pipe has no writer left: the child did not inherit the write end.
bool writerGone(HANDLE readEnd) {
    DWORD available = 0;
    return !PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) &&
           GetLastError() == ERROR_BROKEN_PIPE;
}

// A handle left inheritable stays behind when the seam starts a process detached, even when it is
// the caller's standard output and error (a pipe that a launcher reads to its end). The control
// start, with bInheritHandles TRUE, shows that the check sees an inherited handle.
TEST(WindowsProcesses, ADetachedStartInheritsNoHandle) {
    const Path app = testing::siblingExecutable("tolvarine-example-app");
    const testing::TempDir dir;
    for (const bool detached : {false, true}) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
        const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
        SetStdHandle(STD_ERROR_HANDLE, writeEnd);
        DWORD pid = 0;
        if (detached) {
            const Result<std::uint32_t> started =
                realSystem().startDetached(app, {L"sleep", L"30000"}, dir.path());
            pid = started ? *started : 0;
        } else {
            std::wstring line = L"\"" + app + L"\" sleep 30000";
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION info{};
            if (CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &info)) {
                CloseHandle(info.hThread);
                CloseHandle(info.hProcess);
                pid = info.dwProcessId;
            }
        }
        // Restored before anything can fail, so that the test's own output is not lost.
        SetStdHandle(STD_OUTPUT_HANDLE, output);
        SetStdHandle(STD_ERROR_HANDLE, error);
        ASSERT_NE(pid, 0u) << detached;
        CloseHandle(writeEnd);
        EXPECT_EQ(writerGone(readEnd), detached);
        const HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        ASSERT_NE(child, nullptr);
        TerminateProcess(child, 1);
        WaitForSingleObject(child, 10000);
        CloseHandle(child);
        CloseHandle(readEnd);
    }
}

}  // namespace
}  // namespace tolvarine
