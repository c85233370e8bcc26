#pragma once
// The last update record: how the last apply ended, kept whatever other commands run after it,
// until the next apply replaces it, so that the application's next start can say why an update
// failed. The application marks it seen once it has told its user.

#include <string>
#include <string_view>

#include "core/command.h"
#include "core/installation.h"
#include "core/outcome.h"
#include "record/result_record.h"

namespace tolvarine {

/// The last apply's record (command "apply") and whether the application has acknowledged it.
struct LastUpdate {
    ResultRecord record;
    bool seen = false;

    /// Field by field.
    bool operator==(const LastUpdate&) const = default;
};

/// The record's bytes: resultRecordText of `update.record`, then "seen=0" or "seen=1".
std::string lastUpdateText(const LastUpdate& update);

/// lastUpdateText's rules over bytes in memory: a whole result record of command "apply" and
/// exactly one "seen" line of 0 or 1. False when they are no last update record.
bool parseLastUpdate(std::string_view bytes, LastUpdate& update);

/// Replaces the installation's last update record (lastUpdatePath) atomically; a caller holds
/// the installation lock. A failure answers the error of the write's step that failed.
Result<void> writeLastUpdate(const Installation& installation, const LastUpdate& update);

/// What the root's last update record held; reading changes nothing and takes no lock.
struct LastUpdateReading {
    ResultReading::Kind kind = ResultReading::Kind::Missing;
    LastUpdate update;
};

/// Reads the root's last update record.
LastUpdateReading readLastUpdate(const Installation& installation);

}  // namespace tolvarine
