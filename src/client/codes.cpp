/*
 * Gives each answer code its word and stops the build when the C header's numbers drift from the
 * helper's exit codes or from the count of expected item names.
 */
#include "client/codes.h"

#include "record/plan.h"

namespace tolvarine::client {

// answerCode is a plain cast, so renumbering an enumerator changes what the library answers, while
// a C caller still compares with the macro. The build fails when one of these pairs moves apart.
static_assert(TOLVARINE_USAGE_ERROR == answerCode(ExitCode::UsageError) &&
              TOLVARINE_PATH_REJECTED == answerCode(ExitCode::PathRejected) &&
              TOLVARINE_WAIT_FAILED == answerCode(ExitCode::WaitFailed) &&
              TOLVARINE_VERIFY_FAILED == answerCode(ExitCode::VerifyFailed) &&
              TOLVARINE_IO_FAILED == answerCode(ExitCode::IoFailed) &&
              TOLVARINE_REENTRANT_BOOT_ROLLED_BACK ==
                  answerCode(ExitCode::ReentrantBootRolledBack) &&
              TOLVARINE_CONFIRM_REJECTED == answerCode(ExitCode::ConfirmRejected) &&
              TOLVARINE_CORRUPT_JOURNAL == answerCode(ExitCode::CorruptJournal) &&
              TOLVARINE_BOOT_ATTEMPT_ARMED == answerCode(ExitCode::BootAttemptArmed) &&
              TOLVARINE_BUSY == answerCode(ExitCode::Busy));
static_assert(TOLVARINE_ITEM_COUNT == ExpectedItemNames.size());

// The library's own four codes are matched here; any other number goes on to exitCodeName, so 11
// gets its name there and 9 comes back as "unknown".
std::string_view codeName(int code) {
    switch (code) {
        case ArgumentRefused: return "ArgumentRefused";
        case SystemFailed: return "SystemFailed";
        case HelperFailed: return "HelperFailed";
        case StateRefused: return "StateRefused";
        default: return exitCodeName(code);
    }
}

}  // namespace tolvarine::client
