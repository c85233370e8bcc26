#include "transaction/restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/path_text.h"
#include "record/journal.h"
#include "record/record_writer.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;

constexpr std::size_t Media = 2;
constexpr ErrorCode InjectedError = 5;

// Fails one operation on one backup path: its copy, its deletion, or the query for it.
class FailingBackup : public testing::ForwardingSystem {
public:
    enum class Failure { Copy, Delete, Query };
    FailingBackup(Failure failure, Path backup) : failure_(failure), backup_(std::move(backup)) {}

    Result<void> copyFile(const Path& from, const Path& to) override {
        if (failure_ == Failure::Copy && from == backup_) return testing::failWith(InjectedError);
        return ForwardingSystem::copyFile(from, to);
    }
    Result<void> deleteFile(const Path& path) override {
        if (failure_ == Failure::Delete && path == backup_) return testing::failWith(InjectedError);
        return ForwardingSystem::deleteFile(path);
    }
    FileInfo queryFile(const Path& path) override {
        if (failure_ == Failure::Query && path == backup_) return FileInfo{};
        return ForwardingSystem::queryFile(path);
    }

private:
    Failure failure_;
    Path backup_;
};

// restore as recover runs it once "rolling_back" is journaled.
Outcome restoreFromRollingBack(const ReleaseFixture& f, std::string_view reason) {
    return restore(f.installation(), testing::withPhase(f.plan(), phase::RollingBack),
                   command::Recover, reason);
}

std::string itemLine(std::size_t i, bool present, ErrorCode error) {
    return std::string(ExpectedItemNames[i]) + " prevExists=" + (present ? "1" : "0") +
           " copyErr=" + realSystem().errorText(SystemError::native(error));
}

// A copy whose flush fails answers the flush's error through the same copyFile, so the copy case
// stands for both.
TEST(Restore, AnUnfinishedItemKeepsItsBackupAndTheJournalUntilTheNextTry) {
    using Failure = FailingBackup::Failure;
    struct Case {
        Failure failure;
        // What the failing item shows: its flag, its error, and which release it then holds.
        bool present;
        ErrorCode error;
        bool oldContentBack;
    };
    const Case cases[] = {
        {Failure::Copy, true, InjectedError, false},
        {Failure::Delete, true, InjectedError, true},
        {Failure::Query, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.failure));
        ReleaseFixture f;
        f.installNewRelease();
        f.writeJournal(phase::RollingBack);
        FailingBackup failing(c.failure, f.backupPath(Media));
        {
            testing::UsingSystem scope(f, failing);
            const Outcome outcome = restoreFromRollingBack(f, "test-reason");
            EXPECT_EQ(outcome.code, ExitCode::IoFailed);
            EXPECT_EQ(outcome.step, Step::RestoreItem);
            EXPECT_EQ(outcome.item, ExpectedItemNames[Media]);
            EXPECT_EQ(outcome.errorNumber(), c.error);
        }
        std::vector<std::string> lines{"restore called reason=test-reason"};
        for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i) {
            const bool failed = i == Media;
            lines.push_back(failed ? itemLine(i, c.present, c.error) : itemLine(i, true, 0));
            EXPECT_EQ(testing::exists(f.backupPath(i)), failed) << i;
            const bool oldBack = !failed || c.oldContentBack;
            EXPECT_EQ(testing::readBytes(f.installedPath(i)),
                      oldBack ? f.oldContent(i) : f.newContent(i))
                << i;
        }
        EXPECT_EQ(f.trace(), testing::traceText(lines));
        EXPECT_EQ(testing::readBytes(f.backupPath(Media)), f.oldContent(Media));
        EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RollingBack));
        // Once the obstacle is gone, the next try finishes; restored items count as done.
        EXPECT_TRUE(restoreFromRollingBack(f, "again").ok());
        EXPECT_TRUE(f.holdsOldRelease());
        EXPECT_FALSE(testing::exists(f.backupPath(Media)));
        EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RolledBack));
    }
}

TEST(Restore, BackupsReachedThroughALinkAreNotTrustedNorTakenForAbsent) {
    ReleaseFixture f;
    testing::TempDir outside;
    const Path planted = outside / (std::string(testing::DefaultTransactionId) + "/core.pak");
    testing::writeBytes(planted, "planted");
    f.writeJournal(phase::RollingBack);
    if (!testing::makeSymlink(outside.path(), f / ".tolvarine-previous", true))
        GTEST_SKIP() << "the system refused to make a symbolic link";
    EXPECT_FALSE(restoreFromRollingBack(f, "recover").ok());
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(testing::readBytes(planted), "planted");
    EXPECT_NE(f.trace().find(itemLine(0, false, 0)), std::string::npos);
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RollingBack));
    testing::removeTestTree(f / ".tolvarine-previous");
    EXPECT_TRUE(restoreFromRollingBack(f, "recover").ok());
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RolledBack));
}

TEST(Restore, ASequenceNamingTheRolledBackReleaseIsPutBack) {
    struct Case {
        const char* before;
        const char* after;
    };
    // The fixture's plan goes from 41 to 42; only a file naming 42 is rewritten.
    const Case cases[] = {{"42", "41"}, {"40", "40"}, {"42x", "42x"}, {nullptr, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before ? c.before : "no file");
        ReleaseFixture f;
        f.installNewRelease();
        const Path sequence = f / "release.sequence";
        if (c.before) testing::writeBytes(sequence, c.before);
        EXPECT_TRUE(restoreFromRollingBack(f, "r").ok());
        if (c.after) EXPECT_EQ(testing::readBytes(sequence), c.after);
        else EXPECT_FALSE(testing::exists(sequence));
        EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RolledBack));
    }
}

// A rollback that cannot put the sequence back is unfinished: "rolled_back" would stand beside a
// sequence that names a release no longer installed.
TEST(Restore, ASequenceThatCannotBeRewrittenLeavesTheRollbackUnfinished) {
    struct NoReplace : testing::ForwardingSystem {
        Result<void> replaceFile(const Path&, const Path&) override { return testing::failWith(); }
    } failing;
    ReleaseFixture f;
    f.installNewRelease();
    f.writeJournal(phase::RollingBack);
    testing::writeBytes(f / "release.sequence", "42");
    {
        testing::UsingSystem scope(f, failing);
        EXPECT_FALSE(restoreFromRollingBack(f, "r").ok());
    }
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RollingBack));
}

// Fails one step of recording the end of a rollback: the backup directory's flush, or one step
// of the journal's atomic write.
class FailingRecord : public testing::ForwardingSystem {
public:
    enum class Step { BackupFlush, Create, Write, Flush, Rename };
    FailingRecord(Step step, Path backups, Path journal)
        : step_(step), backups_(std::move(backups)), journal_(std::move(journal)) {}

    Result<void> flushDirectory(const Path& path) override {
        if (step_ == Step::BackupFlush && path == backups_) return testing::failWith();
        return ForwardingSystem::flushDirectory(path);
    }
    Result<FileHandle> createTemporary(const Path& path) override {
        if (step_ == Step::Create && path == journal_ + pathFromAscii(".tmp"))
            return testing::failWith();
        const Result<FileHandle> created = ForwardingSystem::createTemporary(path);
        if (created && path == journal_ + pathFromAscii(".tmp")) journalFile_ = *created;
        return created;
    }
    Result<void> writeFile(FileHandle file, std::string_view bytes) override {
        if (step_ == Step::Write && file == journalFile_) return testing::failWith();
        return ForwardingSystem::writeFile(file, bytes);
    }
    Result<void> flushFile(FileHandle file) override {
        if (step_ == Step::Flush && file == journalFile_) return testing::failWith();
        return ForwardingSystem::flushFile(file);
    }
    Result<void> replaceFile(const Path& from, const Path& to) override {
        if (step_ == Step::Rename && to == journal_) return testing::failWith();
        return ForwardingSystem::replaceFile(from, to);
    }

private:
    Step step_;
    Path backups_;
    Path journal_;
    FileHandle journalFile_ = -1;
};

// Every file is back, but until "rolled_back" is on disk the rollback is not done: the journal
// stays at its phase, the trace names the step, and the next try records it.
TEST(Restore, ARollbackWhoseEndCannotBeRecordedIsUnfinished) {
    using Step = FailingRecord::Step;
    const struct {
        Step step;
        const char* word;
    } cases[] = {{Step::BackupFlush, "backup-flush"},
                 {Step::Create, "create"},
                 {Step::Write, "write"},
                 {Step::Flush, "flush"},
                 {Step::Rename, "rename"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        ReleaseFixture f;
        f.installNewRelease();
        f.writeJournal(phase::RollingBack);
        FailingRecord failing(c.step, f.installation().backupDirectory(f.plan().transactionId),
                              f.installation().journalPath());
        {
            testing::UsingSystem scope(f, failing);
            const Outcome outcome = restoreFromRollingBack(f, "r");
            EXPECT_EQ(outcome.code, ExitCode::IoFailed);
            EXPECT_EQ(stepWord(outcome.step),
                      c.step == Step::BackupFlush ? "backup-flush" : "journal-write");
        }
        EXPECT_TRUE(f.holdsOldRelease());
        EXPECT_EQ(f.traceLines().back(),
                  std::string("restore: rolled_back not recorded, step=") + c.word);
        EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RollingBack));
        EXPECT_TRUE(restoreFromRollingBack(f, "again").ok());
        EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RolledBack));
    }
}

// No backup was ever moved (apply failed before its first move): there is no directory to
// flush, and the rollback is done.
TEST(Restore, ATransactionWithoutBackupDirectoryIsRolledBack) {
    ReleaseFixture f;
    f.writeJournal(phase::Prepared);
    EXPECT_TRUE(restoreFromRollingBack(f, "r").ok());
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RolledBack));
}

TEST(Restore, ABackupWithoutInstalledFileIsCopiedIntoPlace) {
    ReleaseFixture f;
    f.installNewRelease();
    std::filesystem::remove(std::filesystem::path(f.installedPath(Media)));
    EXPECT_TRUE(restoreFromRollingBack(f, "r").ok());
    EXPECT_TRUE(f.holdsOldRelease());
}

}  // namespace
}  // namespace tolvarine
