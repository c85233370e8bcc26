// Processes on POSIX: the stat line parser, exec errors from posix_spawn, the child's directory and
// descriptors, zombies, start times in 100-ns units since boot, and the holders of a file.
#include "platform/posix/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/system.h"
#include "support/files.h"

namespace tolvarine {
namespace {

using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

System& os() { return realSystem(); }

TEST(PosixStatField, CountsFromTheLastParenthesisOfTheCommandName) {
    const std::string_view started =
        "4242 (tolvarine (x)) S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 1 2";
    const struct {
        std::string_view line;
        int index;
        bool found;
        std::string_view field;
    } cases[] = {
        {"1234 (sh) S 1 1234", 3, true, "S"},
        {"7 (a b) c) Z 1", 3, true, "Z"},
        {"7 (x) R 1 2 3", 6, true, "3"},
        {started, 22, true, "987654"},
        {"7 (x) R", 4, false, ""},
        {"7 (x) ", 3, false, ""},
        {"7 (x) R 1", 2, false, ""},
        {"7 x R 1", 3, false, ""},
    };
    for (const auto& c : cases) {
        std::string_view field;
        ASSERT_EQ(posix::statField(c.line, c.index, field), c.found) << c.line << " #" << c.index;
        if (c.found) {
            EXPECT_EQ(field, c.field) << c.line << " #" << c.index;
        }
    }
}

void writeScript(const Path& path, const std::string& body) {
    writeBytes(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// Waits for a child that startProcess left running, then reaps it.
void reap(std::uint32_t pid) {
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid), &status, 0);
}

// A zombie (or one being removed) has ended, although /proc still lists it.
TEST(PosixProcessState, OnlyZombiesAndDeadProcessesHaveEnded) {
    for (const std::string_view state : {"Z", "X"}) EXPECT_TRUE(posix::isEndedState(state));
    for (const std::string_view state : {"R", "S", "D", "T", "t", "I", "", "ZZ"})
        EXPECT_FALSE(posix::isEndedState(state)) << state;
    EXPECT_EQ(posix::processState(static_cast<std::uint32_t>(::getpid())), "R");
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
        const Result<std::uint32_t> result = os().startProcess(c.executable, c.directory);
        EXPECT_FALSE(result.ok()) << c.executable;
        if (result.ok()) reap(*result);
        EXPECT_EQ(result.error().code, c.error)
            << c.executable << ": " << os().errorText(result.error());
    }
}

TEST(PosixProcesses, TheChildRunsInItsDirectoryWithoutOurDescriptors) {
    const TempDir dir;
    writeBytes(dir / "work/placeholder", "");
    writeBytes(dir / "open-for-reading", "x");
    const Result<FileHandle> opened = os().openForReading(dir / "open-for-reading");
    const Result<FileHandle> created = os().createTemporary(dir / "open-for-writing");
    ASSERT_TRUE(opened && created);
    const FileHandle reading = *opened;
    const FileHandle writing = *created;
    const std::string fds = std::to_string(reading) + " " + std::to_string(writing);
    writeScript(dir / "child", "pwd > where\nfor fd in " + fds +
                                   "; do readlink /proc/$$/fd/$fd; done > inherited\n");
    const Result<std::uint32_t> result = os().startProcess(dir / "child", dir / "work");
    os().closeFile(reading);
    os().closeFile(writing);
    ASSERT_TRUE(result.ok()) << os().errorText(result.error());
    EXPECT_EQ(os().waitForProcess(*result, 10000), WaitOutcome::Exited);
    reap(*result);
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

TEST(PosixProcesses, AZombieIsExitedAndKeepsItsStartTimeButNotItsImage) {
    const TempDir dir;
    writeScript(dir / "child", "exit 3\n");
    const Result<std::uint32_t> result = os().startProcess(dir / "child", dir.path());
    ASSERT_TRUE(result.ok()) << os().errorText(result.error());
    const std::uint64_t startedAbout = uptime();
    EXPECT_EQ(os().waitForProcess(*result, 10000), WaitOutcome::Exited);
    std::uint64_t created = 0;
    Path image = "kept";
    EXPECT_EQ(os().queryProcess(*result, created, image), ProcessQuery::Exited);
    EXPECT_EQ(image, "kept");
    reap(*result);
    const std::uint64_t tolerance = 50000000;  // five seconds
    EXPECT_LT(created, startedAbout + tolerance);
    EXPECT_GT(created + tolerance, startedAbout);
    EXPECT_EQ(os().waitForProcess(*result, 10), WaitOutcome::NoSuchProcess);
}

// The descriptors under /proc name the process that has a file open; this process itself and a
// file that nobody holds give no holder.
TEST(PosixFindHolder, NamesTheProcessWithTheFileOpen) {
    const testing::TempDir dir;
    testing::writeBytes(dir / "core.pak", "installed");
    testing::writeBytes(dir / "other.pak", "other");
    const int own = ::open((dir / "core.pak").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    EXPECT_EQ(realSystem().findHolder({dir / "core.pak"}).pid, 0u);
    const auto holder = testing::startHolder(dir / "core.pak", 3000);
    ASSERT_NE(holder, nullptr);
    const FileHolder named =
        realSystem().findHolder({dir / "missing.pak", dir / "other.pak", dir / "core.pak"});
    EXPECT_EQ(named.pid, holder->pid());
    EXPECT_TRUE(named.image.ends_with("/tolvarine-file-holder")) << named.image;
    EXPECT_EQ(realSystem().findHolder({dir / "other.pak", dir / "missing.pak"}).pid, 0u);
    EXPECT_EQ(realSystem().findHolder({}).pid, 0u);
    ::close(own);
}

}  // namespace
}  // namespace tolvarine
