/*
 * Runs the checks made of a plan against a fixture release on disk and against a tree too deep for
 * the system to resolve. Plan paths go through planPathAccepted or givenPathFault, staged files
 * through stagedReleaseAccepted, which looks for the helper's own files only once the staged items
 * have verified.
 */
#include "transaction/plan_check.h"

#include <gtest/gtest.h>

#include "record/journal.h"
#include "safety/verification.h"
#include "platform/path_text.h"
#include "support/long_paths.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;

TEST(PlanPathAccepted, OnlyAnAbsoluteRegularFileUnderAValidRoot) {
    ReleaseFixture f;
    testing::TempDir elsewhere;
    testing::writeBytes(elsewhere / "update.plan", "x");
    EXPECT_TRUE(planPathAccepted(f.installation(), f.planPath()).ok());
    EXPECT_FALSE(planPathAccepted(f.installation(), testing::native("update.plan")).ok());
    EXPECT_FALSE(planPathAccepted(f.installation(), elsewhere / "update.plan").ok());
    EXPECT_FALSE(planPathAccepted(f.installation(), f / "missing.plan").ok());
    EXPECT_FALSE(planPathAccepted(f.installation(), f / "staging").ok());
    EXPECT_FALSE(
        planPathAccepted(Installation(f / "missing-root", realSystem()), f.planPath()).ok());
}

TEST(StagedReleaseAccepted, NeedsEveryStagedFileAndNoneOfTheHelpersOwn) {
    ReleaseFixture f;
    EXPECT_TRUE(stagedReleaseAccepted(f.installation(), f.plan()).ok());
    Plan changed = f.plan();
    // The staged file stays as it is; a planned size one byte off is enough for refusal.
    changed.items[3].size += 1;
    EXPECT_FALSE(stagedReleaseAccepted(f.installation(), changed).ok());
    // A staged file that is the journal itself verifies, yet is the helper's own.
    f.writeJournal(phase::Confirmed);
    Plan journalStaged = f.plan();
    const std::string journal = f.journal();
    journalStaged.items[0].stagedPath = std::string(JournalFileName);
    // Size and hash must both match the journal, or checkStagedItems would fail first and the
    // helper-file check would never be reached.
    journalStaged.items[0].size = journal.size();
    ASSERT_TRUE(
        sha256File(realSystem(), f.installation().journalPath(), journalStaged.items[0].sha256));
    const Outcome own = stagedReleaseAccepted(f.installation(), journalStaged);
    EXPECT_EQ(own.code, ExitCode::VerifyFailed);
    // The exit code is the same as for a file that does not verify; the step tells the two apart.
    EXPECT_EQ(own.step, Step::StagedHelperFile);
    EXPECT_EQ(own.item, journalStaged.items[0].name);
}

// A plan path or a staged file too long for the system to resolve is said to be so, with the
// codes of the checks it fails (Linux: past PATH_MAX; Windows: only Wine stops, at about 263).
TEST(PathTooLongForTheSystem, IsUnresolvableNeverOutsideTheRoot) {
    const testing::TempDir dir;
    const testing::LongTree tree = testing::makeLongTree(dir.path());
    ASSERT_FALSE(tree.root.empty());
    // "C:\x" is absolute only under Windows path rules, so this tells the platforms apart at run
    // time.
    if (NativePathText::isAbsolute(pathFromAscii("C:\\x")) && !testing::runningUnderWine())
        GTEST_SKIP() << "real Windows resolves these paths";
    const Installation installation(tree.root, realSystem());
    const Path deepFile = joinPath(tree.deep, pathFromAscii("update.plan"));
    ASSERT_TRUE(testing::writeThroughSystem(deepFile, "x"));
    // A failed query would have given Missing or Unqueryable, so this value also shows that the
    // file itself was found and only its place could not be decided.
    EXPECT_EQ(givenPathFault(installation, deepFile), PathFault::Unresolvable);
    const Outcome plan = planPathAccepted(installation, deepFile);
    EXPECT_EQ(plan.code, ExitCode::PathRejected);
    EXPECT_EQ(plan.step, Step::PathUnresolvable);
    EXPECT_EQ(plan.path, nativeToUtf8(deepFile));

    Plan staged;
    PlanItem item;
    item.name = "core.pak";
    // The + 1 skips the separator after the root: with root /t/r (4 characters) and deep /t/r/a/b,
    // substr(5) gives a/b, and the staged path becomes a/b/update.plan.
    item.stagedPath = nativeToUtf8(tree.deep.substr(tree.root.size() + 1)) + "/update.plan";
    // Matches the single byte written above; the hash stays unset, as the expected verdict is
    // about the path.
    item.size = 1;
    staged.items.push_back(item);
    const Outcome verified = stagedReleaseAccepted(installation, staged);
    EXPECT_EQ(verified.code, ExitCode::VerifyFailed);
    EXPECT_EQ(verified.step, Step::PathUnresolvable);
    EXPECT_EQ(verified.item, "core.pak");
}

}  // namespace
}  // namespace tolvarine
