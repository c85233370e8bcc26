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

// The phase is left unset, since callers choose it through withPhase. The boot fields are filled
// in regardless of phase, which lets a test see whether a record drops them.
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

// The plan at `from`, journaled at `to` by `by` over whatever the root holds.
Outcome journalAt(const TempDir& root, Plan plan, std::string_view from, Phase to,
                  const Command& by, WriteStep& failed) {
    // Works on a copy, so the new phase does not reach the caller's plan; a second write must name
    // its starting phase again.
    Plan at = testing::withPhase(plan, from);
    return advanceJournal(Installation(root.path(), realSystem()), at, to, by, failed);
}

Outcome journalAt(const TempDir& root, Plan plan, std::string_view from, Phase to,
                  const Command& by) {
    WriteStep failed{};
    return journalAt(root, std::move(plan), from, to, by, failed);
}

TEST(Journal, SecondWriteLeavesOnlyTheSecondRecord) {
    TempDir root;
    const Plan plan = samplePlan();
    // The root holds no journal yet. The write is still allowed, because the starting phase comes
    // from the plan.
    ASSERT_TRUE(journalAt(root, plan, phase::AwaitingBootOk, Phase::BootAttemptActive,
                          command::PrepareBoot)
                    .ok());
    // Confirm needs the boot attempt journaled first: from AwaitingBootOk the same move is
    // refused, as a case further down shows.
    ASSERT_TRUE(
        journalAt(root, plan, phase::BootAttemptActive, Phase::Confirmed, command::Confirm).ok());
    EXPECT_EQ(readBytes(root / ".tolvarine-update.journal"),
              testing::journalText(plan, phase::Confirmed));
    EXPECT_FALSE(testing::exists(root / ".tolvarine-update.journal.tmp"));

    Plan read;
    ASSERT_TRUE(parsePlan(realSystem(), Installation(root.path(), realSystem()).journalPath(), read,
                          ParseMode::Journal));
    EXPECT_EQ(phaseText(read), "confirmed");
    // The plan had 77 here, so a confirmed record does not carry the boot process.
    EXPECT_EQ(read.bootPid, 0u);
    EXPECT_EQ(read.items, plan.items);
}

TEST(Journal, MissingRootFailsAndKeepsThePlansPhase) {
    TempDir dir;
    const Installation installation(dir / "no-root", realSystem());
    Plan plan = testing::withPhase(samplePlan(), phase::Prepared);
    const Outcome failed =
        advanceJournal(installation, plan, Phase::CurrentMovedToPrevious, command::Apply);
    EXPECT_EQ(failed.step, Step::JournalWrite);
    EXPECT_NE(failed.errorNumber(), 0u);
    EXPECT_EQ(failed.path, nativeToUtf8(installation.journalPath()));
    EXPECT_EQ(plan.phase, Phase::Prepared);
    EXPECT_FALSE(testing::exists(dir / "no-root"));
}

TEST(Journal, AValueThatWouldNotReadBackIsNeverWritten) {
    TempDir root;
    Plan plan = samplePlan();
    ASSERT_TRUE(journalAt(root, plan, phase::StagedMovedToCurrent, Phase::AwaitingBootOk,
                          command::Apply)
                    .ok());
    const std::string before = readBytes(root / ".tolvarine-update.journal");
    // The break would split the value over two lines of the record, so serializeJournal answers
    // nothing and no file is opened.
    plan.bootImage = "/apps/line\nbreak/app";
    // Starts at the last step, so that the Record expected below cannot be a value left from the
    // start.
    WriteStep failed = WriteStep::Rename;
    EXPECT_FALSE(journalAt(root, plan, phase::AwaitingBootOk, Phase::BootAttemptActive,
                           command::PrepareBoot, failed)
                     .ok());
    EXPECT_EQ(failed, WriteStep::Record);
    EXPECT_EQ(readBytes(root / ".tolvarine-update.journal"), before);
    EXPECT_FALSE(testing::exists(root / ".tolvarine-update.journal.tmp"));
}

// A write the phase table does not allow would leave a journal that no command can reason about:
// it is refused before anything is written.
TEST(Journal, AMoveThePhaseTableDoesNotAllowIsRefused) {
    // The starting phase is a word and not a Phase, so that a row can also start from "", which is
    // no phase.
    struct Case {
        std::string_view from;
        Phase to;
        Command by;
    };
    const Case cases[] = {
        {phase::Confirmed, Phase::CurrentMovedToPrevious, command::Apply},
        {phase::AwaitingBootOk, Phase::Confirmed, command::Confirm},
        {phase::RolledBack, Phase::RollingBack, command::Recover},
        {phase::AwaitingBootOk, Phase::RolledBack, command::Apply},
        {"", Phase::BootAttemptActive, command::PrepareBoot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + std::string(phaseWord(c.to)));
        TempDir root;
        // The file says confirmed in each row, whatever phase the plan starts from; it is there to
        // show that a refusal leaves it byte for byte the same.
        const std::string held = testing::journalText(samplePlan(), phase::Confirmed);
        testing::writeBytes(root / ".tolvarine-update.journal", held);
        Plan plan = testing::withPhase(samplePlan(), c.from);
        const std::optional<Phase> before = plan.phase;
        WriteStep failed = WriteStep::Rename;
        const Outcome refused = advanceJournal(Installation(root.path(), realSystem()), plan,
                                               c.to, c.by, failed);
        EXPECT_EQ(refused.code, ExitCode::IoFailed);
        EXPECT_EQ(refused.step, Step::JournalWrite);
        EXPECT_EQ(failed, WriteStep::Record);
        EXPECT_EQ(plan.phase, before);
        EXPECT_EQ(readBytes(root / ".tolvarine-update.journal"), held);
        EXPECT_FALSE(testing::exists(root / ".tolvarine-update.journal.tmp"));
    }
}

TEST(ReadJournal, TellsMissingCorruptAndParsedApart) {
    TempDir root;
    EXPECT_EQ(readJournal(Installation(root.path(), realSystem())).kind,
              JournalReading::Kind::Missing);
    // Something at the journal path that does not parse must not pass for a missing journal, or a
    // caller would take the root for one without a transaction.
    testing::writeBytes(root / ".tolvarine-update.journal", "not a record");
    EXPECT_EQ(readJournal(Installation(root.path(), realSystem())).kind,
              JournalReading::Kind::Corrupt);
    ASSERT_TRUE(
        journalAt(root, samplePlan(), phase::RollingBack, Phase::RolledBack, command::Recover)
            .ok());
    const JournalReading read = readJournal(Installation(root.path(), realSystem()));
    EXPECT_EQ(read.kind, JournalReading::Kind::Parsed);
    EXPECT_FALSE(read.temporary);
    EXPECT_EQ(phaseText(read.plan), "rolled_back");
    // Parsed alone is not enough: rolled_back is a finished phase and the record lies at its
    // proper path, so nothing is left to do.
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
        // Nothing lies at the journal path, so the reading falls through to the temporary file,
        // and a file refused there counts as Missing and not as Corrupt.
        EXPECT_EQ(readJournal(Installation(root.path(), realSystem())).kind,
                  JournalReading::Kind::Missing)
            << cut;
    }
    testing::writeBytes(temporary, whole);
    const JournalReading read = readJournal(Installation(root.path(), realSystem()));
    EXPECT_EQ(read.kind, JournalReading::Kind::Parsed);
    EXPECT_TRUE(read.temporary);
    // Either reason would do here: the journal is in its temporary file, and its phase is
    // unfinished.
    EXPECT_TRUE(read.mayLeadToWrites());
    // Adopting is a rename, so the bytes stay as they are and the next reading finds them at the
    // journal path, no longer marked temporary.
    ASSERT_TRUE(adoptTemporaryJournal(Installation(root.path(), realSystem())));
    EXPECT_EQ(readBytes(root / ".tolvarine-update.journal"), whole);
    EXPECT_FALSE(readJournal(Installation(root.path(), realSystem())).temporary);
    EXPECT_FALSE(testing::exists(temporary));
}

TEST(ReadJournal, ATemporaryFileBehindALinkIsIgnored) {
    TempDir root, outside;
    // The link leads to a whole journal with a valid phase, so being a link is the one reason left
    // to ignore it.
    testing::writeBytes(outside / "j", testing::journalText(samplePlan(), phase::Prepared));
    // Making a link can need a right that the test's user lacks, so a refusal skips the test and
    // does not fail it.
    if (!testing::makeSymlink(outside / "j", root / ".tolvarine-update.journal.tmp", false))
        GTEST_SKIP() << "the system refused to make a file link";
    EXPECT_EQ(readJournal(Installation(root.path(), realSystem())).kind,
              JournalReading::Kind::Missing);
}

TEST(ReadJournal, OnlyUnfinishedPhasesLeadToWrites) {
    // Built by hand with no disk behind it. `temporary` keeps its default of false, so the answer
    // rests on the phase alone.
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
    // The first two are finished phases. "prepare" is one letter short of "prepared" and so, like
    // the empty word, is no phase; a journal without a known phase must not lead to writes.
    for (const std::string_view word : {phase::Confirmed, phase::RolledBack,
                                        std::string_view("prepare"), std::string_view("")})
        EXPECT_FALSE(leads(word)) << word;
}

}  // namespace
}  // namespace tolvarine
