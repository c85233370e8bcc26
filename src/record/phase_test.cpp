#include "record/phase.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvarine {
namespace {

// What every command reads from the table, phase by phase: recovery's view, and who journals
// "rolling_back" before a rollback from there.
TEST(PhaseTable, AnswersWhatEachCommandDoesWithEachPhase) {
    struct Row {
        Phase phase;
        const char* word;
        bool final;
        bool rollingBackFirstByRecover;
        bool rollingBackFirstByPrepareBoot;
    };
    const Row rows[] = {
        {Phase::Prepared, "prepared", false, true, false},
        {Phase::CurrentMovedToPrevious, "current_moved_to_previous", false, true, false},
        {Phase::StagedMovedToCurrent, "staged_moved_to_current", false, true, false},
        {Phase::AwaitingBootOk, "awaiting_boot_ok", false, true, false},
        {Phase::BootAttemptActive, "boot_attempt_active", false, true, true},
        {Phase::Confirmed, "confirmed", true, false, false},
        {Phase::RollingBack, "rolling_back", false, true, false},
        {Phase::RolledBack, "rolled_back", true, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.word);
        EXPECT_EQ(phaseWord(r.phase), r.word);
        EXPECT_EQ(phaseFromWord(r.word), r.phase);
        EXPECT_EQ(isFinalPhase(r.phase), r.final);
        EXPECT_EQ(isUnfinishedPhase(r.phase), !r.final);
        EXPECT_EQ(recoveryFor(r.phase), r.final ? Recovery::Nothing : Recovery::RollBack);
        EXPECT_EQ(journalsRollingBackFirst(r.phase, Writer::Recover), r.rollingBackFirstByRecover);
        EXPECT_EQ(journalsRollingBackFirst(r.phase, Writer::PrepareBoot),
                  r.rollingBackFirstByPrepareBoot);
        // apply undoes its own failed step at once.
        EXPECT_FALSE(journalsRollingBackFirst(r.phase, Writer::Apply));
    }
    EXPECT_EQ(recoveryFor(std::nullopt), Recovery::RefuseUnknown);
}

// Words are compared exactly, as whole strings.
TEST(PhaseTable, OnlyTheExactWordNamesAPhase) {
    for (const char* word : {"", "Prepared", "prepared ", "prepare", "rolled_back\r", "exploded"})
        EXPECT_FALSE(phaseFromWord(word).has_value()) << word;
}

// The road of one update, as each command writes it.
TEST(PhaseTable, HoldsTheRoadOfAnUpdate) {
    EXPECT_TRUE(isTransition(std::nullopt, Phase::Prepared, Writer::Apply));
    EXPECT_TRUE(isTransition(Phase::StagedMovedToCurrent, Phase::AwaitingBootOk, Writer::Apply));
    EXPECT_TRUE(
        isTransition(Phase::AwaitingBootOk, Phase::BootAttemptActive, Writer::PrepareBoot));
    EXPECT_TRUE(isTransition(Phase::BootAttemptActive, Phase::Confirmed, Writer::Confirm));
    EXPECT_FALSE(isTransition(Phase::AwaitingBootOk, Phase::Confirmed, Writer::Confirm));
    EXPECT_FALSE(isTransition(Phase::AwaitingBootOk, Phase::RolledBack, Writer::Apply));
}

}  // namespace
}  // namespace tolvarine
