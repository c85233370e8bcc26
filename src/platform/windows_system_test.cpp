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

namespace tolvarine {
namespace {

// True when the pipe has no writer left: the child did not inherit the write end.
bool writerGone(HANDLE readEnd) {
    DWORD available = 0;
    return !PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) &&
           GetLastError() == ERROR_BROKEN_PIPE;
}

// A handle left inheritable stays behind when the seam starts a process detached. The control
// start, with bInheritHandles TRUE, shows that the check sees an inherited handle.
TEST(WindowsProcesses, ADetachedStartInheritsNoHandle) {
    const Path app = testing::siblingExecutable("tolvarine-example-app");
    const testing::TempDir dir;
    for (const bool detached : {false, true}) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
        DWORD pid = 0;
        if (detached) {
            const StartResult started =
                realSystem().startDetached(app, {L"sleep", L"30000"}, dir.path());
            ASSERT_TRUE(started.started);
            pid = started.pid;
        } else {
            std::wstring line = L"\"" + app + L"\" sleep 30000";
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION info{};
            ASSERT_TRUE(CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                       nullptr, nullptr, &startup, &info));
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
            pid = info.dwProcessId;
        }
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
