#pragma once
// Why the library refused a call: the argument or content file concerned and a fixed reason word,
// found with the helper's own checks, so that the application can tell its user what to fix.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/installation.h"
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

/// The refusal of a path that apply checks before it uses it (the plan file, the restart
/// executable), tried in apply's order with apply's functions: absolute, under the root, present,
/// reached through no link, a regular file. None when every check passes.
std::optional<Refusal> pathRefusal(const Installation& installation, const Path& path,
                                   std::string_view subject, std::string_view shownPath);

/// Why the staged file of an item that the helper's verification refused was refused: missing,
/// not a regular file, outside the root, through a link, one of the helper's own files, its size
/// or its digest.
Refusal stagedItemRefusal(const Installation& installation, const PlanItem& item);

/// Which field of a plan the record rules refuse, and why; none when no single field is at fault.
std::optional<Refusal> planFieldRefusal(std::uint64_t previous, std::uint64_t next,
                                        const std::vector<PlanItem>& items);

}  // namespace tolvarine::client
