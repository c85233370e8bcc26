#pragma once
// The journal: one record, the current transaction and its latest phase, directly under the root.

#include <string_view>

#include "platform/native.h"
#include "record/plan.h"

namespace tolvarine {

/// The journal's file name.
inline constexpr std::string_view JournalFileName = ".tolvarine-update.journal";

/// The root joined with JournalFileName.
Path journalPath(const Path& root);

/// Stores `plan` with `phase` as the journal, atomically. True when the journal now holds exactly
/// serializePlan(plan, phase).
bool writeJournal(const Path& root, const Plan& plan, std::string_view phase);

}  // namespace tolvarine
