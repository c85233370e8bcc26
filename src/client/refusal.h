#pragma once
// Why the library refused a call: the argument or content file concerned and a fixed reason word,
// turned into words from the reason the helper's own rule gave, so that the application can tell
// its user what to fix.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/codes.h"
#include "core/installation.h"
#include "record/plan.h"
#include "record/record_reader.h"
#include "release/release_trust.h"
#include "release/trust_sources.h"
#include "safety/verification.h"
#include "transaction/plan_check.h"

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

/// What a library call answered: a code of codes.h or the helper's exit code, and why.
struct Answer {
    int code = Done;
    /// Empty unless the call was refused or failed.
    Refusal refusal;
};

/// `subject`'s refusal for `reason`: the message is "subject: " and `why`.
Refusal refusal(std::string_view subject, std::string_view reason, const std::string& why);

/// The refusal of a path given to apply (the plan file, the restart executable) for the rule it
/// breaks; none for PathFault::None. `shownPath` is the path as the caller gave it.
std::optional<Refusal> pathRefusal(PathFault fault, std::string_view subject,
                                   std::string_view shownPath);

/// The refusal of a place to store a plan ("plan_path"): absolute and under the root, where apply
/// accepts it, and none of the helper's own files (a journal, the trace log, a backup...).
std::optional<Refusal> storeRefusal(const Installation& installation, const Path& planPath,
                                    std::string_view shownPath);

/// The refusal of `item` for what its verification found (a verdict that is not ok), with the
/// system's message for `verdict.error` from `system`.
Refusal stagedItemRefusal(System& system, const PlanItem& item, const ItemVerdict& verdict);

/// The refusal of the plan field that `fault` names (not ok); `previous` and `next` are the
/// sequences the plan was given.
Refusal planFieldRefusal(const FieldFault& fault, std::uint64_t previous, std::uint64_t next);

/// The refusal of a signed release for what checkSignedRelease found (a verdict not accepted), in
/// release_verdict.h's words: the reason the helper's step word ("release-signature",
/// "release-manifest", "release-product", "release-downgrade"), the subject the manifest member at
/// fault ("files.media.pak.sha256", "previous_sequence" for the plan's) or else the signed file.
/// `product` is the installation's.
Refusal signedReleaseRefusal(const ReleaseVerdict& verdict, std::string_view product);

/// The refusal of every release while the installation's trust cannot be loaded (a loading of
/// kind Refused): subject ".tolvarine-trust", reason "trust-store".
Refusal trustRefusal(const TrustLoading& loading);

}  // namespace tolvarine::client
