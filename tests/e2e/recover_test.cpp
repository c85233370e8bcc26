// The "recover" command, run as the real executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "platform/system.h"
#include "record/journal.h"
#include "record/record_writer.h"
#include "support/files.h"
#include "support/release_fixture.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

using testing::native;
using testing::ReleaseFixture;

namespace fs = std::filesystem;

// Runs the recover command of the real executable on a prepared installation and checks its exit
// code, trace log, journal and files. A test usually puts the new release in place with its
// backups, writes a journal whose phase decides what recover does, then calls runRecover. Fixture
// changes must come before that call, because the helper is a separate process that sees only what
// is on disk. Unfinished phases lead to a rollback from the backups, finished ones leave the
// installed files alone, and a journal that cannot be understood answers 10.
int runRecover(const Path& root) {
    return testing::runHelper({native("recover"), native("--root"), root});
}

// Builds the line expected for an item that met no error, with or without a backup: item 0 with
// one gives "core.pak prevExists=1 copyErr=" and then the system's own text for error 0, fetched
// at run time because its wording differs between platforms.
std::string itemLine(std::size_t i, bool present) {
    return std::string(ExpectedItemNames[i]) + " prevExists=" + (present ? "1" : "0") +
           " copyErr=" + realSystem().errorText(SystemError::native(0));
}

// The trace of a rollback run by recover: the phase, the reason, one line per item.
std::vector<std::string> rollbackLines(std::string_view phase, const std::vector<bool>& present) {
    std::vector<std::string> lines{"recover: phase=" + std::string(phase),
                                   "restore called reason=recover"};
    // Items without a backup get a line too, so the length of `present` must equal the number of
    // items in the plan.
    for (std::size_t i = 0; i < present.size(); ++i) lines.push_back(itemLine(i, present[i]));
    return lines;
}

// The parentheses matter: they ask for five copies of one flag, where braces would be read as a
// list of two flags.
const std::vector<bool> AllBackups(5, true);
const std::vector<bool> NoBackups(5, false);

TEST(RecoverCommand, WithoutJournalTouchesNothing) {
    ReleaseFixture f;
    EXPECT_EQ(runRecover(f.root()), 0);
    EXPECT_EQ(f.trace(), testing::traceText({"recover: no journal, Ok"}));
    EXPECT_TRUE(f.holdsOldRelease());
    // Finding nothing to do must not leave a journal behind.
    EXPECT_FALSE(testing::exists(f.installation().journalPath()));
}

TEST(RecoverCommand, ADirectoryAtTheJournalPathIsCorrupt) {
    ReleaseFixture f;
    testing::makeDirectories(f.installation().journalPath());
    // Something that exists but cannot be read as a journal must not pass for a missing one, which
    // would answer 0.
    EXPECT_EQ(runRecover(f.root()), 10);
    EXPECT_EQ(f.trace(), testing::traceText({"recover: parse failed, CorruptJournal"}));
}

// A finished transaction keeps its journal and its installed files; backups left behind (a
// confirm killed after "confirmed", say) are removed.
TEST(RecoverCommand, FinishedTransactionsAreLeftAloneButTheirBackupsGo) {
    for (const std::string_view phase : {"confirmed", "rolled_back"}) {
        ReleaseFixture f;
        f.installNewRelease();
        f.writeJournal(phase);
        const std::string journal = f.journal();
        EXPECT_EQ(runRecover(f.root()), 0);
        EXPECT_EQ(f.trace(), testing::traceText({"recover: phase=" + std::string(phase)}));
        EXPECT_EQ(f.journal(), journal);
        // The new files are installed even under "rolled_back", so this also shows that recover
        // trusts a final phase and does not restore again.
        EXPECT_TRUE(f.holdsNewRelease());
        // The transaction's own directory goes with its backups, while the directory above it
        // stays.
        EXPECT_FALSE(testing::exists(parentPath(f.backupPath(0))));
        EXPECT_TRUE(testing::exists(f / ".tolvarine-previous"));
    }
}

TEST(RecoverCommand, UnfinishedTransactionsAreRolledBackFromTheirBackups) {
    for (const std::string_view phase :
         {"prepared", "current_moved_to_previous", "staged_moved_to_current", "awaiting_boot_ok",
          "boot_attempt_active", "rolling_back"}) {
        SCOPED_TRACE(phase);
        ReleaseFixture f;
        f.installNewRelease();
        // The boot fields are filled in before the journal is written, and the last check compares
        // the rewritten journal with this same plan, so a rollback that changed them would show.
        f.plan().bootPid = 5128;
        f.plan().bootCreated = 133624800051234567u;
        f.plan().bootDeadline = 1718006527;
        f.plan().bootImage = "C:\\app\\app.exe";
        f.writeJournal(phase);
        EXPECT_EQ(runRecover(f.root()), 0);
        // The trace names the phase found at the start, not the ones the journal passes through
        // during the rollback.
        EXPECT_EQ(f.trace(), testing::traceText(rollbackLines(phase, AllBackups)));
        EXPECT_TRUE(f.holdsOldRelease());
        for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(testing::exists(f.backupPath(i))) << i;
        // The transaction directory stays, empty.
        const Path directory = f.installation().backupDirectory(f.plan().transactionId);
        EXPECT_TRUE(fs::is_directory(fs::path(directory)));
        EXPECT_TRUE(fs::is_empty(fs::path(directory)));
        EXPECT_EQ(f.journal(), testing::journalText(f.plan(), "rolled_back"));
    }
}

TEST(RecoverCommand, ATraceLogNobodyMayWriteChangesNoAnswer) {
    ReleaseFixture f;
    f.installNewRelease();
    f.writeJournal("staged_moved_to_current");
    const Path trace = f / ".tolvarine-helper-trace.log";
    testing::writeBytes(trace, "kept\r\n");
    if (!testing::setWriteProtected(trace, true)) GTEST_SKIP() << "no file can be made read-only";
    // The answer and the log are collected first and the protection is lifted before they are
    // checked, so the file is writable again whatever the checks say.
    const int code = runRecover(f.root());
    const std::string content = f.trace();
    EXPECT_TRUE(testing::setWriteProtected(trace, false));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(content, "kept\r\n");
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), "rolled_back"));
}

TEST(RecoverCommand, PreparedWithoutBackupsLeavesTheInstalledFiles) {
    ReleaseFixture f;
    f.writeJournal("prepared");
    EXPECT_EQ(runRecover(f.root()), 0);
    // With no backup, the installed file is still the old one and must not be removed. All five
    // lines say prevExists=0, yet the journal still moves on to "rolled_back".
    EXPECT_EQ(f.trace(), testing::traceText(rollbackLines("prepared", NoBackups)));
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), "rolled_back"));
    EXPECT_TRUE(f.holdsOldRelease());
}

TEST(RecoverCommand, AnItemWithoutBackupOrInstalledFileStaysMissing) {
    constexpr std::size_t Media = 2;
    ReleaseFixture f;
    f.installNewRelease();
    // Both copies of the item go, so the rollback has nothing to restore it from. That counts as
    // no error: its line reads prevExists=0 and the answer is 0.
    fs::remove(fs::path(f.backupPath(Media)));
    fs::remove(fs::path(f.installedPath(Media)));
    f.writeJournal("current_moved_to_previous");
    EXPECT_EQ(runRecover(f.root()), 0);
    EXPECT_EQ(f.trace(), testing::traceText(rollbackLines("current_moved_to_previous",
                                                          {true, true, false, true, true})));
    EXPECT_FALSE(testing::exists(f.installedPath(Media)));
    for (const std::size_t i : {0, 1, 3, 4})
        EXPECT_EQ(testing::readBytes(f.installedPath(i)), f.oldContent(i));
}

TEST(RecoverCommand, AnUnknownPhaseLeavesTheJournalByteForByte) {
    ReleaseFixture f;
    f.installNewRelease();
    // A hand-written journal with CR LF line ends, which a rewrite would not keep.
    std::string journal = testing::journalText(f.plan(), "awaiting_bot_ok");
    // After the insertion the line feed sits at `at + 1`, so the search resumes at `at + 2`; one
    // step less would find the same one forever. In "a\nb\n" the first is at 1, and the next
    // search starts at 3 and finds the second at 4.
    for (std::size_t at = journal.find('\n'); at != std::string::npos;
         at = journal.find('\n', at + 2))
        journal.insert(at, "\r");
    testing::writeBytes(f.installation().journalPath(), journal);
    EXPECT_EQ(runRecover(f.root()), 10);
    // The journal parses, so its phase is traced as read, but a phase that is neither finished nor
    // unfinished gives no ground for moving files.
    EXPECT_EQ(f.trace(), testing::traceText({"recover: phase=awaiting_bot_ok"}));
    EXPECT_EQ(f.journal(), journal);
    EXPECT_TRUE(f.holdsNewRelease());
}

TEST(RecoverCommand, RunningTwiceOnRollingBackFinishesOnce) {
    ReleaseFixture f;
    f.installNewRelease();
    f.writeJournal("rolling_back");
    EXPECT_EQ(runRecover(f.root()), 0);
    EXPECT_EQ(runRecover(f.root()), 0);
    std::vector<std::string> lines = rollbackLines("rolling_back", AllBackups);
    // The second run finds the journal finished and adds just this line to the same log, with no
    // second restore.
    lines.push_back("recover: phase=rolled_back");
    EXPECT_EQ(f.trace(), testing::traceText(lines));
    EXPECT_TRUE(f.holdsOldRelease());
}

TEST(RecoverCommand, AnUpperCaseTransactionIdNamesItsBackupDirectory) {
    // The id must be used exactly as written: on a case-sensitive file system a lower-cased one
    // would miss the directory and its backups.
    ReleaseFixture f("4F9A0C2E7B1D4E8FA3C65B7D9E0F1A2B");
    f.installNewRelease();
    ASSERT_TRUE(
        testing::exists(f / ".tolvarine-previous/4F9A0C2E7B1D4E8FA3C65B7D9E0F1A2B/core.pak"));
    f.writeJournal("awaiting_boot_ok");
    EXPECT_EQ(runRecover(f.root()), 0);
    EXPECT_EQ(f.trace(), testing::traceText(rollbackLines("awaiting_boot_ok", AllBackups)));
    EXPECT_TRUE(f.holdsOldRelease());
}

// A replacing rename that a FAT volume makes a deletion and a rename, cut by a power loss between
// the two, leaves the journal only in its temporary file.
TEST(RecoverCommand, AJournalLeftOnlyInItsTemporaryFileIsPutInPlaceAndRolledBack) {
    ReleaseFixture f;
    f.installNewRelease();
    const Path temporary = f.installation().journalPath() + native(".tmp");
    testing::writeBytes(temporary, testing::journalText(f.plan(), "staged_moved_to_current"));
    EXPECT_EQ(runRecover(f.root()), 0);
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_FALSE(testing::exists(temporary));
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), "rolled_back"));
    // The trace is that of an ordinary rollback; taking over the temporary file adds no line of
    // its own.
    EXPECT_EQ(f.traceLines(), rollbackLines("staged_moved_to_current", AllBackups));
}

TEST(RecoverCommand, ATornTemporaryJournalIsIgnored) {
    ReleaseFixture f;
    f.installNewRelease();
    const Path temporary = f.installation().journalPath() + native(".tmp");
    const std::string whole = testing::journalText(f.plan(), "staged_moved_to_current");
    // Dropping the last 12 bytes makes the journal incomplete. Acting on it could roll back on
    // half-written data, so recover must answer as if there were none.
    testing::writeBytes(temporary, whole.substr(0, whole.size() - 12));
    EXPECT_EQ(runRecover(f.root()), 0);
    EXPECT_TRUE(f.holdsNewRelease());
    EXPECT_FALSE(testing::exists(f.installation().journalPath()));
    EXPECT_EQ(f.trace(), testing::traceText({"recover: no journal, Ok"}));
}

// A rollback that cannot put a file back says so, and the next recover finishes it.
TEST(RecoverCommand, AnUnfinishedRollbackAnswersIoFailedUntilItFinishes) {
    ReleaseFixture f;
    f.installNewRelease();
    f.writeJournal("awaiting_boot_ok");
    // A directory where the rollback copies the old file before renaming it: no copy can go there.
    const Path copy = restoreCopyPathFor(f.installedPath(2));
    // The entry inside keeps the directory from being empty, so a plain remove cannot clear it out
    // of the way.
    testing::makeDirectories(copy + native("/in-the-way"));
    EXPECT_EQ(runRecover(f.root()), 6);
    // The journal stays at "rolling_back", an unfinished phase, which is what makes the next
    // recover take up the work again.
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), "rolling_back"));
    // The backup of the failed item must survive, since the retry restores from it.
    EXPECT_EQ(testing::readBytes(f.backupPath(2)), f.oldContent(2));
    fs::remove_all(fs::path(copy));
    EXPECT_EQ(runRecover(f.root()), 0);
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), "rolled_back"));
}

// A directory or a link standing where an installed file goes no longer jams the rollback, and
// nothing is written through the link: it is moved aside into the backup directory.
TEST(RecoverCommand, AnEntryThatIsNoFileIsMovedAsideAndTheRollbackFinishes) {
    bool linkRefused = false;
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "link" : "directory");
        ReleaseFixture f;
        testing::TempDir outside;
        testing::writeBytes(outside / "target.pak", "outside");
        f.installNewRelease();
        f.writeJournal("prepared");
        fs::remove(fs::path(f.installedPath(2)));
        if (!link) testing::makeDirectories(f.installedPath(2) + native("/in-the-way"));
        else if (!testing::makeSymlink(outside / "target.pak", f.installedPath(2), false))
            linkRefused = true;
        // The directory case runs first, so a system that refuses links still gets it checked; the
        // skip is reported only after the loop.
        if (linkRefused) continue;
        EXPECT_EQ(runRecover(f.root()), 0);
        EXPECT_TRUE(f.holdsOldRelease());
        // symlink_status does not follow links, so a link still standing here would fail the check
        // even though its target is a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fs::path(f.installedPath(2)))));
        EXPECT_EQ(testing::readBytes(outside / "target.pak"), "outside");
        const fs::file_status aside =
            fs::symlink_status(fs::path(f.backupPath(2) + native(".displaced-1")));
        // The displaced entry must keep its kind: the link itself is moved, not a copy of what it
        // points to.
        EXPECT_TRUE(link ? fs::is_symlink(aside) : fs::is_directory(aside));
        EXPECT_EQ(f.journal(), testing::journalText(f.plan(), "rolled_back"));
    }
    if (linkRefused) GTEST_SKIP() << "the directory passed; the system refused a symbolic link";
}

}  // namespace
}  // namespace tolvarine
