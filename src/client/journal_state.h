#pragma once
// The journal as an application or a support tool sees it: read in-process with the helper's own
// reader, never changed.

#include "base/word_list.h"
#include "core/installation.h"
#include "record/plan.h"

namespace tolvarine::client {

/// What may lie at the journal path, each with the status tool's word for it.
#define TOLVARINE_JOURNAL_PRESENCES(X)                                                             \
    X(None, "none") X(Readable, "readable") X(Corrupt, "corrupt") X(Unknown, "unknown")

/// What lies at the journal path.
enum class JournalPresence { TOLVARINE_JOURNAL_PRESENCES(TOLVARINE_ENUM_VALUE) };

/// Reads the root's journal as the helper does (a whole temporary journal counts when the journal
/// itself is missing). None when nothing is there; Corrupt when it cannot be read as a journal;
/// Unknown when the system cannot say whether it exists. `plan` is filled only for Readable.
JournalPresence readJournal(const Installation& installation, Plan& plan);

}  // namespace tolvarine::client
