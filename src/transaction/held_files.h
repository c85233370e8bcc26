#pragma once
// Naming the process that holds a file when a step on it has failed: on Windows a scanner, an
// indexer or a sync client that keeps a file open is the usual cause.

#include <vector>

#include "core/installation.h"
#include "record/plan.h"

namespace tolvarine {

/// Appends "file held by pid=<pid> image=<image path>" to the trace log when the system names a
/// process that holds one of `paths` open; nothing when it names none.
void traceHolder(const Installation& installation, const std::vector<Path>& paths);

/// The same over every file that an update of `plan` moves or writes: each item's installed,
/// staged and backup path, the journal and its temporary file.
void traceTransactionHolder(const Installation& installation, const Plan& plan);

}  // namespace tolvarine
