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

/// The refusal of a path that apply checks before it uses it (the plan file, the restart
/// executable), tried in apply's order with apply's functions: absolute, under the root, present,
/// reached through no link, a regular file. None when every check passes.
std::optional<Refusal> pathRefusal(const Installation& installation, const Path& path,
                                   std::string_view subject, std::string_view shownPath);

/// The refusal of a path to store a plan at ("plan_path"): absolute and under the root, where
/// apply accepts it, and never the journal, its temporary file, the trace log or a backup (none
/// of the helper's own files). None when every check passes.
std::optional<Refusal> storeRefusal(const Installation& installation, const Path& planPath,
                                    std::string_view shownPath);

/// Why the helper's verification refused the staged file of `item` at step `verdict` (an item
/// step or StagedHelperFile): the step's reason word, with what the step does not tell, such as
/// the file's actual size, a link on the way rather than a place outside the root, or a staged
/// path this system cannot name ("unsafe-path").
Refusal stagedItemRefusal(const Installation& installation, const PlanItem& item, Step verdict);

/// Which field of a plan the record rules refuse, and why; none when no single field is at fault.
std::optional<Refusal> planFieldRefusal(std::uint64_t previous, std::uint64_t next,
                                        const std::vector<PlanItem>& items);

}  // namespace tolvarine::client
