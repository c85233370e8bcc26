#pragma once
// The ending of an installed update that was rolled back: told in its apply's last update record,
// since the application would otherwise hear only that apply succeeded.

#include "core/command.h"
#include "core/installation.h"
#include "record/journal.h"
#include "record/result_record.h"

namespace tolvarine {

/// After `command` acted on `before` under the installation lock: when it ran a rollback of that
/// transaction from "awaiting_boot_ok" or later (the journal now "rolling_back" or "rolled_back"),
/// or carried on one whose start is already in the record ("rolling_back"), the last update record
/// of that transaction's apply gets the rollback (`ending`'s command, code and step, and the
/// transaction's next sequence) and is unseen again. Nothing else is written, nor when the record
/// is missing, unreadable or another transaction's. A failed write is not reported: the record
/// never changes a command's answer.
void recordRollbackEnding(const Installation& installation, const Command& command,
                          const JournalReading& before, const ResultRecord& ending);

}  // namespace tolvarine
