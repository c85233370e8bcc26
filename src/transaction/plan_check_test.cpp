#include "transaction/plan_check.h"

#include <gtest/gtest.h>

#include "record/journal.h"
#include "safety/verification.h"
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
    changed.items[3].size += 1;
    EXPECT_FALSE(stagedReleaseAccepted(f.installation(), changed).ok());
    // A staged file that is the journal itself verifies, yet is the helper's own.
    f.writeJournal(phase::Confirmed);
    Plan journalStaged = f.plan();
    const std::string journal = f.journal();
    journalStaged.items[0].stagedPath = std::string(JournalFileName);
    journalStaged.items[0].size = journal.size();
    ASSERT_TRUE(
        sha256File(realSystem(), f.installation().journalPath(), journalStaged.items[0].sha256));
    const Outcome own = stagedReleaseAccepted(f.installation(), journalStaged);
    EXPECT_EQ(own.code, ExitCode::VerifyFailed);
    EXPECT_EQ(own.step, Step::StagedHelperFile);
    EXPECT_EQ(own.item, journalStaged.items[0].name);
}

}  // namespace
}  // namespace tolvarine
