#include "transaction/apply.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/path_text.h"
#include "record/journal.h"
#include "record/last_update.h"
#include "record/record_writer.h"
#include "support/files.h"
#include "support/forwarding_system.h"
#include "support/lock_watch.h"
#include "support/release_fixture.h"
#include "support/signed_release.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

// Windows keeps another opener out of a file held for writing; POSIX keeps no one out.
bool keepsWritersOut() { return isHeldForWriting(SystemError::native(32)); }

using testing::ReleaseFixture;

// Conditions a real file system will not produce on demand: a chosen free-space answer, the
// Nth journal write failing, the Nth move failing. Zero means "never".
class ScriptedSystem : public testing::ForwardingSystem {
public:
    explicit ScriptedSystem(Path journal) : journal_(std::move(journal)) {}

    std::optional<std::uint64_t> freeBytes;
    bool freeSpaceFails = false;
    int failJournalWrite = 0;
    int failMove = 0;
    bool removalFails = false;
    /// Whether this existed when the free space was asked for.
    Path watched;
    std::optional<bool> watchedAtFreeSpace;
    /// Reported as a reparse point once it exists.
    Path reparsePoint;
    /// Its creation fails with error 13.
    Path uncreatable;

    Attributes queryAttributes(const Path& path) override {
        Attributes attributes = ForwardingSystem::queryAttributes(path);
        if (path == reparsePoint && attributes.presence == Presence::Present)
            attributes.reparsePoint = true;
        return attributes;
    }

    Result<std::uint64_t> freeSpace(const Path& path) override {
        if (!watched.empty()) watchedAtFreeSpace = testing::exists(watched);
        if (freeSpaceFails) return testing::failWith();
        if (!freeBytes) return ForwardingSystem::freeSpace(path);
        return *freeBytes;
    }
    Result<void> replaceFile(const Path& from, const Path& to) override {
        if (to == journal_ && ++journalWrites_ == failJournalWrite) return testing::failWith();
        return ForwardingSystem::replaceFile(from, to);
    }
    Result<void> moveFile(const Path& from, const Path& to) override {
        if (++moves_ == failMove) return testing::failWith();
        return ForwardingSystem::moveFile(from, to);
    }
    Result<void> moveHeldFile(FileHandle file, const Path& from, const Path& to) override {
        if (++moves_ == failMove) return testing::failWith();
        return ForwardingSystem::moveHeldFile(file, from, to);
    }
    Result<void> createDirectory(const Path& path) override {
        if (path == uncreatable) return testing::failWith(13);
        return ForwardingSystem::createDirectory(path);
    }
    Result<void> removeTree(const Path& path) override {
        return removalFails ? testing::failWith() : ForwardingSystem::removeTree(path);
    }

private:
    Path journal_;
    int journalWrites_ = 0;
    int moves_ = 0;
};

Outcome applyWith(const ReleaseFixture& f, System& s) {
    return apply(f.installation(s), f.planPath(), testing::UnusedPid, 1000, std::nullopt);
}

std::uint64_t releaseSize(const ReleaseFixture& f) {
    std::uint64_t sum = 0;
    for (const PlanItem& item : f.plan().items) sum += item.size;
    return sum;
}

std::string itemLine(std::size_t i, bool present) {
    return std::string(ExpectedItemNames[i]) + " prevExists=" + (present ? "1" : "0") +
           " copyErr=" + realSystem().errorText(SystemError::native(0));
}

TEST(Apply, FreeSpaceMustCoverTheWholeRelease) {
    struct Case {
        bool queryFails;
        std::int64_t slack;
        ExitCode expected;
        Step step;
    };
    for (const Case c : {Case{false, 0, ExitCode::Ok, Step::Done},
                         Case{false, -1, ExitCode::IoFailed, Step::Room},
                         Case{true, 0, ExitCode::IoFailed, Step::FreeSpace}}) {
        ReleaseFixture f;
        ScriptedSystem s(f.installation().journalPath());
        s.freeSpaceFails = c.queryFails;
        s.freeBytes = releaseSize(f) + static_cast<std::uint64_t>(c.slack);
        const Outcome outcome = applyWith(f, s);
        EXPECT_EQ(outcome.code, c.expected) << c.slack;
        EXPECT_EQ(stepWord(outcome.step), stepWord(c.step));
        if (c.expected == ExitCode::Ok) {
            EXPECT_TRUE(f.holdsNewRelease());
            continue;
        }
        EXPECT_EQ(f.journal(), "");
        EXPECT_TRUE(f.holdsOldRelease());
        EXPECT_EQ(f.trace(), testing::traceText({"recover: no journal, Ok"}));
    }
}

// Once no transaction is unfinished, the backups of finished ones (a confirm killed after
// "confirmed", an empty directory of a rollback) are gone before the free space is counted. A
// removal that fails is traced and changes nothing else.
TEST(Apply, BackupsOfFinishedTransactionsGoBeforeTheFreeSpaceCheck) {
    const std::string earlier = "0123456789abcdef0123456789abcdef";
    const std::string rolledBack = "fedcba9876543210fedcba9876543210";
    for (const bool removalFails : {false, true}) {
        SCOPED_TRACE(removalFails);
        ReleaseFixture f;
        Plan confirmed = f.plan();
        confirmed.transactionId = earlier;
        testing::writeBytes(f.installation().journalPath(),
                            testing::journalText(confirmed, phase::Confirmed));
        testing::writeBytes(f / (".tolvarine-previous/" + earlier + "/core.pak"), "older");
        testing::makeDirectories(f / (".tolvarine-previous/" + rolledBack));
        ScriptedSystem s(f.installation().journalPath());
        s.removalFails = removalFails;
        s.watched = f / (".tolvarine-previous/" + earlier);
        EXPECT_EQ(applyWith(f, s).code, ExitCode::Ok);
        EXPECT_EQ(s.watchedAtFreeSpace, std::optional<bool>(removalFails));
        EXPECT_TRUE(f.holdsNewRelease());
        EXPECT_EQ(testing::exists(f / (".tolvarine-previous/" + rolledBack)), removalFails);
        const std::vector<std::string> lines = f.traceLines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "recover: phase=confirmed");
        EXPECT_EQ(lines[1] == "apply: backups not removed, path=.tolvarine-previous",
                  removalFails);
    }
}

TEST(Apply, AJournalWriteFailingRollsBackEverythingMoved) {
    const std::pair<int, std::string_view> cases[] = {
        {1, ""},
        {2, "journal-current_moved_to_previous-failed"},
        {3, "journal-staged_moved_to_current-failed"},
        {4, "journal-awaiting_boot_ok-failed"},
    };
    for (const auto& [write, reason] : cases) {
        SCOPED_TRACE(write);
        ReleaseFixture f;
        ScriptedSystem s(f.installation().journalPath());
        s.failJournalWrite = write;
        const Outcome outcome = applyWith(f, s);
        EXPECT_EQ(outcome.code, ExitCode::IoFailed);
        EXPECT_EQ(outcome.step, Step::JournalWrite);
        EXPECT_EQ(outcome.errorNumber(), 5u);
        EXPECT_TRUE(f.holdsOldRelease());
        const std::string restoreLine = "restore called reason=" + std::string(reason);
        if (reason.empty()) {
            // Nothing was moved, so there is nothing to undo.
            EXPECT_EQ(f.journal(), "");
            EXPECT_EQ(f.trace(), testing::traceText({"recover: no journal, Ok"}));
            continue;
        }
        EXPECT_NE(f.trace().find(restoreLine + "\r\n"), std::string::npos);
        EXPECT_EQ(f.journal(), testing::journalText(f.plan(), "rolled_back"));
        for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i)
            EXPECT_FALSE(testing::exists(f.backupPath(i))) << i;
    }
}

TEST(Apply, AMoveFailingInEitherLoopRollsBack) {
    // Moves 1 to 5 take the installed files to their backups, 6 to 10 the staged files in.
    const int Items = static_cast<int>(ExpectedItemNames.size());
    for (const int move : {1, 4, 6, 9}) {
        SCOPED_TRACE(move);
        ReleaseFixture f;
        ScriptedSystem s(f.installation().journalPath());
        s.failMove = move;
        const Outcome outcome = applyWith(f, s);
        EXPECT_EQ(outcome.code, ExitCode::IoFailed);
        EXPECT_TRUE(f.holdsOldRelease());
        EXPECT_EQ(f.journal(), testing::journalText(f.plan(), "rolled_back"));

        // The answer names the move that failed, not the rollback that followed it.
        const bool firstLoop = move <= Items;
        EXPECT_EQ(outcome.step,
                  firstLoop ? Step::MoveCurrentToPrevious : Step::MoveStagedToCurrent);
        EXPECT_EQ(outcome.item, ExpectedItemNames[(move - 1) % Items]);
        EXPECT_EQ(outcome.errorNumber(), 5u);
        std::vector<std::string> lines{"recover: no journal, Ok",
                                       "apply: journaled prepared, tx=" + f.plan().transactionId};
        if (!firstLoop) lines.push_back("apply: current moved to previous");
        lines.push_back(firstLoop ? "restore called reason=move-current-to-previous-failed"
                                  : "restore called reason=move-staged-to-current-failed");
        for (int i = 0; i < Items; ++i) lines.push_back(itemLine(i, !firstLoop || i < move - 1));
        EXPECT_EQ(f.trace(), testing::traceText(lines));

        // Staged files not yet moved stay where the plan put them.
        const int stagedMoved = firstLoop ? 0 : move - Items - 1;
        for (int i = 0; i < Items; ++i)
            EXPECT_EQ(testing::exists(f.stagedPath(i)), i >= stagedMoved) << i;
    }
}

// A link there is refused: containment alone would pass it, only the walk for reparse points sees
// it. A directory that cannot be made answers the system's error. Either way nothing was moved.
TEST(Apply, ABackupDirectoryThatIsALinkOrCannotBeMadeIsRefused) {
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link);
        ReleaseFixture f;
        const Path directory = f.installation().backupDirectory(f.plan().transactionId);
        ScriptedSystem s(f.installation().journalPath());
        (link ? s.reparsePoint : s.uncreatable) = directory;
        const Outcome outcome = applyWith(f, s);
        EXPECT_EQ(outcome.code, ExitCode::IoFailed);
        EXPECT_EQ(outcome.step, Step::BackupDirectory);
        EXPECT_EQ(outcome.errorNumber(), link ? 0u : 13u);
        std::vector<std::string> lines{"recover: no journal, Ok",
                                       "apply: journaled prepared, tx=" + f.plan().transactionId,
                                       "restore called reason=move-current-to-previous-failed"};
        for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i)
            lines.push_back(itemLine(i, false));
        EXPECT_EQ(f.trace(), testing::traceText(lines));
        EXPECT_TRUE(f.holdsOldRelease());
        if (link)
            EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(directory)));
        else
            EXPECT_FALSE(testing::exists(directory));
    }
}

// A staged file written or replaced after it was hashed: during the wait for the old process, or
// while the staged files are moved into place (a writer that still holds it open).
class ChangingSystem : public testing::ForwardingSystem {
public:
    /// The staged file changed while the helper waits for the old process, and how.
    Path changeAtWait;
    bool replaceIt = false;
    /// Rewritten, the same size, once the move that takes it to `movedTo` is done.
    Path movedTo;

    WaitOutcome waitForProcess(std::uint32_t pid, std::uint32_t timeoutMs) override {
        if (!changeAtWait.empty()) change(changeAtWait);
        return ForwardingSystem::waitForProcess(pid, timeoutMs);
    }
    Result<void> moveHeldFile(FileHandle file, const Path& from, const Path& to) override {
        const Result<void> moved = ForwardingSystem::moveHeldFile(file, from, to);
        if (moved && to == movedTo) rewrite(to);
        return moved;
    }

private:
    void change(const Path& file) {
        if (!replaceIt) return rewrite(file);
        const std::string bytes = testing::readBytes(file);
        const Path other = file + pathFromAscii(".other");
        testing::writeBytes(other, bytes);
        std::filesystem::rename(std::filesystem::path(other), std::filesystem::path(file));
    }
    // The same size, another byte, a later modification time.
    static void rewrite(const Path& file) {
        std::string bytes = testing::readBytes(file);
        bytes[0] = static_cast<char>(bytes[0] ^ 1);
        const auto before = std::filesystem::last_write_time(std::filesystem::path(file));
        testing::writeBytes(file, bytes);
        std::filesystem::last_write_time(std::filesystem::path(file),
                                         before + std::chrono::seconds(2));
    }
};

// Written in place or replaced by another file of the same bytes: either is a change, refused
// before any move, and the old release stays untouched.
TEST(Apply, AStagedFileChangedDuringTheWaitIsRefusedUnmoved) {
    if (keepsWritersOut()) GTEST_SKIP() << "Windows keeps the writer out during the wait";
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "written");
        ReleaseFixture f;
        ChangingSystem s;
        s.changeAtWait = f.stagedPath(1);
        s.replaceIt = replace;
        const Outcome outcome = applyWith(f, s);
        EXPECT_EQ(outcome.code, ExitCode::VerifyFailed);
        EXPECT_EQ(stepWord(outcome.step), "item-changed");
        EXPECT_EQ(outcome.item, "things.pak");
        EXPECT_TRUE(f.holdsOldRelease());
        EXPECT_EQ(f.journal(), "");
    }
}

// Rewritten in place during the wait, the same size, its modification time put back: only the
// change time tells, and it is refused before any move.
TEST(Apply, AStagedFileRewrittenWithItsModificationTimePutBackIsRefusedUnmoved) {
    if (keepsWritersOut()) GTEST_SKIP() << "Windows keeps the writer out during the wait";
    struct RewrittenInPlace : testing::ForwardingSystem {
        Path file;
        FileIdentity before, after;
        WaitOutcome waitForProcess(std::uint32_t pid, std::uint32_t timeoutMs) override {
            const std::filesystem::path native(file);
            before = entryIdentity(file);
            const auto modified = std::filesystem::last_write_time(native);
            // Past the coarse clock's tick that stamped the file's last change.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::string bytes = testing::readBytes(file);
            bytes[0] = static_cast<char>(bytes[0] ^ 1);
            testing::writeBytes(file, bytes);
            std::filesystem::last_write_time(native, modified);
            after = entryIdentity(file);
            return ForwardingSystem::waitForProcess(pid, timeoutMs);
        }
    };
    ReleaseFixture f;
    RewrittenInPlace s;
    s.file = f.stagedPath(1);
    const Outcome outcome = applyWith(f, s);
    ASSERT_TRUE(s.before.known && s.after.known);
    EXPECT_EQ(s.after.index, s.before.index);
    EXPECT_EQ(s.after.size, s.before.size);
    EXPECT_EQ(s.after.modified, s.before.modified);
    EXPECT_NE(s.after.changed, s.before.changed);
    EXPECT_EQ(outcome.code, ExitCode::VerifyFailed);
    EXPECT_EQ(stepWord(outcome.step), "item-changed");
    EXPECT_EQ(outcome.item, "things.pak");
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(f.journal(), "");
}

// Changed while it moved into place: rolled back before "staged_moved_to_current" is journaled.
TEST(Apply, AStagedFileChangedDuringTheMovesIsRolledBack) {
    if (keepsWritersOut()) GTEST_SKIP() << "Windows keeps the writer out until the move";
    ReleaseFixture f;
    ChangingSystem s;
    s.movedTo = f / "media.pak";
    const Outcome outcome = applyWith(f, s);
    EXPECT_EQ(outcome.code, ExitCode::VerifyFailed);
    EXPECT_EQ(stepWord(outcome.step), "item-changed");
    EXPECT_EQ(outcome.item, "media.pak");
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), "rolled_back"));
    EXPECT_NE(f.trace().find("restore called reason=staged-file-changed"), std::string::npos)
        << f.trace();
}

// The last update record outlives every later command's result record; it is written under the
// lock, with the very code, step and item of apply's own result record, failure or success.
TEST(Apply, KeepsItsOutcomeInTheLastUpdateRecordUnderTheLock) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> freeBytes;
        ExitCode code;
        const char* step;
    };
    const Case cases[] = {
        {"installed", std::nullopt, ExitCode::Ok, "done"},
        {"no room", 1, ExitCode::IoFailed, "room"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseFixture f;
        ScriptedSystem scripted(f.installation().journalPath());
        scripted.freeBytes = c.freeBytes;
        testing::LockWatch watch(f.root(), scripted);
        EXPECT_EQ(applyWith(f, watch).code, c.code);
        EXPECT_EQ(watch.unlockedWrites(), std::vector<std::string>{});
        const LastUpdateReading last = readLastUpdate(f.installation());
        const ResultReading result = readResultRecord(f.installation());
        ASSERT_EQ(last.kind, ResultReading::Kind::Read);
        ASSERT_EQ(result.kind, ResultReading::Kind::Read);
        EXPECT_EQ(last.update.record, result.record);
        EXPECT_EQ(last.update.record.step, c.step);
        EXPECT_EQ(last.update.record.transactionId, f.plan().transactionId);
        EXPECT_FALSE(last.update.seen);
    }
}

// A wait that failed leaves the old application running: with a restart asked for, apply waits
// once, starts nothing, and changes nothing, with or without an unfinished transaction. After a
// wait that passed, a later failure restarts the application without a second wait.
TEST(Apply, ARestartAfterAFailureWaitsOnceAndStartsOnlyOnceTheWaitPassed) {
    struct OldProcess : testing::ForwardingSystem {
        WaitOutcome wait = WaitOutcome::TimedOut;
        bool noRoom = false;
        int waits = 0;
        int starts = 0;
        WaitOutcome waitForProcess(std::uint32_t, std::uint32_t) override {
            ++waits;
            return wait;
        }
        Result<std::uint64_t> freeSpace(const Path& path) override {
            return noRoom ? std::uint64_t{1} : ForwardingSystem::freeSpace(path);
        }
        Result<std::uint32_t> startProcess(const Path&, const Path&) override {
            ++starts;
            return std::uint32_t{testing::UnusedPid};
        }
    };
    const struct {
        const char* journal;
        WaitOutcome wait;
        ExitCode code;
        int starts;
    } cases[] = {
        {"", WaitOutcome::TimedOut, ExitCode::WaitFailed, 0},
        {"prepared", WaitOutcome::Failed, ExitCode::WaitFailed, 0},
        {"", WaitOutcome::Exited, ExitCode::IoFailed, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.journal);
        ReleaseFixture f;
        if (*c.journal != '\0') f.writeJournal(c.journal);
        const std::string before = f.journal();
        testing::writeBytes(f / "app.exe", "the application");
        OldProcess s;
        s.wait = c.wait;
        s.noRoom = c.wait == WaitOutcome::Exited;
        const Outcome answer =
            apply(f.installation(s), f.planPath(), testing::UnusedPid, 1000, f / "app.exe");
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(s.waits, 1);
        EXPECT_EQ(s.starts, c.starts);
        EXPECT_EQ(f.journal(), before);
        EXPECT_TRUE(f.holdsOldRelease());
    }
}

// An applied release is not committed yet: the downgrade floor (the sequence file and the store's
// confirmed sequence) and the trusted keys stay as they were, the store to be waiting beside them.
TEST(Apply, ASignedReleaseRaisesNoFloorAndChangesNoTrustBeforeItsConfirm) {
    ReleaseFixture f;
    const std::string keyA = testing::testKeyPair(0).publicKeyDer;
    const std::string keyB = testing::testKeyPair(1).publicKeyDer;
    testing::writeStore(f, {keyA}, 41);
    testing::writeBytes(f / "release.sequence", "41");
    testing::stageSignedBy(f, testing::testKeyPair(0), TrustChange{{keyB}, {}});
    ASSERT_EQ(applyWith(f, realSystem()).code, ExitCode::Ok);
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), "awaiting_boot_ok"));
    EXPECT_EQ(testing::readBytes(f / "release.sequence"), "41");
    const std::string product(testing::TestProduct);
    EXPECT_EQ(testing::storeNow(f), (TrustStore{product, {keyA}, 41}));
    TrustStore pending;
    EXPECT_EQ(parseTrustStore(testing::readBytes(f.installation().pendingTrustPath()), pending),
              std::nullopt);
    EXPECT_EQ(pending, (TrustStore{product, {keyA, keyB}, 42}));
}

// Another helper at work is no outcome of this apply: the last update record stays as it was.
TEST(Apply, ALockNeverHadLeavesTheLastUpdateRecordAlone) {
    struct NoLock : testing::ForwardingSystem {
        Result<std::optional<FileHandle>> lockFile(const Path&, std::uint32_t) override {
            return testing::failWith(5);
        }
    } noLock;
    ReleaseFixture f;
    const Outcome answer = applyWith(f, noLock);
    EXPECT_EQ(answer.code, ExitCode::IoFailed);
    EXPECT_EQ(answer.step, Step::Lock);
    EXPECT_EQ(readLastUpdate(f.installation()).kind, ResultReading::Kind::Missing);
    EXPECT_TRUE(f.holdsOldRelease());
}

}  // namespace
}  // namespace tolvarine

namespace tolvarine {
namespace {

// The exiting application holds a staged file for writing until it has gone, as Windows answers
// (ERROR_SHARING_VIOLATION, 32), or for good.
class ApplicationWritingSystem : public testing::ForwardingSystem {
public:
    /// The file name of the staged file written: the helper spells the path its own way.
    Path written;
    bool letsGoAtExit = true;
    std::vector<std::string> calls;

    Result<FileHandle> openForHolding(const Path& path) override {
        const bool isWritten = path.ends_with(written);
        calls.push_back(isWritten ? "open written" : "open");
        if (isWritten && !gone_) return SystemError::native(32);
        return ForwardingSystem::openForHolding(path);
    }
    WaitOutcome waitForProcess(std::uint32_t pid, std::uint32_t timeoutMs) override {
        calls.push_back("wait");
        gone_ = letsGoAtExit;
        return ForwardingSystem::waitForProcess(pid, timeoutMs);
    }

private:
    bool gone_ = false;
};

TEST(ApplyWithWindowsSharingViolation, AFileStillWrittenIsVerifiedAfterTheWait) {
    if (!keepsWritersOut()) GTEST_SKIP() << "only Windows keeps a reader out of a written file";
    struct Case {
        const char* name;
        bool letsGo;
        bool wrongDigest;  ///< the written file ends up with other bytes
        ExitCode code;
        Step step;
    };
    const Case cases[] = {
        {"let go", true, false, ExitCode::Ok, Step::Done},
        {"let go, other bytes", true, true, ExitCode::VerifyFailed, Step::ItemDigest},
        {"held for good", false, false, ExitCode::VerifyFailed, Step::ItemUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseFixture f;
        ApplicationWritingSystem s;
        s.written = pathFromAscii("things.pak");
        s.letsGoAtExit = c.letsGo;
        if (c.wrongDigest)
            testing::writeBytes(f.stagedPath(1), std::string(f.plan().items[1].size, 'x'));
        const Outcome outcome = applyWith(f, s);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.step, c.step);
        EXPECT_EQ(outcome.item, c.code == ExitCode::Ok ? "" : "things.pak");
        EXPECT_EQ(c.code == ExitCode::Ok ? f.holdsNewRelease() : f.holdsOldRelease(), true);
        const std::vector<std::string> order{"open", "open written", "open", "open", "open",
                                             "wait", "open written"};
        EXPECT_EQ(s.calls, order);
    }
}

// An item at fault after the file still written does not answer before it: the answer is the one
// a single pass gives once the file is free.
TEST(ApplyWithWindowsSharingViolation, TheFirstItemAtFaultInPlanOrderAnswers) {
    if (!keepsWritersOut()) GTEST_SKIP() << "only Windows keeps a reader out of a written file";
    ReleaseFixture f;
    ApplicationWritingSystem s;
    s.written = pathFromAscii("core.pak");
    testing::writeBytes(f.stagedPath(0), std::string(f.plan().items[0].size, 'x'));
    testing::writeBytes(f.stagedPath(3), std::string(f.plan().items[3].size, 'x'));
    const Outcome outcome = applyWith(f, s);
    EXPECT_EQ(outcome.step, Step::ItemDigest);
    EXPECT_EQ(outcome.item, "core.pak");
}

}  // namespace
}  // namespace tolvarine
