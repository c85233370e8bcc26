#include "transaction/installation_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/trace.h"
#include "platform/path_text.h"
#include "support/files.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"
#include "transaction/recover.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;
using testing::traceText;

// The real lock with a wait short enough for a test; a second lock in the same process is a
// second open, which the system keeps out like another process.
class ShortWait : public testing::ForwardingSystem {
public:
    LockResult lockFile(const Path& path, std::uint32_t, FileHandle& lock) override {
        return inner().lockFile(path, 150, lock);
    }
};

const std::string BusyLine =
    "recover: installation lock still held by another helper after 30 s, Busy";

TEST(InstallationLock, IsCreatedOnceAndKeptWhenReleased) {
    ReleaseFixture f;
    {
        InstallationLock lock;
        EXPECT_EQ(lock.acquire(f.installation(), "apply").code, ExitCode::Ok);
        EXPECT_TRUE(testing::exists(f / ".tolvarine-helper.lock"));
    }
    EXPECT_TRUE(testing::exists(f / ".tolvarine-helper.lock"));
    InstallationLock again;
    EXPECT_EQ(again.acquire(f.installation(), "apply").code, ExitCode::Ok);
    EXPECT_EQ(f.trace(), "");
}

TEST(InstallationLock, AHeldLockMakesAnotherHelperBusyUntilReleased) {
    ReleaseFixture f;
    f.writeJournal("prepared");
    const std::string journal = f.journal();
    InstallationLock holder;
    ASSERT_EQ(holder.acquire(f.installation(), "apply").code, ExitCode::Ok);
    ShortWait shortWait;
    {
        testing::UsingSystem scope(f, shortWait);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(recover(f.installation()).code, ExitCode::Busy);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    }
    EXPECT_EQ(f.journal(), journal);
    EXPECT_EQ(f.trace(), traceText({BusyLine}));
    holder.release();
    EXPECT_EQ(recover(f.installation()).code, ExitCode::Ok);
    EXPECT_EQ(f.journal().find("phase=rolled_back"), f.journal().size() - 18);
}

// Every ordinary start reads a finished journal or none: it must neither wait for a helper at
// work nor need to create the lock file, so that it works on an installation it cannot write.
// An empty backup directory is no leftover worth a lock: apply removes it.
TEST(InstallationLock, NothingToRollBackNeedsNoLock) {
    for (const char* phase : {"", "confirmed", "rolled_back", "not-a-phase"}) {
        SCOPED_TRACE(phase);
        ReleaseFixture f;
        if (*phase) f.writeJournal(phase);
        testing::makeDirectories(f / ".tolvarine-previous/4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b");
        const ExitCode alone = recover(f.installation()).code;
        EXPECT_FALSE(testing::exists(f / ".tolvarine-helper.lock"));
        InstallationLock holder;
        ASSERT_EQ(holder.acquire(f.installation(), "apply").code, ExitCode::Ok);
        ShortWait shortWait;
        testing::UsingSystem scope(f, shortWait);
        EXPECT_EQ(recover(f.installation()).code, alone);
    }
}

struct NoRemoval : testing::ForwardingSystem {
    IoResult removeTree(const Path&) override { return testing::failWith(); }
};

const std::string NotRemovedLine =
    "recover: backups not removed, path=.tolvarine-previous/4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b";

// A confirm killed after "confirmed" leaves its backups: the next command removes them under the
// lock, answering as it would without them; a removal that fails is tried again next time.
TEST(InstallationLock, BackupsBesideAFinishedJournalAreRemovedUnderTheLock) {
    ReleaseFixture f;
    f.installNewRelease();
    f.writeJournal(phase::Confirmed);
    const std::string journal = f.journal();
    const auto action = [&f](const JournalReading& reading) {
        EXPECT_EQ(phaseText(reading.plan), phase::Confirmed);
        appendTrace(f.installation(), "acted");
        return Outcome::done();
    };
    NoRemoval failing;
    EXPECT_EQ(withJournal(f.installation(failing), "recover", "recover", action).code,
              ExitCode::Ok);
    EXPECT_EQ(f.trace(), traceText({NotRemovedLine, "acted"}));
    EXPECT_TRUE(testing::exists(f.backupPath(0)));
    EXPECT_TRUE(testing::exists(f / ".tolvarine-helper.lock"));
    EXPECT_EQ(withJournal(f.installation(), "recover", "recover", action).code, ExitCode::Ok);
    EXPECT_EQ(f.trace(), traceText({NotRemovedLine, "acted", "acted"}));
    EXPECT_FALSE(testing::exists(parentPath(f.backupPath(0))));
    EXPECT_EQ(f.journal(), journal);
    EXPECT_TRUE(f.holdsNewRelease());
}

// Leftovers are not worth a wait: the helper holding the lock is one that removes them itself.
TEST(InstallationLock, LeftoversDoNotWaitForABusyLock) {
    ReleaseFixture f;
    f.installNewRelease();
    f.writeJournal(phase::Confirmed);
    InstallationLock holder;
    ASSERT_EQ(holder.acquire(f.installation(), "apply").code, ExitCode::Ok);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(recover(f.installation()).code, ExitCode::Ok);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(f.trace(), traceText({NotRemovedLine, "recover: phase=confirmed"}));
    EXPECT_TRUE(testing::exists(f.backupPath(0)));
}

TEST(InstallationLock, ALockFileThatCannotBeOpenedAnswersIoFailed) {
    ReleaseFixture f;
    testing::makeDirectories(f / ".tolvarine-helper.lock");
    InstallationLock lock;
    EXPECT_EQ(lock.acquire(f.installation(), "confirm").code, ExitCode::IoFailed);
    EXPECT_EQ(f.trace(), traceText({"confirm: installation lock cannot be opened, IoFailed"}));
}

TEST(InstallationLock, ALinkAtTheLockPathIsRefused) {
    ReleaseFixture f;
    testing::TempDir outside;
    if (!testing::makeSymlink(outside / "elsewhere", f / ".tolvarine-helper.lock", false))
        GTEST_SKIP() << "the system refused to make a file link";
    InstallationLock lock;
    EXPECT_EQ(lock.acquire(f.installation(), "apply").code, ExitCode::IoFailed);
    EXPECT_FALSE(testing::exists(outside / "elsewhere"));
}

}  // namespace
}  // namespace tolvarine
