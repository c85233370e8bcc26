/*
 * Turns an exit number into its name by searching a table built at compile time.
 */
#include "base/exit_code.h"

#include <array>
#include <utility>

namespace tolvarine {

std::string_view exitCodeName(int code) {
    // The size is fixed at 12, so a new code needs a row and a larger size. Numbers without a row,
    // such as 1 and 9, give "unknown".
    static constexpr std::array<std::pair<int, std::string_view>, 12> names{{
        {0, "Ok"},
        {2, "UsageError"},
        {3, "PathRejected"},
        {4, "WaitFailed"},
        {5, "VerifyFailed"},
        {6, "IoFailed"},
        {7, "ReentrantBootRolledBack"},
        {8, "ConfirmRejected"},
        {10, "CorruptJournal"},
        {11, "BootAttemptArmed"},
        {12, "Busy"},
        {13, "BootAttemptInProgress"},
    }};
    for (const auto& [value, name] : names)
        if (value == code) return name;
    return "unknown";
}

}  // namespace tolvarine
