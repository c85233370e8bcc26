// What only the POSIX system has in mapping the seam: refused zero bytes, a temporary file that
// follows no link, reading regular files only, a move across file systems, and a detached start
// that leaves every descriptor of the caller behind.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

extern char** environ;

#include "platform/system.h"
#include "support/files.h"

namespace tolvarine {
namespace {

using testing::exists;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

System& os() { return realSystem(); }

TEST(PosixFiles, APathWithAZeroByteIsRefused) {
    const TempDir dir;
    writeBytes(dir / "file", "x");
    const Path cut = dir / "file" + std::string("\0/x", 3);
    EXPECT_EQ(os().queryAttributes(cut).presence, Presence::Failed);
    EXPECT_EQ(os().queryFile(cut).presence, Presence::Failed);
    EXPECT_NE(os().deleteFile(cut).error().code, 0u);
    EXPECT_FALSE(os().removeTree(cut));
    EXPECT_EQ(readBytes(dir / "file"), "x");
}

TEST(PosixFiles, TheTemporaryFileDoesNotFollowALink) {
    const TempDir dir;
    writeBytes(dir / "victim", "precious");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "t.tmp").c_str()), 0);
    EXPECT_EQ(os().createTemporary(dir / "t.tmp").error(), SystemError::native(ELOOP));
    os().appendToFile(dir / "t.tmp", "appended");
    EXPECT_EQ(readBytes(dir / "victim"), "precious");
}

TEST(PosixFiles, OnlyRegularFilesAreOpenedForReading) {
    const TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(os().openForReading(dir / "fifo").error(), SystemError::native(EINVAL));
    EXPECT_FALSE(os().openForReading(dir.path()));
}

// What the durability of a move waits for is real: a directory that cannot be opened for its
// fsync is a failure, not a silent success.
TEST(PosixFiles, FlushingAMissingDirectoryFails) {
    const TempDir dir;
    EXPECT_FALSE(os().flushDirectory(dir / "missing"));
    writeBytes(dir / "file", "x");
    EXPECT_FALSE(os().flushDirectory(dir / "file"));
}

TEST(PosixFiles, MoveAcrossFileSystemsCopiesThenDeletes) {
    const TempDir dir;
    struct stat here {}, shm {};
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    const Path from = "/dev/shm/tolvarine-move-" + std::to_string(::getpid());
    writeBytes(from, "crossing");
    writeBytes(dir / "to", "old");
    EXPECT_TRUE(os().moveFile(from, dir / "to"));
    EXPECT_EQ(readBytes(dir / "to"), "crossing");
    EXPECT_FALSE(exists(from));
    ::unlink(from.c_str());
}

}  // namespace
}  // namespace tolvarine

namespace tolvarine {
namespace {

// True when the pipe's read end sees no writer left: the child did not inherit the write end.
bool writerGone(int readEnd) {
    pollfd watch{readEnd, POLLIN, 0};
    return ::poll(&watch, 1, 200) == 1 && (watch.revents & POLLHUP) != 0;
}

void endChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// A descriptor left inheritable (no FD_CLOEXEC) stays behind; the child leads a session of its
// own. The control start, plain posix_spawn, shows that the check sees an inherited descriptor.
TEST(PosixProcesses, ADetachedStartInheritsNoDescriptorAndLeadsItsOwnSession) {
    const std::string app = testing::siblingExecutable("tolvarine-example-app");
    const TempDir dir;
    for (const bool detached : {false, true}) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        pid_t pid = 0;
        if (detached) {
            const Result<std::uint32_t> started =
                os().startDetached(app, {"sleep", "30000"}, dir.path());
            ASSERT_TRUE(started.ok());
            pid = static_cast<pid_t>(*started);
        } else {
            char* argv[] = {const_cast<char*>(app.c_str()), const_cast<char*>("sleep"),
                            const_cast<char*>("30000"), nullptr};
            ASSERT_EQ(::posix_spawn(&pid, app.c_str(), nullptr, nullptr, argv, environ), 0);
        }
        ::close(ends[1]);
        EXPECT_EQ(writerGone(ends[0]), detached);
        EXPECT_EQ(::getsid(pid) == pid, detached);
        endChild(pid);
        ::close(ends[0]);
    }
}

}  // namespace
}  // namespace tolvarine

namespace tolvarine {
namespace {

// Where the process's descriptor `fd` leads.
std::string descriptorTarget(pid_t pid, int fd) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%d/fd/%d", static_cast<int>(pid), fd);
    char target[256] = {};
    const ssize_t n = ::readlink(name, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Both ways the seam starts a process that outlives its starter (the helper started by the
// application, the application restarted by the helper) leave the starter's standard streams
// behind: a launcher reading them to their end is not held by the child.
TEST(PosixProcesses, AStartedProcessGetsTheNullDeviceForItsStandardStreams) {
    const TempDir dir;
    writeBytes(dir / "sleeper", "#!/bin/sh\nexec sleep 30\n");
    ASSERT_EQ(::chmod((dir / "sleeper").c_str(), 0755), 0);
    const std::string app = testing::siblingExecutable("tolvarine-example-app");
    const struct {
        const char* how;
        Result<std::uint32_t> (*start)(const TempDir&, const std::string&);
    } cases[] = {
        {"startDetached",
         [](const TempDir& d, const std::string& a) {
             return os().startDetached(a, {"sleep", "30000"}, d.path());
         }},
        {"startProcess",
         [](const TempDir& d, const std::string&) {
             return os().startProcess(d / "sleeper", d.path());
         }},
    };
    for (const auto& c : cases) {
        const Result<std::uint32_t> started = c.start(dir, app);
        ASSERT_TRUE(started.ok()) << c.how;
        const auto pid = static_cast<pid_t>(*started);
        for (int fd = 0; fd <= 2; ++fd)
            EXPECT_EQ(descriptorTarget(pid, fd), "/dev/null") << c.how << " fd " << fd;
        EXPECT_EQ(::getsid(pid), pid) << c.how;
        endChild(pid);
    }
}

}  // namespace
}  // namespace tolvarine
