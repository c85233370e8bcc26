/*
 * Pins down what the transition table says by asking the functions that read it. One test goes
 * through every phase, others follow an update's road forward, and the last covers which writes a
 * journal accepts. The expected answers are written out by hand, so an edit to the table that
 * shifts a command's behaviour fails here.
 */
#include "record/phase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    // One row for each phase. Recover journals "rolling_back" first from all that are not final,
    // itself included for RollingBack, so an interrupted rollback can be run again; prepare-boot
    // does so only from BootAttemptActive.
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
        // The two are found from different rows, final from moves to Prepared and unfinished from
        // recover's move to RollingBack, so nothing but the table keeps them opposites. A phase
        // with neither kind of row would fail here.
        EXPECT_EQ(isUnfinishedPhase(r.phase), !r.final);
        EXPECT_EQ(recoveryFor(r.phase), r.final ? Recovery::Nothing : Recovery::RollBack);
        EXPECT_EQ(journalsRollingBackFirst(r.phase, command::Recover), r.rollingBackFirstByRecover);
        EXPECT_EQ(journalsRollingBackFirst(r.phase, command::PrepareBoot),
                  r.rollingBackFirstByPrepareBoot);
        // apply undoes its own failed step at once.
        EXPECT_FALSE(journalsRollingBackFirst(r.phase, command::Apply));
    }
    // No phase means the journal's word named none, which is not the same as having nothing to do.
    EXPECT_EQ(recoveryFor(std::nullopt), Recovery::RefuseUnknown);
}

// Words are compared exactly, as whole strings.
TEST(PhaseTable, OnlyTheExactWordNamesAPhase) {
    // Near misses in case, length and trailing characters. The one ending in CR shows that a line
    // end must be gone before the lookup.
    for (const char* word : {"", "Prepared", "prepared ", "prepare", "rolled_back\r", "exploded"})
        EXPECT_FALSE(phaseFromWord(word).has_value()) << word;
}

// The road of one update, as each command writes it.
TEST(PhaseTable, HoldsTheRoadOfAnUpdate) {
    EXPECT_TRUE(isTransition(std::nullopt, Phase::Prepared, command::Apply));
    EXPECT_TRUE(isTransition(Phase::StagedMovedToCurrent, Phase::AwaitingBootOk, command::Apply));
    EXPECT_TRUE(
        isTransition(Phase::AwaitingBootOk, Phase::BootAttemptActive, command::PrepareBoot));
    EXPECT_TRUE(isTransition(Phase::BootAttemptActive, Phase::Confirmed, command::Confirm));
    // Confirm needs a boot attempt first.
    EXPECT_FALSE(isTransition(Phase::AwaitingBootOk, Phase::Confirmed, command::Confirm));
    // Once apply has reached AwaitingBootOk it has no rollback move left; from there the rollback
    // is recover's.
    EXPECT_FALSE(isTransition(Phase::AwaitingBootOk, Phase::RolledBack, command::Apply));
}

// apply's forward road, read from the table: no rollback's move is taken for a step forward.
TEST(PhaseTable, LeadsApplyForwardToAwaitingBootOk) {
    std::vector<Phase> road;
    // Starts with no journal and stops where apply has no forward move. The first three phases on
    // this road also have an apply row to RolledBack, which must not appear in it.
    for (auto p = forwardFrom(std::nullopt, command::Apply); p; p = forwardFrom(*p, command::Apply))
        road.push_back(*p);
    EXPECT_EQ(road, (std::vector<Phase>{Phase::Prepared, Phase::CurrentMovedToPrevious,
                                        Phase::StagedMovedToCurrent, Phase::AwaitingBootOk}));
    EXPECT_EQ(forwardFrom(Phase::AwaitingBootOk, command::PrepareBoot), Phase::BootAttemptActive);
    // Recover has two rows from RollingBack, to itself and to RolledBack, and both belong to a
    // rollback.
    EXPECT_EQ(forwardFrom(Phase::RollingBack, command::Recover), std::nullopt);
}

// A rollback whose "rolling_back" did not land still ends; nothing else leaves the table.
TEST(PhaseTable, AllowsOnlyTheTablesWritesAndTheEndOfARollback) {
    struct Case {
        std::optional<Phase> from;
        Phase to;
        Command by;
        bool allowed;
    };
    // The second and third rows are not in the table and pass only as the end of a rollback. Apply
    // and prepare-boot fail from AwaitingBootOk because neither may journal "rolling_back" there,
    // and recover fails from Confirmed for the same reason.
    const Case cases[] = {
        {Phase::RollingBack, Phase::RolledBack, command::Recover, true},
        {Phase::AwaitingBootOk, Phase::RolledBack, command::Recover, true},
        {Phase::BootAttemptActive, Phase::RolledBack, command::PrepareBoot, true},
        {Phase::Prepared, Phase::RolledBack, command::Apply, true},
        {Phase::AwaitingBootOk, Phase::RolledBack, command::Apply, false},
        {Phase::AwaitingBootOk, Phase::RolledBack, command::PrepareBoot, false},
        {Phase::Confirmed, Phase::RolledBack, command::Recover, false},
        {Phase::Confirmed, Phase::CurrentMovedToPrevious, command::Apply, false},
        {std::nullopt, Phase::Confirmed, command::Confirm, false},
    };
    for (const Case& c : cases) {
        // The trace names the command and the target phase but not the starting one, so two cases
        // can share a label.
        SCOPED_TRACE(std::string(c.by.word) + " to " + std::string(phaseWord(c.to)));
        EXPECT_EQ(mayJournal(c.from, c.to, c.by), c.allowed);
    }
}

}  // namespace
}  // namespace tolvarine
