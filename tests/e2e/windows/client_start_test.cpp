// What a launcher that captures the application's output sees on Windows: the end of it when the
// application exits, while the helper it started and the application that the helper restarts
// go on.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "platform/windows/argument_quoting.h"
#include "support/files.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

using testing::native;

// Runs the program with its standard output and error on an inheritable pipe, as a shell that
// captures them does, and reads the pipe to its end; the seconds until the end, and the exit code.
struct Captured {
    double secondsToEnd = -1;
    int exitCode = -1;
};

Captured capture(const Path& program, const std::vector<std::wstring>& words) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return {};
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::wstring line = argumentCommandLine(program, words);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION info{};
    const auto started = std::chrono::steady_clock::now();
    const bool ran = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                    nullptr, nullptr, &startup, &info) != 0;
    CloseHandle(writeEnd);
    char buffer[256];
    DWORD got = 0;
    while (ran && ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    Captured captured;
    captured.secondsToEnd =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    CloseHandle(readEnd);
    if (!ran) return captured;
    DWORD code = 0;
    if (WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(info.hProcess, &code))
        captured.exitCode = static_cast<int>(code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return captured;
}

TEST(LibraryStartedHelper, ALauncherCapturingTheOutputReturnsWhenTheApplicationExits) {
    testing::ReleaseFixture f;
    ASSERT_TRUE(testing::installHelper(f.root()));
    const Path app = f / "app.exe";
    std::error_code ec;
    std::filesystem::copy_file(testing::siblingExecutable("tolvarine-example-app"), app, ec);
    ASSERT_FALSE(ec) << ec.message();
    const Path result = f / "example-app-result.txt";
    const Captured captured = capture(app, {L"update", f / "tolvarine-helper.exe", f.root(),
                                            f.writeExampleRelease(), app});
    // The restarted application writes its result last, after prepare-boot and confirm.
    const bool restartedStillRan = !testing::exists(result);
    EXPECT_EQ(captured.exitCode, 0) << testing::readBytes(f / "example-app-update.txt");
    EXPECT_TRUE(restartedStillRan) << "the end came after " << captured.secondsToEnd << " s";
    std::cout << "[ measured ] output read to its end after " << captured.secondsToEnd << " s\n";
    for (int i = 0; i < 1200 && !testing::exists(result); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(testing::readBytes(result), "11 0\n") << f.trace();
}

}  // namespace
}  // namespace tolvarine
