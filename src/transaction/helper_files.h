#pragma once
// The helper's own files under the root, which a plan may never name as content.

#include "core/installation.h"
#include "record/plan.h"

namespace tolvarine {

/// True when `path` is one of the helper's own files under the root: the backup directory or
/// anything in it, the journal or its temporary file, the trace log, the lock file, or the result
/// record or its temporary file, or a rollback's copy (a name ending in RestoreCopySuffix). Both sides are compared in their weakly canonical form; a path
/// that cannot be resolved counts as the helper's.
bool isHelperFile(const Installation& installation, const Path& path);

/// The first item whose staged path is one of the helper's own files (or cannot be converted);
/// null when there is none. Such a file would be moved or rewritten by the helper itself while
/// it installs: a staged backup is replaced by the installed file it backs up and then moved into
/// another item's place, so the rollback no longer finds it.
const PlanItem* stagesHelperFile(const Installation& installation, const Plan& plan);

}  // namespace tolvarine
