/*
 * Checks the lock on the files of a fixture: that its file outlives a release, that only a holder
 * rotates the trace log, and how failures are answered. Holds end with their scope, and the trace
 * log shows what each attempt wrote. A competing holder is a handle taken from the system
 * directly.
 */
#include "transaction/installation_lock.h"

#include <gtest/gtest.h>

#include <string>

#include "core/trace.h"
#include "support/files.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;
using testing::traceText;

TEST(InstallationLock, IsCreatedOnceAndKeptWhenReleased) {
    ReleaseFixture f;
    {
        // The block ends this hold, so the second acquire below need not wait for it.
        InstallationLock lock;
        EXPECT_EQ(lock.acquire(f.installation(), command::Apply).code, ExitCode::Ok);
        EXPECT_TRUE(testing::exists(f / ".tolvarine-helper.lock"));
    }
    EXPECT_TRUE(testing::exists(f / ".tolvarine-helper.lock"));
    InstallationLock again;
    EXPECT_EQ(again.acquire(f.installation(), command::Apply).code, ExitCode::Ok);
    EXPECT_EQ(f.trace(), "");
}

// The trace log is rotated by whoever takes the lock, and by nobody while another holds it.
TEST(InstallationLock, OnlyTheHolderRotatesAFullTraceLog) {
    ReleaseFixture f;
    const Installation installation = f.installation();
    // Exactly the threshold, so a log of this size must already count as full.
    const std::string full(TraceRotationBytes, 'x');
    testing::writeBytes(installation.tracePath(), full);
    // Going around InstallationLock matters here: taking the lock through it would rotate the log
    // before the test looks.
    const Result<std::optional<FileHandle>> taken =
        realSystem().lockFile(installation.lockPath(), 0);
    ASSERT_TRUE(taken && taken->has_value());
    const FileHandle other = **taken;
    {
        InstallationLock busy;
        EXPECT_FALSE(busy.tryAcquire(installation));
    }
    EXPECT_EQ(f.trace(), full);
    EXPECT_FALSE(testing::exists(installation.olderTracePath()));
    // Still held, this would keep the acquire below waiting for 30 s and then answer Busy.
    realSystem().unlockFile(other);
    InstallationLock held;
    EXPECT_EQ(held.acquire(installation, command::Recover).code, ExitCode::Ok);
    EXPECT_FALSE(testing::exists(installation.tracePath()));
    EXPECT_EQ(testing::readBytes(installation.olderTracePath()), full);
}

TEST(InstallationLock, ALockFileThatCannotBeOpenedAnswersIoFailed) {
    ReleaseFixture f;
    // A directory in the lock file's place cannot be opened as a file.
    testing::makeDirectories(f / ".tolvarine-helper.lock");
    InstallationLock lock;
    const Outcome refused = lock.acquire(f.installation(), command::Confirm);
    EXPECT_EQ(refused.code, ExitCode::IoFailed);
    EXPECT_EQ(refused.path, nativeToUtf8(f.installation().lockPath()));
    EXPECT_EQ(f.trace(), traceText({"confirm: installation lock cannot be opened, IoFailed"}));
}

TEST(InstallationLock, ALinkAtTheLockPathIsRefused) {
    ReleaseFixture f;
    testing::TempDir outside;
    // The link's target does not exist, so the last check shows that no file was created through
    // the link.
    if (!testing::makeSymlink(outside / "elsewhere", f / ".tolvarine-helper.lock", false))
        GTEST_SKIP() << "the system refused to make a file link";
    InstallationLock lock;
    EXPECT_EQ(lock.acquire(f.installation(), command::Apply).code, ExitCode::IoFailed);
    EXPECT_FALSE(testing::exists(outside / "elsewhere"));
}

}  // namespace
}  // namespace tolvarine
