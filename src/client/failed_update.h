#pragma once
// The failed update an application tells its user about at each start until it says it has: the
// last update record, read with no lock at every start, marked seen under the lock once.

#include <optional>

#include "client/refusal.h"
#include "core/installation.h"
#include "record/result_record.h"

namespace tolvarine::client {

/// How the last update ended, as the application is told it (endingOf), and whether it failed
/// (endedInFailure: the apply failed or its release was rolled back).
struct UpdateEnding {
    ResultRecord record;
    bool failed = false;

    /// Field by field.
    bool operator==(const UpdateEnding&) const = default;
};

/// The last update's ending while the application has not acknowledged it; none when there is no
/// record, it cannot be read, or it was acknowledged. Takes no lock and writes nothing.
std::optional<UpdateEnding> unseenEnding(const Installation& installation);

/// Marks the last update record seen under the installation lock, when its ending is still the
/// one `shown` (the same command, code, step, transaction and time): Done (also when it was seen
/// already);
/// StateRefused, nothing written, when it is another or none; Busy when the lock cannot be had
/// within LockWaitMs; IoFailed when the record cannot be written.
Answer acknowledgeUpdate(const Installation& installation, const ResultRecord& shown);

}  // namespace tolvarine::client
