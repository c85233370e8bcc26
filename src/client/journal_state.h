#pragma once
// The journal as an application or a support tool sees it: read in-process with the helper's own
// reader, never changed.

#include "core/installation.h"
#include "record/plan.h"

namespace tolvarine::client {

/// What lies at the journal path.
enum class JournalPresence { None, Readable, Corrupt, Unknown };

/// Reads the root's journal as the helper does (a whole temporary journal counts when the journal
/// itself is missing). None when nothing is there; Corrupt when it cannot be read as a journal;
/// Unknown when the system cannot say whether it exists. `plan` is filled only for Readable.
JournalPresence readJournal(const Installation& installation, Plan& plan);

}  // namespace tolvarine::client
