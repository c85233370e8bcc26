#pragma once
// Writing a Plan back as record text.

#include <string>
#include <string_view>

#include "record/plan.h"

namespace tolvarine {

/// The record text of `plan` with `phase` as its phase line, every line ended by LF. The four boot
/// lines are written only for "boot_attempt_active"; the plan's own phase field is never written.
std::string serializePlan(const Plan& plan, std::string_view phase);

}  // namespace tolvarine
