#pragma once
// Backups that outlived their transaction: a confirm or rollback cut short before its removal,
// or a removal that failed. The helper removes them itself, under the installation lock.

#include "core/command.h"
#include "core/installation.h"
#include "record/journal.h"

namespace tolvarine {

/// True when the journal names a finished transaction ("confirmed" or "rolled_back") and one of
/// its items' backup files is still there: work that writes, though the journal needs none. A
/// backup whose query fails counts as not there.
bool leavesBackups(const Installation& installation, const JournalReading& journal);

/// Removes root / ".tolvarine-previous" / the plan's transactionId with everything in it: done once
/// it is gone (or was never there). Only a directory inside the root reached through no link is
/// removed, following no link inside it; otherwise (failed with 0), or when the removal fails
/// (with its error), one trace line in the name of `command` names it for the next command.
Result<void> removeTransactionBackups(const Installation& installation, const Plan& plan,
                                      const Command& command);

/// The same for root / ".tolvarine-previous" and every backup directory in it, empty ones
/// included: for apply, once no transaction is unfinished.
Result<void> removeAllBackups(const Installation& installation, const Command& command);

/// Traces that the transaction's backups stay for the next command, in removeTransactionBackups'
/// words: "<command>: backups not removed, path=.tolvarine-previous/<transactionId>".
void traceBackupsNotRemoved(const Installation& installation, const Plan& plan,
                            const Command& command);

}  // namespace tolvarine
