// What the helper that the library starts holds, seen from the helper's side on Linux: none of
// the caller's descriptors, and a session of its own; and what a launcher that captures the
// application's output sees: the end of it when the application exits.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "client/session.h"
#include "support/files.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"
#include "tolvarine/client.h"

extern char** environ;

namespace tolvarine {
namespace {

// Remembers the id of the process that startDetached started.
class StartWatch : public testing::ForwardingSystem {
public:
    Result<std::uint32_t> startDetached(const Path& exe, const std::vector<NativeString>& words,
                                        const Path& dir) override {
        const Result<std::uint32_t> started = inner().startDetached(exe, words, dir);
        pid = started ? *started : 0;
        return started;
    }
    std::uint32_t pid = 0;
};

// The targets of every descriptor the process holds.
std::vector<std::string> openTargets(std::uint32_t pid) {
    std::vector<std::string> targets;
    std::error_code ec;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec))
        targets.push_back(std::filesystem::read_symlink(entry.path(), ec).string());
    return targets;
}

TEST(LibraryStartedHelper, HoldsNoDescriptorOfTheCallerAndLeadsItsOwnSession) {
    testing::ReleaseFixture f;
    const std::string held = f / "held-by-the-application";
    testing::writeBytes(held, "x");
    // Inheritable on purpose, as a careless application leaves a log file or socket.
    const int fd = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 3);
    tolvarine_client* client = nullptr;
    const std::string helper = testing::siblingExecutable("tolvarine-helper");
    ASSERT_EQ(tolvarine_client_open(helper.c_str(), f.root().c_str(), &client), TOLVARINE_OK);
    StartWatch watch;
    {
        client::sessionOf(*client).system = &watch;
        // apply waits for this process, which stays: it gives up after the timeout.
        ASSERT_EQ(tolvarine_start_apply(client, f.planPath().c_str(), 3000, nullptr),
                  TOLVARINE_OK);
        client::sessionOf(*client).system = &realSystem();
    }
    const std::vector<std::string> targets = openTargets(watch.pid);
    EXPECT_FALSE(targets.empty()) << "the helper had ended before it could be inspected";
    for (const std::string& target : targets) EXPECT_NE(target, held);
    EXPECT_EQ(::getsid(static_cast<pid_t>(watch.pid)), static_cast<pid_t>(watch.pid));
    int status = 0;
    ASSERT_EQ(::waitpid(static_cast<pid_t>(watch.pid), &status, 0),
              static_cast<pid_t>(watch.pid));
    EXPECT_EQ(WEXITSTATUS(status), 4);  // WaitFailed: the caller never exited
    ::close(fd);
    tolvarine_client_close(client);
}

// Runs the program with its standard output and error on a pipe and reads the pipe to its end,
// as out=$(program ...) does; the time until the end is seen, and the program's exit code.
struct Captured {
    double secondsToEnd = -1;
    int exitCode = -1;
};

Captured capture(const std::string& program, std::vector<std::string> words) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    words.insert(words.begin(), program);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    Captured captured;
    char buffer[256];
    while (error == 0 && ::read(ends[0], buffer, sizeof buffer) > 0) {
    }
    captured.secondsToEnd =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ::close(ends[0]);
    int status = 0;
    if (error == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        captured.exitCode = WEXITSTATUS(status);
    return captured;
}

// The application starts the update and exits; the helper installs the release and restarts the
// application, which runs on until the test lets it end. The launcher that read the
// application's output must see its end when the application exits, not when the restarted one
// does. The restarted one waits for the launcher's end to be seen (two minutes at most, so that
// a launcher kept waiting by it still returns), so no machine is too slow for the order to hold.
TEST(LibraryStartedHelper, ALauncherCapturingTheOutputReturnsWhenTheApplicationExits) {
    testing::ReleaseFixture f;
    const std::string finished = f / "restarted-application-finished";
    const std::string released = f / "launcher-saw-the-end";
    const std::string restart = f / "restarted-application";
    testing::writeBytes(restart, "#!/bin/sh\nn=0\nwhile [ ! -e " + released +
                                     " ] && [ $n -lt 1200 ]; do sleep 0.1; n=$((n+1)); done\n"
                                     "echo > " + finished + "\n");
    ASSERT_EQ(::chmod(restart.c_str(), 0755), 0);
    const Captured captured =
        capture(testing::siblingExecutable("tolvarine-example-app"),
                {"update", testing::siblingExecutable("tolvarine-helper"), f.root(),
                 f.writeExampleRelease(), restart});
    const bool restartedStillRan = !testing::exists(finished);
    testing::writeBytes(released, "");
    EXPECT_EQ(captured.exitCode, 0) << testing::readBytes(f / "example-app-update.txt");
    EXPECT_TRUE(restartedStillRan) << "the end came after " << captured.secondsToEnd << " s";
    std::cout << "[ measured ] output read to its end after " << captured.secondsToEnd << " s\n";
    // The restart happened all the same: the cycle went on without the launcher.
    for (int i = 0; i < 300 && !testing::exists(finished); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(testing::exists(finished)) << f.trace();
    EXPECT_TRUE(f.holdsNewRelease());
}

}  // namespace
}  // namespace tolvarine
