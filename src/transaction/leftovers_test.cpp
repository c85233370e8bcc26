/*
 * Checks when backups count as left over and what their removal touches. The detection test hands
 * in journal readings built in memory and puts the backup files on disk itself. The removal tests
 * mostly start from an installed release, whose backups are then on disk, and compare the returned
 * error, the trace log and the remaining files. Link tests keep files in a second directory
 * outside the root and read them back to prove that nothing was followed.
 */
#include "transaction/leftovers.h"

#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;
using testing::traceText;

const std::string Id(testing::DefaultTransactionId);
// Built from Id, so it must stay below it: the two are initialized in the order they stand.
const std::string TransactionLine = "recover: backups not removed, path=.tolvarine-previous/" + Id;

// Fails only the removal; everything else is forwarded, so the guards still pass and the error
// must come from removeTree.
struct NoRemoval : testing::ForwardingSystem {
    Result<void> removeTree(const Path&) override { return testing::failWith(32); }
};

// No journal file is written: leavesBackups looks only at the reading's kind and plan, and at the
// backups on disk.
JournalReading parsed(const ReleaseFixture& f, std::string_view phaseWord) {
    JournalReading reading;
    reading.kind = JournalReading::Kind::Parsed;
    reading.plan = testing::withPhase(f.plan(), phaseWord);
    return reading;
}

// Only backup files count, and only beside a finished journal: an unfinished one still needs
// them, and an empty directory is no reason to take the lock.
TEST(LeavesBackups, MeansBackupFilesOfAFinishedTransaction) {
    enum class Tree { Nothing, EmptyDirectory, OneBackup };
    const struct {
        std::string_view phase;
        Tree tree;
        bool leaves;
    } cases[] = {
        {phase::Confirmed, Tree::OneBackup, true},
        {phase::RolledBack, Tree::OneBackup, true},
        {phase::Confirmed, Tree::EmptyDirectory, false},
        {phase::RolledBack, Tree::Nothing, false},
        {phase::RollingBack, Tree::OneBackup, false},
        {phase::AwaitingBootOk, Tree::OneBackup, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.phase) + " " + std::to_string(static_cast<int>(c.tree)));
        // A new fixture for each row, so a backup from the row before cannot count.
        ReleaseFixture f;
        if (c.tree == Tree::EmptyDirectory)
            testing::makeDirectories(f.installation().backupDirectory(f.plan().transactionId));
        // One backup, and not the first item's: a check that stopped at item 0 would miss it.
        if (c.tree == Tree::OneBackup) testing::writeBytes(f.backupPath(4), "old sig");
        EXPECT_EQ(leavesBackups(f.installation(), parsed(f, c.phase)), c.leaves);
    }
    ReleaseFixture f;
    testing::writeBytes(f.backupPath(0), "old core");
    // The phase is final and a backup exists, so the kind alone must make the answer false.
    JournalReading corrupt = parsed(f, phase::Confirmed);
    corrupt.kind = JournalReading::Kind::Corrupt;
    EXPECT_FALSE(leavesBackups(f.installation(), corrupt));
}

TEST(RemoveTransactionBackups, RemovesTheTreeAndNothingWhenItIsGone) {
    ReleaseFixture f;
    f.installNewRelease();
    EXPECT_TRUE(removeTransactionBackups(f.installation(), f.plan(), command::Recover).ok());
    EXPECT_FALSE(testing::exists(f.installation().backupDirectory(f.plan().transactionId)));
    // Only the transaction's own directory goes; its parent stays even when nothing is left in it.
    EXPECT_TRUE(testing::exists(f / ".tolvarine-previous"));
    // The directory is gone by now, and that counts as done, without a trace line.
    EXPECT_TRUE(removeTransactionBackups(f.installation(), f.plan(), command::Recover).ok());
    EXPECT_TRUE(f.holdsNewRelease());
    EXPECT_EQ(f.trace(), "");
}

// A failure leaves the backups for the next command, says so, and answers the system's error.
TEST(RemoveTransactionBackups, AFailedRemovalIsTracedAndKeepsTheBackups) {
    ReleaseFixture f;
    f.installNewRelease();
    NoRemoval failing;
    {
        // The failing system is in place for this block only; the trace and the backup are read
        // after it.
        testing::UsingSystem scope(f, failing);
        const Result<void> removed =
            removeTransactionBackups(f.installation(), f.plan(), command::Recover);
        EXPECT_FALSE(removed.ok());
        // The system's own code comes through unchanged, unlike the 0 of a refusal.
        EXPECT_EQ(removed.error().code, 32u);
    }
    EXPECT_EQ(f.trace(), traceText({TransactionLine}));
    EXPECT_EQ(testing::readBytes(f.backupPath(0)), f.oldContent(0));
}

// A planted link at the directory or on its way is refused, not followed: no removal is tried, so
// there is no system error.
TEST(RemoveTransactionBackups, NeverRemovesThroughALink) {
    // The first link stands on the way to the transaction's directory, the second at the directory
    // itself.
    for (const std::string& link :
         {std::string(".tolvarine-previous"), ".tolvarine-previous/" + Id}) {
        SCOPED_TRACE(link);
        testing::TempDir outside;
        // Each link would lead the removal to a different place. Through the link at
        // `.tolvarine-previous` it would reach this file under Id; through the link at the
        // transaction's directory it would reach `core.pak` at the top of `outside`.
        testing::writeBytes(outside / (Id + "/core.pak"), "outside");
        testing::writeBytes(outside / "core.pak", "outside");
        ReleaseFixture f;
        // The second link needs a real parent directory to be made in; for the first, the parent's
        // name must stay free.
        if (link != ".tolvarine-previous") testing::makeDirectories(f / ".tolvarine-previous");
        if (!testing::makeSymlink(outside.path(), f / link, true))
            GTEST_SKIP() << "the system refused to make a symbolic link";
        const Result<void> removed =
            removeTransactionBackups(f.installation(), f.plan(), command::Recover);
        EXPECT_FALSE(removed.ok());
        EXPECT_EQ(removed.error().code, 0u);
        EXPECT_EQ(f.trace(), traceText({TransactionLine}));
        EXPECT_EQ(testing::readBytes(outside / (Id + "/core.pak")), "outside");
        EXPECT_EQ(testing::readBytes(outside / "core.pak"), "outside");
    }
}

// Every transaction's directory goes, empty or not; a link among them goes as a link, its far end
// untouched.
TEST(RemoveAllBackups, RemovesEveryDirectoryAndUnlinksALinkInside) {
    testing::TempDir outside;
    testing::writeBytes(outside / "keep.txt", "outside");
    ReleaseFixture f;
    f.installNewRelease();
    // An empty directory of a transaction the plan does not know, which must go too.
    testing::makeDirectories(f / ".tolvarine-previous/0123456789abcdef0123456789abcdef");
    // Not skipped when links are refused: the rest of the removal is still worth checking, and the
    // checks below allow for both cases.
    const bool linked =
        testing::makeSymlink(outside.path(), f / ".tolvarine-previous/planted", true);
    // Wine cannot delete a host link to a directory: there the link alone stays, and says so.
    const bool linkStays = linked && testing::runningUnderWine();
    EXPECT_EQ(removeAllBackups(f.installation(), command::Apply).ok(), !linkStays);
    // A link that stays keeps its parent directory in place, while the two transaction directories
    // must be gone either way.
    EXPECT_EQ(testing::exists(f / ".tolvarine-previous"), linkStays);
    EXPECT_FALSE(testing::exists(f / ".tolvarine-previous/0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(testing::exists(f.installation().backupDirectory(f.plan().transactionId)));
    if (linked) {
        EXPECT_EQ(testing::readBytes(outside / "keep.txt"), "outside");
    }
    EXPECT_TRUE(f.holdsNewRelease());
    EXPECT_EQ(f.trace(), linkStays ? traceText({"apply: backups not removed, "
                                                 "path=.tolvarine-previous"})
                                   : "");
}

TEST(RemoveAllBackups, ALinkAtTheBackupDirectoryIsRefused) {
    testing::TempDir outside;
    testing::writeBytes(outside / (Id + "/core.pak"), "outside");
    ReleaseFixture f;
    // Here the link is the very directory to remove, so the guards must refuse it; a link inside
    // the tree is merely unlinked.
    if (!testing::makeSymlink(outside.path(), f / ".tolvarine-previous", true))
        GTEST_SKIP() << "the system refused to make a symbolic link";
    const Result<void> removed = removeAllBackups(f.installation(), command::Apply);
    EXPECT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().code, 0u);
    EXPECT_EQ(f.trace(), traceText({"apply: backups not removed, path=.tolvarine-previous"}));
    // The file lies where a real transaction's backup would, so a removal that followed the link
    // would have deleted it.
    EXPECT_EQ(testing::readBytes(outside / (Id + "/core.pak")), "outside");
}

}  // namespace
}  // namespace tolvarine
