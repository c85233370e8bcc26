#pragma once
// Writing a Plan back as record text.

#include <optional>
#include <string>
#include <string_view>

#include "record/plan.h"

namespace tolvarine {

/// The record text of `plan` with `phase` as its phase line, every line ended by LF. The four boot
/// lines are written only for "boot_attempt_active"; the plan's own phase field is never written.
std::string serializePlan(const Plan& plan, std::string_view phase);

/// serializePlan's text, when the record reader gives it back as a journal exactly: `plan` with
/// `phase` (the boot fields only for "boot_attempt_active"). Nothing when some value would not come
/// back whole, such as an image path that holds a line break or a zero byte or ends in CR: a
/// journal must never hold what its own reader refuses.
std::optional<std::string> serializeJournal(const Plan& plan, std::string_view phase);

}  // namespace tolvarine
