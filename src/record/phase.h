#pragma once
// The journal's phases and the one table of the moves between them. What a phase means to each
// command (final, unfinished, what recovery does, whether a rollback journals "rolling_back"
// first) is read from the table, never decided by a list of its own.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/word_list.h"
#include "core/command.h"

namespace tolvarine {

/// The journal's phases, in the order a transaction passes them, and their words as the record
/// holds them.
#define TOLVARINE_PHASES(X)                                                                        \
    X(Prepared, "prepared")                                                                        \
    X(CurrentMovedToPrevious, "current_moved_to_previous")                                         \
    X(StagedMovedToCurrent, "staged_moved_to_current")                                             \
    X(AwaitingBootOk, "awaiting_boot_ok")                                                          \
    X(BootAttemptActive, "boot_attempt_active")                                                    \
    X(Confirmed, "confirmed")                                                                      \
    X(RollingBack, "rolling_back")                                                                 \
    X(RolledBack, "rolled_back")

/// A phase of the journal.
enum class Phase : std::uint8_t { TOLVARINE_PHASES(TOLVARINE_ENUM_VALUE) };

/// Each phase's word, indexed by the phase.
inline constexpr auto PhaseWords = TOLVARINE_WORD_ARRAY(TOLVARINE_PHASES);

/// The phase words by name (phase::Prepared is "prepared").
namespace phase {
TOLVARINE_PHASES(TOLVARINE_WORD_CONSTANT)
}  // namespace phase

/// The phase's word ("prepared", ...).
constexpr std::string_view phaseWord(Phase phase) { return wordOf(PhaseWords, phase); }

/// The phase a word names, compared exactly; nothing for any other text.
constexpr std::optional<Phase> phaseFromWord(std::string_view word) {
    return valueOfWord<Phase>(PhaseWords, word);
}

/// One move of the journal: from a phase (none: no journal, or one a new transaction replaces)
/// to the next, and the command that writes it. A write that fails leaves the journal at `from`.
struct Transition {
    std::optional<Phase> from;
    Phase to;
    Command by;
};

/// Every move the journal makes. A rollback's "rolled_back" is written by the command that runs
/// it: apply after a failed step rolls back at once, from the phase it journaled last; recover
/// and a re-entrant prepare-boot journal "rolling_back" first.
inline constexpr std::array<Transition, 20> Transitions{{
    {std::nullopt, Phase::Prepared, command::Apply},
    {Phase::Confirmed, Phase::Prepared, command::Apply},
    {Phase::RolledBack, Phase::Prepared, command::Apply},
    {Phase::Prepared, Phase::CurrentMovedToPrevious, command::Apply},
    {Phase::CurrentMovedToPrevious, Phase::StagedMovedToCurrent, command::Apply},
    {Phase::StagedMovedToCurrent, Phase::AwaitingBootOk, command::Apply},
    {Phase::AwaitingBootOk, Phase::BootAttemptActive, command::PrepareBoot},
    {Phase::BootAttemptActive, Phase::Confirmed, command::Confirm},
    {Phase::BootAttemptActive, Phase::RollingBack, command::PrepareBoot},
    {Phase::Prepared, Phase::RollingBack, command::Recover},
    {Phase::CurrentMovedToPrevious, Phase::RollingBack, command::Recover},
    {Phase::StagedMovedToCurrent, Phase::RollingBack, command::Recover},
    {Phase::AwaitingBootOk, Phase::RollingBack, command::Recover},
    {Phase::BootAttemptActive, Phase::RollingBack, command::Recover},
    {Phase::RollingBack, Phase::RollingBack, command::Recover},
    {Phase::Prepared, Phase::RolledBack, command::Apply},
    {Phase::CurrentMovedToPrevious, Phase::RolledBack, command::Apply},
    {Phase::StagedMovedToCurrent, Phase::RolledBack, command::Apply},
    {Phase::RollingBack, Phase::RolledBack, command::Recover},
    {Phase::RollingBack, Phase::RolledBack, command::PrepareBoot},
}};

/// True when the table has the move.
bool isTransition(std::optional<Phase> from, Phase to, const Command& by);

/// True when `by` may journal `to` over a journal at `from`: a move of the table, or the end of a
/// rollback whose "rolling_back" did not land, from the phase the journal still holds.
bool mayJournal(std::optional<Phase> from, Phase to, const Command& by);

/// The next phase on the road `by` takes forward from `from` (none: a new transaction): the move
/// of the table that is no rollback's. Nothing where `by` has no such move.
std::optional<Phase> forwardFrom(std::optional<Phase> from, const Command& by);

/// Unfinished: recovery rolls it back (the table moves it to "rolling_back" by recover).
bool isUnfinishedPhase(Phase phase);

/// Final: nothing moves on from it but a new transaction ("confirmed", "rolled_back").
bool isFinalPhase(Phase phase);

/// What recover does with a journal in a phase, or with one whose word names none.
enum class Recovery : std::uint8_t { Nothing, RollBack, RefuseUnknown };
Recovery recoveryFor(std::optional<Phase> phase);

/// True when a rollback that `by` runs from `from` journals "rolling_back" before it restores.
bool journalsRollingBackFirst(Phase from, const Command& by);

}  // namespace tolvarine
