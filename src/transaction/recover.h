#pragma once
// Recovery: finishing the rollback of any transaction left unfinished.

#include "core/exit_code.h"
#include "platform/native.h"

namespace tolvarine {

/// Reads the journal and rolls back an unfinished transaction. Ok when there is no journal, the
/// transaction is finished, or a rollback was run; CorruptJournal when the journal cannot be read
/// or names an unknown phase (it is then left untouched).
ExitCode recover(const Path& root);

}  // namespace tolvarine
