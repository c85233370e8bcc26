/*
 * Answers questions about journal phases by searching the Transitions table. Most answers reduce
 * to isTransition, so adding or removing a row changes them together. The functions hold no state.
 */
#include "record/phase.h"

#include <algorithm>

namespace tolvarine {

bool isTransition(std::optional<Phase> from, Phase to, const Command& by) {
    return std::any_of(Transitions.begin(), Transitions.end(), [&](const Transition& t) {
        return t.from == from && t.to == to && t.by == by;
    });
}

bool isUnfinishedPhase(Phase phase) {
    return isTransition(phase, Phase::RollingBack, command::Recover);
}

bool isFinalPhase(Phase phase) {
    // Stays false for a phase with no outgoing row, which is therefore not final. Confirmed leads
    // only to Prepared, so it is.
    bool leaves = false;
    for (const Transition& t : Transitions) {
        if (t.from != phase) continue;
        if (t.to != Phase::Prepared) return false;
        leaves = true;
    }
    return leaves;
}

Recovery recoveryFor(std::optional<Phase> phase) {
    if (!phase) return Recovery::RefuseUnknown;
    return isUnfinishedPhase(*phase) ? Recovery::RollBack : Recovery::Nothing;
}

bool journalsRollingBackFirst(Phase from, const Command& by) {
    return isTransition(from, Phase::RollingBack, by);
}

bool mayJournal(std::optional<Phase> from, Phase to, const Command& by) {
    if (isTransition(from, to, by)) return true;
    // Lets recover write RolledBack straight over BootAttemptActive, though the table has no such
    // row: both halves, through RollingBack, are recover's.
    return to == Phase::RolledBack && from && journalsRollingBackFirst(*from, by) &&
           isTransition(Phase::RollingBack, Phase::RolledBack, by);
}

std::optional<Phase> forwardFrom(std::optional<Phase> from, const Command& by) {
    for (const Transition& t : Transitions) {
        if (t.from == from && t.by == by && t.to != Phase::RollingBack &&
            t.to != Phase::RolledBack)
            return t.to;
    }
    return std::nullopt;
}

}  // namespace tolvarine
