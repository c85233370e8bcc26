#pragma once
// The failed update an application tells its user about at each start until it says it has: the
// last update record, read with no lock at every start, marked seen under the lock once.

#include <optional>

#include "client/refusal.h"
#include "core/installation.h"
#include "record/result_record.h"

namespace tolvarine::client {

/// The last apply's record when it failed and is not marked seen; none when there is no record,
/// it cannot be read, apply succeeded, or the application acknowledged it. Takes no lock and
/// writes nothing.
std::optional<ResultRecord> unseenFailedUpdate(const Installation& installation);

/// Marks the last update record seen under the installation lock, when it is still the update
/// `shown` (the same code, step, transaction and time): Done (also when it was seen already);
/// StateRefused, nothing written, when it is another or none; Busy when the lock cannot be had
/// within LockWaitMs; IoFailed when the record cannot be written.
Answer acknowledgeUpdate(const Installation& installation, const ResultRecord& shown);

}  // namespace tolvarine::client
