#pragma once
// The update record shared by plan files and the journal: its in-memory form and vocabulary.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    std::string phase;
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

/// The journal's phase words.
namespace phase {
inline constexpr std::string_view Prepared = "prepared";
inline constexpr std::string_view CurrentMovedToPrevious = "current_moved_to_previous";
inline constexpr std::string_view StagedMovedToCurrent = "staged_moved_to_current";
inline constexpr std::string_view AwaitingBootOk = "awaiting_boot_ok";
inline constexpr std::string_view BootAttemptActive = "boot_attempt_active";
inline constexpr std::string_view Confirmed = "confirmed";
inline constexpr std::string_view RollingBack = "rolling_back";
inline constexpr std::string_view RolledBack = "rolled_back";
}  // namespace phase

}  // namespace tolvarine
