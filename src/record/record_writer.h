#pragma once
// Writing a Plan back as record text.

#include <optional>
#include <string>

#include "record/plan.h"

namespace tolvarine {

/// The record text of `plan`, every line ended by LF, its phase line last with phaseText(plan); a
/// plan without phase text is written without one, as a plan file. The four boot lines are written
/// only for "boot_attempt_active".
std::string serializePlan(const Plan& plan);

/// serializePlan's text, when the record reader gives it back as a journal exactly: `plan` with
/// its phase (the boot fields only for "boot_attempt_active"). Nothing when some value would not
/// come back whole, such as an image path that holds a line break or a zero byte or ends in CR, or
/// when the plan has no phase: a journal must never hold what its own reader refuses.
std::optional<std::string> serializeJournal(const Plan& plan);

}  // namespace tolvarine
