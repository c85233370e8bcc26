#pragma once
// The installation's state for support staff (tolvarine-status): read only, never written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/journal_state.h"
#include "client/trust_status.h"
#include "core/installation.h"
#include "record/last_update.h"
#include "record/plan.h"
#include "record/result_record.h"

namespace tolvarine::client {

/// Whether a helper may be at work on the root, each with the status tool's words for it.
#define TOLVARINE_HELPER_ACTIVITIES(X)                                                             \
    X(Idle, "no") X(AtWork, "yes, it holds the installation lock")                                 \
    X(Unknown, "unknown, the lock file cannot be opened")

/// Whether a helper is at work on the root, by one try at its lock that never waits.
enum class HelperActivity { TOLVARINE_HELPER_ACTIVITIES(TOLVARINE_ENUM_VALUE) };

/// What the status tool shows of one root.
struct StatusReport {
    /// A journal whose phase word the helper does not know counts as Corrupt, as the helper
    /// answers for it.
    JournalPresence journal = JournalPresence::Unknown;
    /// Why the helper refuses the journal; only for Corrupt.
    std::string corruptReason;
    /// The journal's record; meaningful only when `journal` is Readable.
    Plan plan;
    /// Seconds until the armed boot attempt's deadline (negative once it passed); only in phase
    /// "boot_attempt_active".
    std::optional<std::int64_t> deadlineLeft;
    /// The number in "release.sequence"; none when it is missing or holds no number.
    std::optional<std::uint64_t> releaseSequence;
    /// "release.sequence" exists but holds no number.
    bool releaseSequenceUnreadable = false;
    /// Every backup file under ".tolvarine-previous" (listBackupFiles); none when the tree
    /// cannot be listed.
    std::optional<std::vector<std::string>> backups;
    HelperActivity helper = HelperActivity::Unknown;
    /// The last command's result record.
    ResultReading result;
    /// The last apply's record and whether the application has seen it.
    LastUpdateReading lastUpdate;
    /// The last lines of the trace log, oldest first, line ends removed: those of its older file
    /// (once the log was rotated) before its own.
    std::vector<std::string> traceTail;
    /// The trust store: whether releases are signature-checked, and under which keys.
    TrustStatus trust;
};

/// Reads the report through the System's read operations and one lock try that lets go at
/// once (only when the lock file exists: it is never created here); `traceLines` bounds the tail.
StatusReport readStatus(const Installation& installation, std::size_t traceLines);

/// The state as an exit code of the helper's table: 12 a helper at work, 10 a journal the helper
/// refuses, 11 an armed boot attempt, 6 an unfinished transaction (an interrupted apply, a
/// rollback to finish) or a journal that cannot be queried, 0 otherwise (no journal,
/// "confirmed", "rolled_back", or "awaiting_boot_ok", which the next start arms).
int stateCode(const StatusReport& report);

/// The report for a person: one "key: value" line per fact, then the trace lines indented. Text
/// from the files is shown with every control byte, backslash and invalid UTF-8 byte escaped.
std::string formatText(const StatusReport& report);

/// The report as one JSON object and LF, each field of one type (see docs/integration.md).
std::string formatJson(const StatusReport& report);

}  // namespace tolvarine::client
