#include "record/journal.h"

#include <gtest/gtest.h>

#include <string>

#include "record/record_reader.h"
#include "record/record_writer.h"
#include "support/files.h"

namespace tolvarine {
namespace {

using testing::readBytes;
using testing::TempDir;

Plan samplePlan() {
    Plan plan;
    plan.previousSequence = 6;
    plan.nextSequence = 7;
    plan.transactionId = "0123456789abcdef0123456789ABCDEF";
    for (const std::string_view name : ExpectedItemNames) {
        plan.items.push_back(
            {std::string(name), "staging/7/" + std::string(name), std::string(64, 'c'), 100});
    }
    plan.bootPid = 77;
    plan.bootCreated = 1234;
    plan.bootDeadline = 5678;
    plan.bootImage = "/apps/example/app";
    return plan;
}

TEST(Journal, LiesDirectlyUnderTheRoot) {
    TempDir root;
    EXPECT_EQ(journalPath(root.path()), root / ".tolvarine-update.journal");
}

TEST(Journal, SecondWriteLeavesOnlyTheSecondRecord) {
    TempDir root;
    const Plan plan = samplePlan();
    ASSERT_TRUE(writeJournal(root.path(), plan, phase::BootAttemptActive));
    ASSERT_TRUE(writeJournal(root.path(), plan, phase::Confirmed));
    EXPECT_EQ(readBytes(root / ".tolvarine-update.journal"), serializePlan(plan, phase::Confirmed));
    EXPECT_FALSE(testing::exists(root / ".tolvarine-update.journal.tmp"));

    Plan read;
    ASSERT_TRUE(parsePlan(journalPath(root.path()), read, ParseMode::Journal));
    EXPECT_EQ(read.phase, "confirmed");
    EXPECT_EQ(read.bootPid, 0u);
    EXPECT_EQ(read.items, plan.items);
}

TEST(Journal, MissingRootFails) {
    TempDir dir;
    EXPECT_FALSE(writeJournal(dir / "no-root", samplePlan(), phase::Prepared));
    EXPECT_FALSE(testing::exists(dir / "no-root"));
}

}  // namespace
}  // namespace tolvarine
