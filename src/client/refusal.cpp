/*
 * Turns the faults found by the helper's rules into a subject, a fixed reason word and a sentence.
 * Path and item faults take their words from tables generated out of the fault lists, while plan
 * field faults are worded in a switch and release faults by the release helpers. Everything ends
 * in refusal(), which alone puts the message together, so the subject always leads it. Only
 * storeRefusal runs checks of its own; the other functions word a verdict that the caller already
 * has.
 */
#include "client/refusal.h"

#include <array>

#include "platform/path_text.h"
#include "platform/system.h"
#include "safety/confinement.h"
#include "transaction/helper_files.h"

namespace tolvarine::client {
namespace {

// Counts from 0, as the C header does: item 2 and "sha256" give "items[2].sha256".
std::string itemField(std::size_t i, std::string_view field) {
    return "items[" + std::to_string(i) + "]." + std::string(field);
}

// A reason word and the rest of its sentence.
struct Words {
    std::string_view reason, why;
};

// The words of each path fault and of each item fault, indexed by the fault (None has none).
#define TOLVARINE_FAULT_WORDS(name, reason, why, ...) Words{reason, why},
// Generated from the same lists as the faults, so a new fault brings its words along. None has no
// entry and must not be looked up, which is why pathRefusal returns before it reaches the table.
constexpr std::array PathWords{TOLVARINE_PATH_FAULTS(TOLVARINE_FAULT_WORDS)};
constexpr std::array ItemWords{TOLVARINE_ITEM_FAULTS(TOLVARINE_FAULT_WORDS)};
#undef TOLVARINE_FAULT_WORDS

// `subject`'s refusal for the words: the path as shown, then the rest of their sentence.
Refusal shownRefusal(const Words& words, std::string_view subject, std::string_view shownPath) {
    return refusal(subject, words.reason, std::string(shownPath) + " " + std::string(words.why));
}

std::string itemWhy(System& system, const PlanItem& item, const ItemVerdict& verdict) {
    const std::string why(wordOf(ItemWords, verdict.fault).why);
    // The table's sentence is left open for the numbers: a file of 10 bytes planned as 12 ends in
    // "10 bytes, the plan says 12".
    if (verdict.fault == ItemFault::Size)
        return why + std::to_string(verdict.size) + " bytes, the plan says " +
               std::to_string(item.size);
    // The system's message is added only when there is an error with a code other than 0; without
    // one the table's sentence stands alone.
    if (verdict.fault == ItemFault::Unreadable && verdict.error && verdict.error->code != 0)
        return why + " (" + displayedPath(verdict.file) + ": " + system.errorText(*verdict.error) +
               ")";
    return why;
}

}  // namespace

Refusal refusal(std::string_view subject, std::string_view reason, const std::string& why) {
    return {std::string(subject), std::string(reason), std::string(subject) + ": " + why};
}

std::optional<Refusal> pathRefusal(PathFault fault, std::string_view subject,
                                   std::string_view shownPath) {
    if (fault == PathFault::None) return std::nullopt;
    return shownRefusal(wordOf(PathWords, fault), subject, shownPath);
}

std::optional<Refusal> storeRefusal(const Installation& installation, const Path& planPath,
                                    std::string_view shownPath) {
    const auto refused = [&](PathFault fault) {
        return pathRefusal(fault, "plan_path", shownPath);
    };
    // The order decides which reason is given: a relative path is refused before its place is
    // looked up, and only a path inside the root is compared with the helper's own files.
    if (!isAbsolutePath(planPath)) return refused(PathFault::NotAbsolute);
    switch (rootPlacement(installation, planPath)) {
        case Placement::Inside: break;
        case Placement::Outside: return refused(PathFault::OutsideRoot);
        case Placement::Unresolvable: return refused(PathFault::Unresolvable);
    }
    // The path faults have no word for this, so the item fault's words are borrowed, with
    // "plan_path" as the subject.
    if (isHelperFile(installation, planPath))
        return shownRefusal(wordOf(ItemWords, ItemFault::HelperFile), "plan_path", shownPath);
    return std::nullopt;
}

Refusal stagedItemRefusal(System& system, const PlanItem& item, const ItemVerdict& verdict) {
    return refusal(item.name, wordOf(ItemWords, verdict.fault).reason,
                   item.name + " (staged at " + item.stagedPath + ") " +
                       itemWhy(system, item, verdict));
}

Refusal planFieldRefusal(const FieldFault& fault, std::uint64_t previous, std::uint64_t next) {
    // Meaningful only for the rules about one item; SequenceOrder does not use it.
    const std::size_t i = fault.item;
    switch (fault.rule) {
        case FieldRule::SequenceOrder:
            // Equal sequences are refused too: 7 after 7 gives "next_sequence: 7 is not above
            // previous_sequence 7".
            return refusal("next_sequence", "out-of-range",
                           std::to_string(next) + " is not above previous_sequence " +
                               std::to_string(previous));
        case FieldRule::WrongName:
            return refusal(itemField(i, "name"), "wrong-name",
                           "must be " + std::string(ExpectedItemNames[i]) + " at this position");
        case FieldRule::UnsafePath:
            return refusal(itemField(i, "staged_path"), "unsafe-path",
                           "must be a '/'-separated path under the root, without \"..\", '\\', "
                           "':', \"//\", '|', a line break or a name Windows rewrites");
        case FieldRule::BadDigest:
            return refusal(itemField(i, "sha256"), "bad-digest",
                           "must be 64 lower-case hexadecimal digits");
        case FieldRule::ZeroSize:
            return refusal(itemField(i, "size"), "zero", "must be at least 1 byte");
        // A rule without words of its own still gives a refusal, about the items as a whole.
        default: return refusal("items", "refused", "the helper's plan reader refuses them");
    }
}

Refusal signedReleaseRefusal(const ReleaseVerdict& verdict, std::string_view product) {
    return refusal(releaseSubject(verdict), stepWord(releaseStep(verdict)),
                   releaseWhy(verdict, product));
}

Refusal trustRefusal(const TrustLoading& loading) {
    std::string why = "is refused (" + std::string(loading.fault) + ")";
    if (loading.line != 0) why += " at line " + std::to_string(loading.line);
    return refusal(TrustFileName, stepWord(Step::TrustStore),
                   why + ": no release installs until it is repaired");
}

}  // namespace tolvarine::client
