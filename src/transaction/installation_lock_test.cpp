#include "transaction/installation_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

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
TEST(InstallationLock, NothingToRollBackNeedsNoLock) {
    for (const char* phase : {"", "confirmed", "rolled_back", "not-a-phase"}) {
        SCOPED_TRACE(phase);
        ReleaseFixture f;
        if (*phase) f.writeJournal(phase);
        const ExitCode alone = recover(f.installation()).code;
        EXPECT_FALSE(testing::exists(f / ".tolvarine-helper.lock"));
        InstallationLock holder;
        ASSERT_EQ(holder.acquire(f.installation(), "apply").code, ExitCode::Ok);
        ShortWait shortWait;
        testing::UsingSystem scope(f, shortWait);
        EXPECT_EQ(recover(f.installation()).code, alone);
    }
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
