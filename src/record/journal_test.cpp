#include "record/journal.h"

#include <gtest/gtest.h>

#include <string>

#include "record/record_reader.h"
#include "record/record_writer.h"
#include "support/files.h"
#include "support/release_fixture.h"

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
    EXPECT_EQ(Installation(root.path(), realSystem()).journalPath(),
              root / ".tolvarine-update.journal");
}

TEST(Journal, SecondWriteLeavesOnlyTheSecondRecord) {
    TempDir root;
    const Plan plan = samplePlan();
    ASSERT_TRUE(writeJournal(Installation(root.path(), realSystem()),
                             testing::withPhase(plan, phase::BootAttemptActive))
                    .ok());
    ASSERT_TRUE(writeJournal(Installation(root.path(), realSystem()),
                             testing::withPhase(plan, phase::Confirmed))
                    .ok());
    EXPECT_EQ(readBytes(root / ".tolvarine-update.journal"),
              testing::journalText(plan, phase::Confirmed));
    EXPECT_FALSE(testing::exists(root / ".tolvarine-update.journal.tmp"));

    Plan read;
    ASSERT_TRUE(parsePlan(realSystem(), Installation(root.path(), realSystem()).journalPath(), read,
                          ParseMode::Journal));
    EXPECT_EQ(phaseText(read), "confirmed");
    EXPECT_EQ(read.bootPid, 0u);
    EXPECT_EQ(read.items, plan.items);
}

TEST(Journal, MissingRootFails) {
    TempDir dir;
    EXPECT_FALSE(writeJournal(Installation(dir / "no-root", realSystem()),
                              testing::withPhase(samplePlan(), phase::Prepared))
                     .ok());
    EXPECT_FALSE(testing::exists(dir / "no-root"));
}

TEST(Journal, AValueThatWouldNotReadBackIsNeverWritten) {
    TempDir root;
    Plan plan = samplePlan();
    ASSERT_TRUE(writeJournal(Installation(root.path(), realSystem()),
                             testing::withPhase(plan, phase::AwaitingBootOk))
                    .ok());
    const std::string before = readBytes(root / ".tolvarine-update.journal");
    plan.bootImage = "/apps/line\nbreak/app";
    WriteStep failed = WriteStep::Rename;
    EXPECT_FALSE(writeJournal(Installation(root.path(), realSystem()),
                              testing::withPhase(plan, phase::BootAttemptActive), failed)
                     .ok());
    EXPECT_EQ(failed, WriteStep::Record);
    EXPECT_EQ(readBytes(root / ".tolvarine-update.journal"), before);
    EXPECT_FALSE(testing::exists(root / ".tolvarine-update.journal.tmp"));
}

TEST(ReadJournal, TellsMissingCorruptAndParsedApart) {
    TempDir root;
    EXPECT_EQ(readJournal(Installation(root.path(), realSystem())).kind,
              JournalReading::Kind::Missing);
    testing::writeBytes(root / ".tolvarine-update.journal", "not a record");
    EXPECT_EQ(readJournal(Installation(root.path(), realSystem())).kind,
              JournalReading::Kind::Corrupt);
    ASSERT_TRUE(writeJournal(Installation(root.path(), realSystem()),
                             testing::withPhase(samplePlan(), phase::RolledBack))
                    .ok());
    const JournalReading read = readJournal(Installation(root.path(), realSystem()));
    EXPECT_EQ(read.kind, JournalReading::Kind::Parsed);
    EXPECT_FALSE(read.temporary);
    EXPECT_EQ(phaseText(read.plan), "rolled_back");
    EXPECT_FALSE(read.mayLeadToWrites());
}

// What a replacing rename that a FAT volume makes a deletion and a rename leaves when the power
// goes between the two.
TEST(ReadJournal, AJournalOnlyInItsTemporaryFileCountsWhenWhole) {
    TempDir root;
    const Path temporary = root / ".tolvarine-update.journal.tmp";
    const std::string whole = testing::journalText(samplePlan(), phase::StagedMovedToCurrent);
    // Cut in its items, or in its last line, which then still parses with a shorter phase.
    for (const std::size_t cut : {whole.size() / 2, whole.size() - 6}) {
        testing::writeBytes(temporary, whole.substr(0, cut));
        EXPECT_EQ(readJournal(Installation(root.path(), realSystem())).kind,
                  JournalReading::Kind::Missing)
            << cut;
    }
    testing::writeBytes(temporary, whole);
    const JournalReading read = readJournal(Installation(root.path(), realSystem()));
    EXPECT_EQ(read.kind, JournalReading::Kind::Parsed);
    EXPECT_TRUE(read.temporary);
    EXPECT_TRUE(read.mayLeadToWrites());
    ASSERT_TRUE(adoptTemporaryJournal(Installation(root.path(), realSystem())));
    EXPECT_EQ(readBytes(root / ".tolvarine-update.journal"), whole);
    EXPECT_FALSE(readJournal(Installation(root.path(), realSystem())).temporary);
    EXPECT_FALSE(testing::exists(temporary));
}

TEST(ReadJournal, ATemporaryFileBehindALinkIsIgnored) {
    TempDir root, outside;
    testing::writeBytes(outside / "j", testing::journalText(samplePlan(), phase::Prepared));
    if (!testing::makeSymlink(outside / "j", root / ".tolvarine-update.journal.tmp", false))
        GTEST_SKIP() << "the system refused to make a file link";
    EXPECT_EQ(readJournal(Installation(root.path(), realSystem())).kind,
              JournalReading::Kind::Missing);
}

TEST(ReadJournal, OnlyUnfinishedPhasesLeadToWrites) {
    const auto leads = [](std::string_view word) {
        JournalReading reading;
        reading.kind = JournalReading::Kind::Parsed;
        reading.plan = testing::withPhase(samplePlan(), word);
        return reading.mayLeadToWrites();
    };
    for (const std::string_view word :
         {phase::Prepared, phase::CurrentMovedToPrevious, phase::StagedMovedToCurrent,
          phase::AwaitingBootOk, phase::BootAttemptActive, phase::RollingBack})
        EXPECT_TRUE(leads(word)) << word;
    for (const std::string_view word : {phase::Confirmed, phase::RolledBack,
                                        std::string_view("prepare"), std::string_view("")})
        EXPECT_FALSE(leads(word)) << word;
}

}  // namespace
}  // namespace tolvarine
