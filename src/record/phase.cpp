#include "record/phase.h"

#include <algorithm>
#include <utility>

namespace tolvarine {
namespace {

constexpr std::array<std::pair<Phase, std::string_view>, 8> Words{{
    {Phase::Prepared, phase::Prepared},
    {Phase::CurrentMovedToPrevious, phase::CurrentMovedToPrevious},
    {Phase::StagedMovedToCurrent, phase::StagedMovedToCurrent},
    {Phase::AwaitingBootOk, phase::AwaitingBootOk},
    {Phase::BootAttemptActive, phase::BootAttemptActive},
    {Phase::Confirmed, phase::Confirmed},
    {Phase::RollingBack, phase::RollingBack},
    {Phase::RolledBack, phase::RolledBack},
}};

}  // namespace

std::string_view phaseWord(Phase phase) {
    for (const auto& [value, word] : Words)
        if (value == phase) return word;
    return {};
}

std::optional<Phase> phaseFromWord(std::string_view word) {
    for (const auto& [value, text] : Words)
        if (text == word) return value;
    return std::nullopt;
}

bool isTransition(std::optional<Phase> from, Phase to, Writer by) {
    return std::any_of(Transitions.begin(), Transitions.end(), [&](const Transition& t) {
        return t.from == from && t.to == to && t.by == by;
    });
}

bool isUnfinishedPhase(Phase phase) {
    return isTransition(phase, Phase::RollingBack, Writer::Recover);
}

bool isFinalPhase(Phase phase) {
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

bool journalsRollingBackFirst(Phase from, Writer by) {
    return isTransition(from, Phase::RollingBack, by);
}

}  // namespace tolvarine
