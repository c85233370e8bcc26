// Processes on Windows: the image path comes in Win32 form, a wait counts a process younger than
// the caller as gone, the Restart Manager names a file's holder, and the error mode stays the
// thread's.
#include "platform/windows/process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include <tlhelp32.h>

#include <chrono>

#include "platform/system.h"
#include "support/files.h"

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

// Windows keeps an ended process while a handle to it is open (ChildProcess holds one until its
// wait): it is known, its times still read, but it no longer runs.
TEST(WindowsQueryProcess, AnEndedProcessWithAnOpenHandleHasExited) {
    testing::ChildProcess child(testing::siblingExecutable("tolvarine-helper"), {});
    ASSERT_NE(child.pid(), 0u);
    std::uint64_t created = 0;
    Path image = L"kept";
    ProcessQuery answer = ProcessQuery::Ok;
    for (int i = 0; i < 1000 && answer == ProcessQuery::Ok; ++i) {
        Sleep(10);
        image = L"kept";
        answer = realSystem().queryProcess(child.pid(), created, image);
    }
    EXPECT_EQ(answer, ProcessQuery::Exited);
    EXPECT_NE(created, 0u);
    EXPECT_EQ(image, L"kept");
    EXPECT_EQ(child.wait(), 2);
}

// Through the seam: only a wait can tell a process that ended with the code STILL_ACTIVE (259)
// from one that runs, and a handle without SYNCHRONIZE has only the code to go by.
TEST(WindowsLiveness, TheExitCodeAndAWaitOfNoTimeDecide) {
    using windows::Liveness;
    struct Case {
        bool codeRead;
        DWORD code;
        DWORD waited;
        Liveness expected;
    };
    const Case cases[] = {
        {true, STILL_ACTIVE, WAIT_TIMEOUT, Liveness::Running},
        {true, STILL_ACTIVE, WAIT_OBJECT_0, Liveness::Ended},
        {true, 0, WAIT_OBJECT_0, Liveness::Ended},
        {true, 3, WAIT_FAILED, Liveness::Ended},
        {true, STILL_ACTIVE, WAIT_FAILED, Liveness::Running},
        {false, 0, WAIT_TIMEOUT, Liveness::Running},
        {false, 0, WAIT_OBJECT_0, Liveness::Ended},
        {false, 0, WAIT_FAILED, Liveness::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windows::livenessFrom(c.codeRead, c.code, c.waited), c.expected)
            << c.codeRead << " " << c.code << " " << c.waited;
    EXPECT_EQ(windows::liveness(GetCurrentProcess()), Liveness::Running);
}

std::uint64_t createdAt(HANDLE process) {
    FILETIME creation{}, exit{}, kernel{}, user{};
    return GetProcessTimes(process, &creation, &exit, &kernel, &user) ? windows::ticksOf(creation)
                                                                       : 0;
}

// Any process that was running before this one and still runs, or 0.
std::uint32_t anOlderProcess() {
    const std::uint64_t self = createdAt(GetCurrentProcess());
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::uint32_t older = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && older == 0;
         more = Process32NextW(snapshot, &entry)) {
        const HANDLE process = windows::openForWaiting(entry.th32ProcessID);
        if (process == nullptr) continue;
        const std::uint64_t created = createdAt(process);
        if (entry.th32ProcessID != GetCurrentProcessId() && created != 0 && created < self &&
            WaitForSingleObject(process, 0) == WAIT_TIMEOUT)
            older = entry.th32ProcessID;
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return older;
}

// An id handed to apply may by now name a later process: one younger than the waiting process
// counts as gone at once, however long it runs. An older one is waited for.
TEST(WindowsWaitForProcess, AProcessCreatedAfterTheWaiterCountsAsGone) {
    testing::ChildProcess child(testing::siblingExecutable("tolvarine-example-app"),
                                {L"sleep", L"3000"});
    const std::uint32_t younger = child.pid();
    ASSERT_NE(younger, 0u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(realSystem().waitForProcess(younger, 2500), WaitOutcome::NoSuchProcess);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    const std::uint32_t older = anOlderProcess();
    if (older == 0) GTEST_SKIP() << "no process older than this one to wait for";
    EXPECT_EQ(realSystem().waitForProcess(older, 50), WaitOutcome::TimedOut);
    EXPECT_TRUE(windows::isYounger(2, 1));
    EXPECT_FALSE(windows::isYounger(1, 1));
}

// The helper's error mode is its thread's alone: the process-wide mode, which a started
// process inherits, is left as it was.
TEST(WindowsErrorMode, DialogsAreKeptAwayFromTheThreadOnly) {
    const UINT processMode = GetErrorMode();
    ASSERT_TRUE(windows::keepSystemDialogsAway());
    EXPECT_EQ(GetErrorMode(), processMode);
    const DWORD threadMode = GetThreadErrorMode();
    EXPECT_NE(threadMode & SEM_FAILCRITICALERRORS, 0u);
    EXPECT_NE(threadMode & SEM_NOOPENFILEERRORBOX, 0u);
    SetThreadErrorMode(0, nullptr);
}

TEST(WindowsRestartManager, NamesTheProcessHoldingAFile) {
    const testing::TempDir dir;
    testing::writeBytes(dir / "core.pak", "installed");
    EXPECT_EQ(realSystem().findHolder({dir / "core.pak"}).pid, 0u);
    EXPECT_EQ(realSystem().findHolder({}).pid, 0u);
    const auto holder = testing::startHolder(dir / "core.pak", 3000);
    ASSERT_NE(holder, nullptr);
    const FileHolder named = realSystem().findHolder({dir / "missing", dir / "core.pak"});
    if (named.pid == 0 && testing::runningUnderWine())
        GTEST_SKIP() << "Wine's Restart Manager lists no process";
    EXPECT_EQ(named.pid, holder->pid());
    EXPECT_TRUE(named.image.ends_with(L"tolvarine-file-holder.exe")) << named.image;
}

}  // namespace
}  // namespace tolvarine
