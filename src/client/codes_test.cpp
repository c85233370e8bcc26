/*
 * Asks the C function, as an adopter would, for the word of each code. One test pins literal
 * numbers, the other walks a table of the header's constants, so both the numbers and the macros
 * are held to the names.
 */
#include "client/codes.h"

#include <gtest/gtest.h>

#include "tolvarine/client.h"

namespace tolvarine {
namespace {

// The literals catch what the static_asserts cannot: header and helper renumbered together would
// still agree with each other, but 11 would no longer give "BootAttemptArmed".
TEST(CodeName, NamesEveryCodeThroughTheCInterface) {
    EXPECT_STREQ(tolvarine_code_name(0), "Ok");
    EXPECT_STREQ(tolvarine_code_name(2), "UsageError");
    EXPECT_STREQ(tolvarine_code_name(11), "BootAttemptArmed");
    EXPECT_STREQ(tolvarine_code_name(12), "Busy");
    EXPECT_STREQ(tolvarine_code_name(TOLVARINE_E_ARGUMENT), "ArgumentRefused");
    EXPECT_STREQ(tolvarine_code_name(TOLVARINE_E_SYSTEM), "SystemFailed");
    EXPECT_STREQ(tolvarine_code_name(TOLVARINE_E_HELPER), "HelperFailed");
    EXPECT_STREQ(tolvarine_code_name(TOLVARINE_E_STATE), "StateRefused");
    // 9 lies between codes that have names, and -5 is none of the library's four; both must still
    // give a word.
    EXPECT_STREQ(tolvarine_code_name(9), "unknown");
    EXPECT_STREQ(tolvarine_code_name(-5), "unknown");
}

// An adopter compares with the names, never with numbers: each name must be its code.
TEST(CodeName, EveryHelperCodeHasItsConstant) {
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {TOLVARINE_OK, "Ok"},
        {TOLVARINE_USAGE_ERROR, "UsageError"},
        {TOLVARINE_PATH_REJECTED, "PathRejected"},
        {TOLVARINE_WAIT_FAILED, "WaitFailed"},
        {TOLVARINE_VERIFY_FAILED, "VerifyFailed"},
        {TOLVARINE_IO_FAILED, "IoFailed"},
        {TOLVARINE_REENTRANT_BOOT_ROLLED_BACK, "ReentrantBootRolledBack"},
        {TOLVARINE_CONFIRM_REJECTED, "ConfirmRejected"},
        {TOLVARINE_CORRUPT_JOURNAL, "CorruptJournal"},
        {TOLVARINE_BOOT_ATTEMPT_ARMED, "BootAttemptArmed"},
        {TOLVARINE_BUSY, "Busy"},
    };
    // A constant with a wrong number shows up as another code's name or as "unknown".
    for (const auto& c : cases) {
        EXPECT_STREQ(tolvarine_code_name(c.code), c.name);
    }
}

}  // namespace
}  // namespace tolvarine
