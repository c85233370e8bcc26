#include "transaction/locked_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/trace.h"
#include "platform/path_text.h"
#include "support/files.h"
#include "record/result_record.h"
#include "support/forwarding_system.h"
#include "support/lock_watch.h"
#include "support/release_fixture.h"
#include "transaction/installation_lock.h"
#include "transaction/recover.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;
using testing::traceText;

// The real lock with a wait short enough for a test; a second lock in the same process is a
// second open, which the system keeps out like another process.
class ShortWait : public testing::ForwardingSystem {
public:
    Result<std::optional<FileHandle>> lockFile(const Path& path, std::uint32_t) override {
        return inner().lockFile(path, 150);
    }
};

const std::string BusyLine =
    "recover: installation lock still held by another helper after 30 s, Busy";

TEST(WithJournal, AHeldLockMakesAnotherHelperBusyUntilReleased) {
    ReleaseFixture f;
    f.writeJournal("prepared");
    const std::string journal = f.journal();
    InstallationLock holder;
    ASSERT_EQ(holder.acquire(f.installation(), command::Apply).code, ExitCode::Ok);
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
TEST(WithJournal, NothingToRollBackNeedsNoLock) {
    for (const char* phase : {"", "confirmed", "rolled_back", "not-a-phase"}) {
        SCOPED_TRACE(phase);
        ReleaseFixture f;
        if (*phase) f.writeJournal(phase);
        testing::makeDirectories(f / ".tolvarine-previous/4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b");
        const ExitCode alone = recover(f.installation()).code;
        EXPECT_FALSE(testing::exists(f / ".tolvarine-helper.lock"));
        InstallationLock holder;
        ASSERT_EQ(holder.acquire(f.installation(), command::Apply).code, ExitCode::Ok);
        ShortWait shortWait;
        testing::UsingSystem scope(f, shortWait);
        EXPECT_EQ(recover(f.installation()).code, alone);
    }
}

// The journal opens only from the second try on, as on Windows while another helper's rename
// still holds it (ERROR_SHARING_VIOLATION).
class JournalHeldOnce : public testing::ForwardingSystem {
public:
    explicit JournalHeldOnce(Path journal) : journal_(std::move(journal)) {}
    Result<FileHandle> openForReading(const Path& path) override {
        if (path == journal_ && !refused_) {
            refused_ = true;
            return testing::failWith(32);
        }
        return ForwardingSystem::openForReading(path);
    }

private:
    Path journal_;
    bool refused_ = false;
};

// A journal that fails to read outside the lock is read again under it before anyone calls it
// corrupt; one that stays unreadable is still corrupt, and so is one the lock cannot be had for.
TEST(WithJournal, OnlyAReadingUnderTheLockCallsAJournalCorrupt) {
    ReleaseFixture f;
    f.writeJournal(phase::Confirmed);
    JournalHeldOnce heldOnce(f.installation().journalPath());
    EXPECT_EQ(recover(f.installation(heldOnce)).code, ExitCode::Ok);
    EXPECT_EQ(f.trace(), traceText({"recover: phase=confirmed"}));
    EXPECT_EQ(readResultRecord(f.installation()).record.command, "recover");

    testing::writeBytes(f.installation().journalPath(), "phase=confirmed\n");
    EXPECT_EQ(recover(f.installation()).code, ExitCode::CorruptJournal);
    InstallationLock holder;
    ASSERT_TRUE(holder.acquire(f.installation(), command::Apply).ok());
    ShortWait shortWait;
    testing::UsingSystem scope(f, shortWait);
    EXPECT_EQ(recover(f.installation()).code, ExitCode::CorruptJournal);
}

struct NoRemoval : testing::ForwardingSystem {
    Result<void> removeTree(const Path&) override { return testing::failWith(); }
};

const std::string NotRemovedLine =
    "recover: backups not removed, path=.tolvarine-previous/4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b";

// A confirm killed after "confirmed" leaves its backups: the next command removes them under the
// lock, answering as it would without them; a removal that fails is tried again next time.
TEST(WithJournal, BackupsBesideAFinishedJournalAreRemovedUnderTheLock) {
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
    EXPECT_EQ(withJournal(f.installation(failing), command::Recover, action).code,
              ExitCode::Ok);
    EXPECT_EQ(f.trace(), traceText({NotRemovedLine, "acted"}));
    EXPECT_TRUE(testing::exists(f.backupPath(0)));
    EXPECT_TRUE(testing::exists(f / ".tolvarine-helper.lock"));
    EXPECT_EQ(withJournal(f.installation(), command::Recover, action).code, ExitCode::Ok);
    EXPECT_EQ(f.trace(), traceText({NotRemovedLine, "acted", "acted"}));
    EXPECT_FALSE(testing::exists(parentPath(f.backupPath(0))));
    EXPECT_EQ(f.journal(), journal);
    EXPECT_TRUE(f.holdsNewRelease());
}

// Leftovers are not worth a wait: the helper holding the lock is one that removes them itself.
TEST(WithJournal, LeftoversDoNotWaitForABusyLock) {
    ReleaseFixture f;
    f.installNewRelease();
    f.writeJournal(phase::Confirmed);
    InstallationLock holder;
    ASSERT_EQ(holder.acquire(f.installation(), command::Apply).code, ExitCode::Ok);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(recover(f.installation()).code, ExitCode::Ok);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(f.trace(), traceText({NotRemovedLine, "recover: phase=confirmed"}));
    EXPECT_TRUE(testing::exists(f.backupPath(0)));
}

// Another helper that tried for the lock while the action runs, or while the record is replaced,
// is kept out: both for a journal that asks for the lock and for leftovers beside a final one.
TEST(WithJournal, TheActionAndItsRecordRunUnderTheLock) {
    for (const bool leftovers : {false, true}) {
        SCOPED_TRACE(leftovers ? "leftover backups" : "unfinished journal");
        ReleaseFixture f;
        if (leftovers) f.installNewRelease();
        f.writeJournal(leftovers ? phase::Confirmed : phase::Prepared);
        testing::LockWatch watch(f.root());
        bool freeWhileActing = true;
        const Outcome answer = withJournal(f.installation(watch), command::Recover,
                                           [&](const JournalReading&) {
                                               freeWhileActing = watch.lockIsFree();
                                               return Outcome::at(ExitCode::IoFailed,
                                                                  Step::RestoreItem);
                                           });
        EXPECT_EQ(answer.step, Step::RestoreItem);
        EXPECT_FALSE(freeWhileActing);
        EXPECT_EQ(watch.unlockedWrites(), std::vector<std::string>{});
        const ResultReading record = readResultRecord(f.installation());
        EXPECT_EQ(record.record.command, "recover");
        EXPECT_EQ(record.record.step, "restore-item");
        EXPECT_TRUE(watch.lockIsFree());
    }
}

// Notes whether the record is replaced before the other helper let go of the lock.
class RecordBeforeRelease : public testing::LockWatch {
public:
    RecordBeforeRelease(Path root, const std::atomic<bool>& released)
        : LockWatch(std::move(root)), released_(released) {}

    Result<void> replaceFile(const Path& from, const Path& to) override {
        if (!released_) early = true;
        return LockWatch::replaceFile(from, to);
    }

    bool early = false;

private:
    const std::atomic<bool>& released_;
};

// A command that lets go of the lock before its last record (apply before its restart) waits
// for the lock again, however long another helper holds it, and writes under it.
TEST(RecordResultLocked, WaitsForTheHolderAndWritesUnderTheLock) {
    ReleaseFixture f;
    InstallationLock holder;
    ASSERT_TRUE(holder.acquire(f.installation(), command::Apply).ok());
    std::atomic<bool> released{false};
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        released = true;
        holder.release();
    });
    RecordBeforeRelease watch(f.root(), released);
    recordResultLocked(f.installation(watch), command::Apply,
                       Outcome::at(ExitCode::IoFailed, Step::RestartStart), "tx");
    letGo.join();
    EXPECT_FALSE(watch.early);
    EXPECT_EQ(watch.unlockedWrites(), std::vector<std::string>{});
    const ResultReading record = readResultRecord(f.installation());
    ASSERT_EQ(record.kind, ResultReading::Kind::Read);
    EXPECT_EQ(record.record.step, "restart-start");
    EXPECT_EQ(record.record.transactionId, "tx");
}

}  // namespace
}  // namespace tolvarine
