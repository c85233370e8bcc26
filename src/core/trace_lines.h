#pragma once
// Every line the helper writes to the trace log, in one table. The log is read by the application
// and by support staff, and docs/integration.md lists these forms; a test holds the two together.
// The pieces come from outside (paths, executables, the system's messages): each is written with
// its control bytes escaped, so that no piece can end a line and start one of its own.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tolvarine {

/// The lines of the trace log, one value per form of TraceForms.
enum class TraceLine : std::uint8_t {
    RecoverNoJournal,
    RecoverParseFailed,
    RecoverPhase,
    RestoreCalled,
    RestoreItem,
    RestoreUnrecorded,
    ApplyJournaledPrepared,
    ApplyCurrentMoved,
    ApplyAwaitingBootOk,
    ApplyRestartRejected,
    ApplyStartFailed,
    ApplyRestartLaunched,
    PrepareBootPhase,
    PrepareBootChecks,
    PrepareBootReentrant,
    ConfirmParseFailed,
    ConfirmChecks,
    ConfirmCommitted,
    FileHeld,
    LockBusy,
    LockFailed,
    TemporaryJournalStuck,
    BackupsNotRemoved,
    SetJournalAside,
    PrepareBootInProgress,
    ApplyRestartAfterFailure,
    ReleaseSignatureRefused,
    ReleaseManifestRefused,
    ReleaseProductRefused,
    ReleaseDowngradeRefused,
    TrustStoreRefused,
    TrustChangeNotFinished,
    Count
};

/// Each line's form as the guide lists it: fixed text, and every inserted piece as its name in
/// angle brackets. The fixed text never holds '<'.
inline constexpr std::array<std::string_view, static_cast<std::size_t>(TraceLine::Count)>
    TraceForms{
        "recover: no journal, Ok",
        "recover: parse failed, CorruptJournal",
        "recover: phase=<phase>",
        "restore called reason=<reason>",
        "<item name> prevExists=<flag> copyErr=<system message>",
        "restore: rolled_back not recorded, step=<step>",
        "apply: journaled prepared, tx=<transactionId>",
        "apply: current moved to previous",
        "apply: awaiting_boot_ok journaled, launching restart",
        "apply: restart path rejected",
        "apply: CreateProcessW failed, err=<error number>",
        "apply: restart launched, newPid=<pid>",
        "prepareBoot: pid=<pid> phase=<phase>",
        "prepareBoot awaiting_boot_ok: identOk=<flag> image=<executable path> underOk=<flag> "
        "validCurrentOk=<flag>",
        "prepareBoot: phase already boot_attempt_active -> rolling back (re-entrant call?)",
        "confirm: parse failed",
        "confirm: phase=<phase> phaseOk=<flag> seqOk=<flag> deadlineOk=<flag> pidOk=<flag> "
        "idOk=<flag> createdOk=<flag> imageOk=<flag> validCurrentOk=<flag>",
        "confirm: OK, sequence committed",
        "file held by pid=<pid> image=<executable path>",
        "<command>: installation lock still held by another helper after 30 s, Busy",
        "<command>: installation lock cannot be opened, IoFailed",
        "<command>: temporary journal cannot be put in place, IoFailed",
        "<command>: backups not removed, path=<directory>",
        "set-journal-aside: <step>, <code name>",
        "prepareBoot: boot attempt of pid=<pid> still running -> left to it, "
        "BootAttemptInProgress",
        "apply: launching restart after failure",
        "apply: release signature refused, verdict=<verdict>",
        "apply: release manifest refused, member=<member> fault=<fault>",
        "apply: release product refused, product=<product>",
        "apply: release downgrade refused, member=<member> signed=<sequence> floor=<sequence>",
        "apply: trust store refused, fault=<fault> line=<line>",
        "<command>: trust change not finished, step=<step>",
    };

/// The form of `line`.
constexpr std::string_view traceForm(TraceLine line) {
    return TraceForms[static_cast<std::size_t>(line)];
}

/// How many pieces the form inserts.
constexpr std::size_t pieceCount(std::string_view form) {
    return static_cast<std::size_t>(std::ranges::count(form, '<'));
}

/// A flag as the log writes it: "1" or "0".
constexpr std::string_view flag(bool value) { return value ? "1" : "0"; }

/// The piece as a trace line holds it: each byte 0x00 to 0x1F and 0x7F as "\xHH" (two lower-case
/// hex digits), every other byte, '\' included, unchanged.
std::string tracePiece(std::string_view piece);

/// The form with each piece, in order, in place of its name, written as tracePiece writes it.
std::string fillTraceForm(std::string_view form, std::initializer_list<std::string_view> pieces);

/// The text of `line` with exactly as many pieces as its form inserts (numbers as decimal text,
/// flags through flag()).
template <TraceLine line, class... Pieces>
std::string traceText(const Pieces&... pieces) {
    static_assert(sizeof...(Pieces) == pieceCount(traceForm(line)),
                  "a trace line takes exactly the pieces its form names");
    return fillTraceForm(traceForm(line), {std::string_view(pieces)...});
}

}  // namespace tolvarine
