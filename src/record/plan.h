#pragma once
// The update record shared by plan files and the journal: its in-memory form and vocabulary.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/phase.h"

namespace tolvarine {

/// One content file of a release.
struct PlanItem {
    /// Equals ExpectedItemNames at the item's position; the installed file's name under the root.
    std::string name;
    /// Root-relative location of the staged file, '/' separated; passes isSafeRelativePath.
    std::string stagedPath;
    /// SHA-256 of the staged file, 64 lowercase hexadecimal characters.
    std::string sha256;
    /// Byte size of the staged file; never 0 in an accepted record.
    std::uint64_t size = 0;

    /// Field by field.
    bool operator==(const PlanItem&) const = default;
};

/// One update transaction as a plan file or the journal records it. A plain value.
struct Plan {
    std::uint64_t previousSequence = 0;
    std::uint64_t nextSequence = 0;
    std::uint64_t bootPid = 0;
    /// FILETIME ticks on Windows; 100-ns ticks since boot on Linux.
    std::uint64_t bootCreated = 0;
    /// Seconds since 1970-01-01 UTC.
    std::uint64_t bootDeadline = 0;
    std::string transactionId;
    /// The journal's phase; none in a plan file, and none when the journal's word names no phase.
    std::optional<Phase> phase;
    /// A journal's phase word that names no phase, as read, so that it can be traced.
    std::string unknownPhase;
    /// UTF-8 path of the armed boot process's image.
    std::string bootImage;
    std::vector<PlanItem> items;

    /// Field by field, items in order.
    bool operator==(const Plan&) const = default;
};

/// The five content files, in the order every record lists them.
inline constexpr std::array<std::string_view, 5> ExpectedItemNames{
    "core.pak", "things.pak", "media.pak", "release.manifest.json", "release.manifest.sig"};

/// Which of the two record files is being read.
enum class ParseMode { PlanFile, Journal };

/// The schema tag of every record.
inline constexpr std::string_view PlanSchema = "tolvarine-helper-plan/v1";

/// The plan's phase word as the journal holds it: its phase's word, else the unknown word read
/// (empty for a plan file).
inline std::string_view phaseText(const Plan& plan) {
    return plan.phase ? phaseWord(*plan.phase) : std::string_view(plan.unknownPhase);
}

}  // namespace tolvarine
