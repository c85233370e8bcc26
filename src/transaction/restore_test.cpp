#include "transaction/restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/path_text.h"
#include "platform/reparse_tag.h"
#include "record/journal.h"
#include "record/record_writer.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;

// Index of the item made to fail. It selects the fixture's paths and contents as well as the name
// in ExpectedItemNames, so all of these have to keep the same order.
constexpr std::size_t Media = 2;
// Expected back unchanged in the outcome and in the trace's copyErr, and nonzero so that it
// differs from the query case, which reports 0.
constexpr ErrorCode InjectedError = 5;

// Fails one operation on one backup path: its copy, its deletion, or the query for it.
class FailingBackup : public testing::ForwardingSystem {
public:
    // SCOPED_TRACE prints these as numbers: 0 is Copy, 1 is Delete, 2 is Query.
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
    // The phase is set only in the plan handed over, not on disk. A test that expects the journal
    // to stay at "rolling_back" therefore has to write it there first.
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

// The backup directory is replaced by a link to a directory elsewhere. Restore must not copy from
// behind it, and must not conclude either that there are no backups and the rollback is done.
TEST(Restore, BackupsReachedThroughALinkAreNotTrustedNorTakenForAbsent) {
    ReleaseFixture f;
    testing::TempDir outside;
    // Laid out as transaction id and item name, so that following the link would find a file just
    // where a backup of core.pak is looked for.
    const Path planted = outside / (std::string(testing::DefaultTransactionId) + "/core.pak");
    testing::writeBytes(planted, "planted");
    // The new release is never installed here, so the old files are in place from the start and a
    // changed one could only come from the planted file.
    f.writeJournal(phase::RollingBack);
    if (!testing::makeSymlink(outside.path(), f / ".tolvarine-previous", true))
        GTEST_SKIP() << "the system refused to make a symbolic link";
    EXPECT_FALSE(restoreFromRollingBack(f, "recover").ok());
    EXPECT_TRUE(f.holdsOldRelease());
    // The planted file must survive as well: a restored item's backup is deleted, and that
    // deletion must not reach through the link.
    EXPECT_EQ(testing::readBytes(planted), "planted");
    EXPECT_NE(f.trace().find(itemLine(0, false, 0)), std::string::npos);
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RollingBack));
    // With nothing left at the backup path, the same call can take the backups for absent and
    // finish.
    testing::removeTestTree(f / ".tolvarine-previous");
    EXPECT_TRUE(restoreFromRollingBack(f, "recover").ok());
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RolledBack));
}

TEST(Restore, ASequenceNamingTheRolledBackReleaseIsPutBack) {
    // A null before means that no file is written, and a null after that none may have been
    // created.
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
        // "42" becomes "41", the release the plan started from. "42x" stays as it is: content that
        // merely begins with the number does not name the release.
        if (c.after) EXPECT_EQ(testing::readBytes(sequence), c.after);
        else EXPECT_FALSE(testing::exists(sequence));
        EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RolledBack));
    }
}

// A rollback that cannot put the sequence back is unfinished: "rolled_back" would stand beside a
// sequence that names a release no longer installed.
TEST(Restore, ASequenceThatCannotBeRewrittenLeavesTheRollbackUnfinished) {
    struct NoReplace : testing::ForwardingSystem {
        Path sequence;
        Result<void> replaceFile(const Path& from, const Path& to) override {
            if (to == sequence) return testing::failWith();
            return ForwardingSystem::replaceFile(from, to);
        }
    } failing;
    ReleaseFixture f;
    failing.sequence = f / "release.sequence";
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
    // In the order in which the end of a rollback is recorded. The backup directory is flushed
    // before the journal is written, so that "rolled_back" does not reach the disk ahead of the
    // backups' removal.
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
    // Stands for no file until the journal's temporary file has been created.
    FileHandle journalFile_ = -1;
};

// Every file is back, but until "rolled_back" is on disk the rollback is not done: the journal
// stays at its phase, the trace names the step, and the next try records it.
TEST(Restore, ARollbackWhoseEndCannotBeRecordedIsUnfinished) {
    using Step = FailingRecord::Step;
    // The word is what the trace must end with; it also labels the case when a check fails.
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
            // The outcome has one step for the four parts of the journal write, and the trace
            // tells them apart: a failed flush gives "journal-write" here and "step=flush" in the
            // last trace line.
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
    // Starts from "prepared" with the old release untouched, so the call has no item to bring back
    // and only the journal has to change.
    f.writeJournal(phase::Prepared);
    EXPECT_TRUE(restoreFromRollingBack(f, "r").ok());
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RolledBack));
}

// With the installed file gone, the backup holds the item's old content alone. Restore must not
// require a file to overwrite at the destination.
TEST(Restore, ABackupWithoutInstalledFileIsCopiedIntoPlace) {
    ReleaseFixture f;
    f.installNewRelease();
    std::filesystem::remove(std::filesystem::path(f.installedPath(Media)));
    EXPECT_TRUE(restoreFromRollingBack(f, "r").ok());
    EXPECT_TRUE(f.holdsOldRelease());
}

// What stands at an installed path and is no file is renamed aside into the backup directory,
// never followed, and the old file takes its place as a regular file; a name already displaced
// by an earlier rollback is skipped, and a copy left by an interrupted one is overwritten.
// `plant` puts the entry in place of the installed file (false: the system refused it); `check`
// looks at it where it was displaced to.
template <class Plant, class Check>
void expectDisplaced(ReleaseFixture& f, Plant plant, Check check) {
    f.installNewRelease();
    f.writeJournal(phase::RollingBack);
    const Path installed = f.installedPath(Media);
    std::filesystem::remove(std::filesystem::path(installed));
    if (!plant(installed)) GTEST_SKIP() << "the system refused to make a symbolic link";
    testing::makeDirectories(f.backupPath(Media) + pathFromAscii(".displaced-1"));
    testing::writeBytes(restoreCopyPathFor(installed), "leftover");
    EXPECT_TRUE(restoreFromRollingBack(f, "r").ok());
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_TRUE(std::filesystem::is_regular_file(
        std::filesystem::symlink_status(std::filesystem::path(installed))));
    EXPECT_FALSE(testing::exists(restoreCopyPathFor(installed)));
    check(f.backupPath(Media) + pathFromAscii(".displaced-2"));
    EXPECT_NE(f.trace().find(itemLine(Media, true, 0)), std::string::npos);
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RolledBack));
}

TEST(Restore, ADirectoryAtTheInstalledPathIsDisplaced) {
    ReleaseFixture f;
    const Path inside = pathFromAscii("inside.pak");
    expectDisplaced(
        f,
        [&](const Path& installed) {
            testing::writeBytes(joinPath(installed, inside), "inside");
            return true;
        },
        [&](const Path& displaced) {
            EXPECT_EQ(testing::readBytes(joinPath(displaced, inside)), "inside");
        });
}

TEST(Restore, ASymbolicLinkAtTheInstalledPathIsDisplacedAndItsTargetUntouched) {
    ReleaseFixture f;
    testing::TempDir outside;
    const Path target = outside / "target.pak";
    testing::writeBytes(target, "outside");
    expectDisplaced(
        f, [&](const Path& installed) { return testing::makeSymlink(target, installed, false); },
        [&](const Path& displaced) {
            EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::path(displaced)));
        });
    EXPECT_EQ(testing::readBytes(target), "outside");
}

// Where the system makes no link (Wine may refuse one), the entry that Windows reports with a
// symbolic link's or a junction's reparse tag is shown through the seam, planted as a file or a
// directory that then stands for it until it is moved.
class ReparseTagAt : public testing::ForwardingSystem {
public:
    ReparseTagAt(Path at, std::uint32_t word, std::uint32_t tag)
        : at_(std::move(at)), word_(word), tag_(tag) {}
    Attributes queryAttributes(const Path& path) override {
        if (path == at_ && !moved_) return attributesFromWord(word_, tag_);
        return ForwardingSystem::queryAttributes(path);
    }
    Result<void> moveFile(const Path& from, const Path& to) override {
        const Result<void> result = ForwardingSystem::moveFile(from, to);
        moved_ = moved_ || (result && from == at_);
        return result;
    }

private:
    Path at_;
    std::uint32_t word_, tag_;
    bool moved_ = false;
};

TEST(Restore, AnEntryWithALinksReparseTagIsDisplacedThroughTheSeam) {
    const struct {
        const char* name;
        std::uint32_t word;
        std::uint32_t tag;
    } cases[] = {{"symlink", reparse::ReparsePointBit, reparse::SymlinkTag},
                 {"junction", reparse::DirectoryBit | reparse::ReparsePointBit,
                  reparse::MountPointTag}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseFixture f;
        const bool directory = (c.word & reparse::DirectoryBit) != 0;
        ReparseTagAt tagged(f.installedPath(Media), c.word, c.tag);
        testing::UsingSystem scope(f, tagged);
        const Path planted = pathFromAscii("planted.pak");
        expectDisplaced(
            f,
            [&](const Path& installed) {
                testing::writeBytes(directory ? joinPath(installed, planted) : installed,
                                    "planted");
                return true;
            },
            [&](const Path& displaced) {
                EXPECT_EQ(testing::readBytes(directory ? joinPath(displaced, planted) : displaced),
                          "planted");
            });
    }
}

// Another account may hold a link to the installed file: the old bytes go into a file of the
// rollback's own, and the file that stood there keeps what it held.
TEST(Restore, TheFileStandingAtTheInstalledPathIsNotWritten) {
    ReleaseFixture f;
    testing::TempDir outside;
    f.installNewRelease();
    const Path kept = outside / "kept.pak";
    std::error_code error;
    std::filesystem::create_hard_link(std::filesystem::path(f.installedPath(Media)),
                                      std::filesystem::path(kept), error);
    if (error) GTEST_SKIP() << "the system refused to make a hard link: " << error.message();
    EXPECT_TRUE(restoreFromRollingBack(f, "r").ok());
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(testing::readBytes(kept), f.newContent(Media));
}

}  // namespace
}  // namespace tolvarine
