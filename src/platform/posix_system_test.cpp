// What only the POSIX system has: mount points as reparse points, trailing separators, refused
// zero bytes, exec errors from posix_spawn, the child's directory and descriptors, zombies, and
// start times in 100-ns units since boot.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/system.h"
#include "support/files.h"

namespace tolvarine {
namespace {

using testing::exists;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

System& os() { return realSystem(); }

void writeScript(const Path& path, const std::string& body) {
    writeBytes(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// Waits for a child that startProcess left running, then reaps it.
void reap(std::uint32_t pid) {
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid), &status, 0);
}

TEST(PosixAttributes, MountPointsAreReparsePointsButTheRootIsNot) {
    const Attributes root = os().queryAttributes("/");
    EXPECT_EQ(root.presence, Presence::Present);
    EXPECT_TRUE(root.directory);
    EXPECT_FALSE(root.reparsePoint);
    struct stat slash {}, proc {};
    if (::stat("/", &slash) != 0 || ::stat("/proc", &proc) != 0 || slash.st_dev == proc.st_dev)
        GTEST_SKIP() << "/proc is not a mount point here";
    const Attributes mounted = os().queryAttributes("/proc");
    EXPECT_EQ(mounted.presence, Presence::Present);
    EXPECT_TRUE(mounted.reparsePoint);
}

TEST(PosixAttributes, ATrailingSeparatorNeitherFollowsALinkNorEntersAFile) {
    const TempDir dir;
    writeBytes(dir / "sub/file", "x");
    ASSERT_EQ(::symlink((dir / "sub").c_str(), (dir / "link").c_str()), 0);
    EXPECT_TRUE(os().queryAttributes(dir / "link/").reparsePoint);
    EXPECT_TRUE(os().queryAttributes(dir / "link//").reparsePoint);
    EXPECT_EQ(os().queryAttributes(dir / "sub/file/").presence, Presence::Missing);
    EXPECT_TRUE(os().queryAttributes(dir / "sub/").directory);
    EXPECT_TRUE(os().removeTree(dir / "link/"));
    EXPECT_EQ(readBytes(dir / "sub/file"), "x");
}

TEST(PosixFiles, APathWithAZeroByteIsRefused) {
    const TempDir dir;
    writeBytes(dir / "file", "x");
    const Path cut = dir / "file" + std::string("\0/x", 3);
    EXPECT_EQ(os().queryAttributes(cut).presence, Presence::Failed);
    EXPECT_EQ(os().queryFile(cut).presence, Presence::Failed);
    EXPECT_NE(os().deleteFile(cut), 0u);
    EXPECT_FALSE(os().removeTree(cut));
    EXPECT_EQ(readBytes(dir / "file"), "x");
}

TEST(PosixFiles, TheTemporaryFileDoesNotFollowALink) {
    const TempDir dir;
    writeBytes(dir / "victim", "precious");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "t.tmp").c_str()), 0);
    FileHandle file = 0;
    EXPECT_FALSE(os().createTemporary(dir / "t.tmp", file));
    os().appendToFile(dir / "t.tmp", "appended");
    EXPECT_EQ(readBytes(dir / "victim"), "precious");
}

TEST(PosixFiles, OnlyRegularFilesAreOpenedForReading) {
    const TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    FileHandle file = 0;
    EXPECT_FALSE(os().openForReading(dir / "fifo", file));
    EXPECT_FALSE(os().openForReading(dir.path(), file));
}

TEST(PosixFiles, CopyOntoItselfFailsAndKeepsTheBytes) {
    const TempDir dir;
    writeBytes(dir / "file", "keep me");
    ASSERT_EQ(::link((dir / "file").c_str(), (dir / "hardlink").c_str()), 0);
    EXPECT_NE(os().copyFile(dir / "file", dir / "hardlink"), 0u);
    EXPECT_EQ(readBytes(dir / "file"), "keep me");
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

TEST(PosixProcesses, ExecFailuresComeBackAsTheirErrors) {
    const TempDir dir;
    writeBytes(dir / "not-executable", "#!/bin/sh\n");
    writeBytes(dir / "no-format", "neither a script nor a binary");
    ASSERT_EQ(::chmod((dir / "no-format").c_str(), 0755), 0);
    writeScript(dir / "fine", "exit 0\n");
    const struct {
        Path executable;
        Path directory;
        ErrorCode error;
    } cases[] = {
        {dir / "missing", dir.path(), ENOENT},
        {dir / "not-executable", dir.path(), EACCES},
        {dir / "no-format", dir.path(), ENOEXEC},
        {dir / "fine", dir / "missing-directory", ENOENT},
    };
    for (const auto& c : cases) {
        const StartResult result = os().startProcess(c.executable, c.directory);
        EXPECT_FALSE(result.started) << c.executable;
        if (result.started) reap(result.pid);
        EXPECT_EQ(result.error, c.error) << c.executable << ": " << os().errorText(result.error);
    }
}

TEST(PosixProcesses, TheChildRunsInItsDirectoryWithoutOurDescriptors) {
    const TempDir dir;
    writeBytes(dir / "work/placeholder", "");
    writeBytes(dir / "open-for-reading", "x");
    FileHandle reading = 0;
    FileHandle writing = 0;
    ASSERT_TRUE(os().openForReading(dir / "open-for-reading", reading));
    ASSERT_TRUE(os().createTemporary(dir / "open-for-writing", writing));
    const std::string fds = std::to_string(reading) + " " + std::to_string(writing);
    writeScript(dir / "child", "pwd > where\nfor fd in " + fds +
                                   "; do readlink /proc/$$/fd/$fd; done > inherited\n");
    const StartResult result = os().startProcess(dir / "child", dir / "work");
    os().closeFile(reading);
    os().closeFile(writing);
    ASSERT_TRUE(result.started) << os().errorText(result.error);
    EXPECT_EQ(os().waitForProcess(result.pid, 10000), WaitOutcome::Exited);
    reap(result.pid);
    EXPECT_EQ(readBytes(dir / "work/where"), dir / "work" + "\n");
    const std::string inherited = readBytes(dir / "work/inherited");
    EXPECT_EQ(inherited.find("open-for-"), std::string::npos) << inherited;
}

// Uptime in 100-ns units, the clock that start times count on.
std::uint64_t uptime() {
    double seconds = 0;
    std::ifstream("/proc/uptime") >> seconds;
    return static_cast<std::uint64_t>(seconds * 1e7);
}

TEST(PosixProcesses, AZombieHasEndedAndKeepsItsStartTimeButNotItsImage) {
    const TempDir dir;
    writeScript(dir / "child", "exit 3\n");
    const StartResult result = os().startProcess(dir / "child", dir.path());
    ASSERT_TRUE(result.started) << os().errorText(result.error);
    const std::uint64_t startedAbout = uptime();
    EXPECT_EQ(os().waitForProcess(result.pid, 10000), WaitOutcome::Exited);
    std::uint64_t created = 0;
    Path image = "kept";
    EXPECT_EQ(os().queryProcess(result.pid, created, image), ProcessQuery::ImageFailed);
    EXPECT_EQ(image, "kept");
    reap(result.pid);
    const std::uint64_t tolerance = 50000000;  // five seconds
    EXPECT_LT(created, startedAbout + tolerance);
    EXPECT_GT(created + tolerance, startedAbout);
    EXPECT_EQ(os().waitForProcess(result.pid, 10), WaitOutcome::NoSuchProcess);
}

TEST(PosixServices, ErrorTextsAreTheCLibrarysMessages) {
    EXPECT_EQ(os().errorText(0), "Success");
    EXPECT_EQ(os().errorText(ENOENT), "No such file or directory");
    EXPECT_FALSE(os().errorText(0x7fffffffu).empty());
}

}  // namespace
}  // namespace tolvarine
