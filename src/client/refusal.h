#pragma once
// Why the library refused a call: the argument or content file concerned and a fixed reason word,
// found with the helper's own checks, so that the application can tell its user what to fix.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/installation.h"
#include "core/outcome.h"
#include "record/plan.h"

namespace tolvarine::client {

/// One refusal. Every field is empty after a call that was not refused.
struct Refusal {
    /// The argument as the C header names it ("plan_path", "items[2].sha256") or a content file's
    /// name ("media.pak").
    std::string subject;
    /// A fixed lower kebab-case word: see docs/integration.md for the list.
    std::string reason;
    /// The subject and reason as one sentence for a person, UTF-8.
    std::string message;
};

/// The refusal of a path apply checks before use (the plan file, the restart executable), by
/// apply's functions: absolute, present, under the root, through no link, a regular file.
std::optional<Refusal> pathRefusal(const Installation& installation, const Path& path,
                                   std::string_view subject, std::string_view shownPath);

/// The refusal of a place to store a plan ("plan_path"): absolute and under the root, where apply
/// accepts it, and none of the helper's own files (a journal, the trace log, a backup...).
std::optional<Refusal> storeRefusal(const Installation& installation, const Path& planPath,
                                    std::string_view shownPath);

/// Why the helper's verification refused `item`'s staged file at step `verdict` (an item step or
/// StagedHelperFile), adding what the step does not tell: the file's size, a link rather than a
/// place outside the root, a staged path this system cannot name ("unsafe-path").
Refusal stagedItemRefusal(const Installation& installation, const PlanItem& item, Step verdict);

/// Which field of a plan the record rules refuse, and why; none when no single field is at fault.
std::optional<Refusal> planFieldRefusal(std::uint64_t previous, std::uint64_t next,
                                        const std::vector<PlanItem>& items);

}  // namespace tolvarine::client
