#pragma once
// The journal's phases and the one table of the moves between them. What a phase means to each
// command (final, unfinished, what recovery does, whether a rollback journals "rolling_back"
// first) is read from the table, never decided by a list of its own.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvarine {

/// The journal's phases, in the order a transaction passes them.
enum class Phase : std::uint8_t {
    Prepared,
    CurrentMovedToPrevious,
    StagedMovedToCurrent,
    AwaitingBootOk,
    BootAttemptActive,
    Confirmed,
    RollingBack,
    RolledBack,
};

/// The journal's phase words, as the record holds them.
namespace phase {
inline constexpr std::string_view Prepared = "prepared";
inline constexpr std::string_view CurrentMovedToPrevious = "current_moved_to_previous";
inline constexpr std::string_view StagedMovedToCurrent = "staged_moved_to_current";
inline constexpr std::string_view AwaitingBootOk = "awaiting_boot_ok";
inline constexpr std::string_view BootAttemptActive = "boot_attempt_active";
inline constexpr std::string_view Confirmed = "confirmed";
inline constexpr std::string_view RollingBack = "rolling_back";
inline constexpr std::string_view RolledBack = "rolled_back";
}  // namespace phase

/// The phase's word ("prepared", ...).
std::string_view phaseWord(Phase phase);

/// The phase a word names, compared exactly; nothing for any other text.
std::optional<Phase> phaseFromWord(std::string_view word);

/// Who writes a phase into the journal.
enum class Writer : std::uint8_t { Apply, PrepareBoot, Confirm, Recover };

/// One move of the journal: from a phase (none: no journal, or one a new transaction replaces)
/// to the next, and the command that writes it. A write that fails leaves the journal at `from`.
struct Transition {
    std::optional<Phase> from;
    Phase to;
    Writer by;
};

/// Every move the journal makes. A rollback's "rolled_back" is written by the command that runs
/// it: apply after a failed step rolls back at once, from the phase it journaled last; recover
/// and a re-entrant prepare-boot journal "rolling_back" first.
inline constexpr std::array<Transition, 20> Transitions{{
    {std::nullopt, Phase::Prepared, Writer::Apply},
    {Phase::Confirmed, Phase::Prepared, Writer::Apply},
    {Phase::RolledBack, Phase::Prepared, Writer::Apply},
    {Phase::Prepared, Phase::CurrentMovedToPrevious, Writer::Apply},
    {Phase::CurrentMovedToPrevious, Phase::StagedMovedToCurrent, Writer::Apply},
    {Phase::StagedMovedToCurrent, Phase::AwaitingBootOk, Writer::Apply},
    {Phase::AwaitingBootOk, Phase::BootAttemptActive, Writer::PrepareBoot},
    {Phase::BootAttemptActive, Phase::Confirmed, Writer::Confirm},
    {Phase::BootAttemptActive, Phase::RollingBack, Writer::PrepareBoot},
    {Phase::Prepared, Phase::RollingBack, Writer::Recover},
    {Phase::CurrentMovedToPrevious, Phase::RollingBack, Writer::Recover},
    {Phase::StagedMovedToCurrent, Phase::RollingBack, Writer::Recover},
    {Phase::AwaitingBootOk, Phase::RollingBack, Writer::Recover},
    {Phase::BootAttemptActive, Phase::RollingBack, Writer::Recover},
    {Phase::RollingBack, Phase::RollingBack, Writer::Recover},
    {Phase::Prepared, Phase::RolledBack, Writer::Apply},
    {Phase::CurrentMovedToPrevious, Phase::RolledBack, Writer::Apply},
    {Phase::StagedMovedToCurrent, Phase::RolledBack, Writer::Apply},
    {Phase::RollingBack, Phase::RolledBack, Writer::Recover},
    {Phase::RollingBack, Phase::RolledBack, Writer::PrepareBoot},
}};

/// True when the table has the move.
bool isTransition(std::optional<Phase> from, Phase to, Writer by);

/// Unfinished: recovery rolls it back (the table moves it to "rolling_back" by recover).
bool isUnfinishedPhase(Phase phase);

/// Final: nothing moves on from it but a new transaction ("confirmed", "rolled_back").
bool isFinalPhase(Phase phase);

/// What recover does with a journal in a phase, or with one whose word names none.
enum class Recovery : std::uint8_t { Nothing, RollBack, RefuseUnknown };
Recovery recoveryFor(std::optional<Phase> phase);

/// True when a rollback that `by` runs from `from` journals "rolling_back" before it restores.
bool journalsRollingBackFirst(Phase from, Writer by);

}  // namespace tolvarine
