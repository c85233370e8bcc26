#pragma once
// The installation's state for support staff (tolvarine-status): read only, never written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/journal_state.h"
#include "platform/native.h"
#include "record/plan.h"

namespace tolvarine::client {

/// What the status tool shows of one root.
struct StatusReport {
    JournalPresence journal = JournalPresence::Unknown;
    /// The journal's record; meaningful only when `journal` is Readable.
    Plan plan;
    /// Seconds until the armed boot attempt's deadline (negative once it passed); only in phase
    /// "boot_attempt_active".
    std::optional<std::int64_t> deadlineLeft;
    /// The bytes of "release.sequence"; none when it cannot be read.
    std::optional<std::string> releaseSequence;
    /// The items whose backup exists in the journal's transaction's backup directory.
    std::vector<std::string> backups;
    /// The last lines of the trace log, oldest first, line ends removed.
    std::vector<std::string> traceTail;
};

/// Reads the report through the System's read operations only; `traceLines` bounds the tail.
StatusReport readStatus(const Path& root, std::size_t traceLines);

/// The report for a person: one "key: value" line per fact, then the trace lines indented.
std::string formatText(const StatusReport& report);

/// The report as one JSON object and LF: "journal" ("none", "readable", "corrupt" or "unknown"),
/// "phase", "transactionId", "previousSequence", "nextSequence", "deadlineLeft" (null when none),
/// "releaseSequence" (null when none), "backups" (item names) and "trace" (lines).
std::string formatJson(const StatusReport& report);

/// How many trace lines the status tool shows.
inline constexpr std::size_t TraceTailLines = 20;

/// The status tool's words after word 0: "--root DIR" and optionally "--json", in any order, or
/// "--version" alone (versionReport of the helper beside the program). 0 with the report in
/// `out`; 2 with a usage line in `out` for any other words.
int statusCommand(const std::vector<NativeString>& words, std::string& out);

}  // namespace tolvarine::client
