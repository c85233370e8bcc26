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

#include "base/word_list.h"

namespace tolvarine {

/// The lines of the trace log, each with its form as the guide lists it: fixed text, and every
/// inserted piece as its name in angle brackets. The fixed text never holds '<'.
#define TOLVARINE_TRACE_LINES(X)                                                                   \
    X(RecoverNoJournal, "recover: no journal, Ok")                                                 \
    X(RecoverParseFailed, "recover: parse failed, CorruptJournal")                                 \
    X(RecoverPhase, "recover: phase=<phase>")                                                      \
    X(RestoreCalled, "restore called reason=<reason>")                                             \
    X(RestoreItem, "<item name> prevExists=<flag> copyErr=<system message>")                       \
    X(RestoreUnrecorded, "restore: rolled_back not recorded, step=<step>")                         \
    X(ApplyJournaledPrepared, "apply: journaled prepared, tx=<transactionId>")                     \
    X(ApplyCurrentMoved, "apply: current moved to previous")                                       \
    X(ApplyAwaitingBootOk, "apply: awaiting_boot_ok journaled, launching restart")                 \
    X(ApplyRestartRejected, "apply: restart path rejected")                                        \
    X(ApplyStartFailed, "apply: CreateProcessW failed, err=<error number>")                        \
    X(ApplyRestartLaunched, "apply: restart launched, newPid=<pid>")                               \
    X(PrepareBootPhase, "prepareBoot: pid=<pid> phase=<phase>")                                    \
    X(PrepareBootChecks,                                                                           \
      "prepareBoot awaiting_boot_ok: identOk=<flag> image=<executable path> underOk=<flag> "       \
      "validCurrentOk=<flag>")                                                                     \
    X(PrepareBootReentrant,                                                                        \
      "prepareBoot: phase already boot_attempt_active -> rolling back (re-entrant call?)")         \
    X(ConfirmParseFailed, "confirm: parse failed")                                                 \
    X(ConfirmChecks,                                                                               \
      "confirm: phase=<phase> phaseOk=<flag> seqOk=<flag> deadlineOk=<flag> pidOk=<flag> "         \
      "idOk=<flag> createdOk=<flag> imageOk=<flag> validCurrentOk=<flag>")                         \
    X(ConfirmCommitted, "confirm: OK, sequence committed")                                         \
    X(FileHeld, "file held by pid=<pid> image=<executable path>")                                  \
    X(LockBusy, "<command>: installation lock still held by another helper after 30 s, Busy")      \
    X(LockFailed, "<command>: installation lock cannot be opened, IoFailed")                       \
    X(TemporaryJournalStuck, "<command>: temporary journal cannot be put in place, IoFailed")      \
    X(BackupsNotRemoved, "<command>: backups not removed, path=<directory>")                       \
    X(SetJournalAside, "set-journal-aside: <step>, <code name>")                                   \
    X(PrepareBootInProgress,                                                                       \
      "prepareBoot: boot attempt of pid=<pid> still running -> left to it, "                       \
      "BootAttemptInProgress")                                                                     \
    X(ApplyRestartAfterFailure, "apply: launching restart after failure")                          \
    X(ReleaseSignatureRefused, "apply: release signature refused, verdict=<verdict>")              \
    X(ReleaseManifestRefused, "apply: release manifest refused, member=<member> fault=<fault>")    \
    X(ReleaseProductRefused, "apply: release product refused, product=<product>")                  \
    X(ReleaseDowngradeRefused,                                                                     \
      "apply: release downgrade refused, member=<member> signed=<sequence> floor=<sequence>")      \
    X(TrustStoreRefused, "apply: trust store refused, fault=<fault> line=<line>")                  \
    X(TrustChangeNotFinished, "<command>: trust change not finished, step=<step>")

/// The lines of the trace log, one value per form of TraceForms.
enum class TraceLine : std::uint8_t { TOLVARINE_TRACE_LINES(TOLVARINE_ENUM_VALUE) };

/// Each line's form, indexed by the line.
inline constexpr auto TraceForms = TOLVARINE_WORD_ARRAY(TOLVARINE_TRACE_LINES);

/// The form of `line`.
constexpr std::string_view traceForm(TraceLine line) {
    return wordOf(TraceForms, line);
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
