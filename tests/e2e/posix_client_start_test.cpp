// What the helper that the library starts holds, seen from the helper's side on Linux: none of
// the caller's descriptors, and a session of its own.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/session.h"
#include "support/files.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"
#include "tolvarine/client.h"

namespace tolvarine {
namespace {

// Remembers the id of the process that startDetached started.
class StartWatch : public testing::ForwardingSystem {
public:
    StartResult startDetached(const Path& exe, const std::vector<NativeString>& words,
                              const Path& dir) override {
        const StartResult started = inner().startDetached(exe, words, dir);
        pid = started.pid;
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

}  // namespace
}  // namespace tolvarine
