#pragma once
// Support's way out of a journal the helper refuses, losing nothing.

#include <string>

#include "client/refusal.h"
#include "core/command.h"
#include "core/installation.h"

namespace tolvarine::client {

/// The command word the repair records in the result record and the trace log.
inline constexpr Command SetJournalAsideCommand{"set-journal-aside", "set-journal-aside"};

/// Under the installation lock: when the helper refuses the journal (it does not parse, or its
/// phase is no phase word) and no backup file exists under ".tolvarine-previous", renames it to
/// ".tolvarine-update.journal.corrupt-<UTC time>" (a journal's temporary file beside it goes the
/// same way, ".tmp.corrupt-<time>", so that the next command cannot act on a stale one) and puts
/// the new name, relative to the root, in `movedTo`. Answers Ok; otherwise nothing is changed:
/// CorruptJournal with the backups listed in the refusal, StateRefused when the helper does not
/// refuse the journal, Busy or IoFailed when the lock cannot be had, IoFailed when the backups
/// cannot be listed or a rename fails. Writes a trace line and the result record once it holds
/// the lock.
Answer setJournalAside(const Installation& installation, std::string& movedTo);

}  // namespace tolvarine::client
