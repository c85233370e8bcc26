#include "client/codes.h"

#include <gtest/gtest.h>

#include "tolvarine/client.h"

namespace tolvarine {
namespace {

TEST(CodeName, NamesEveryCodeThroughTheCInterface) {
    EXPECT_STREQ(tolvarine_code_name(0), "Ok");
    EXPECT_STREQ(tolvarine_code_name(2), "UsageError");
    EXPECT_STREQ(tolvarine_code_name(11), "BootAttemptArmed");
    EXPECT_STREQ(tolvarine_code_name(12), "Busy");
    EXPECT_STREQ(tolvarine_code_name(TOLVARINE_E_ARGUMENT), "ArgumentRefused");
    EXPECT_STREQ(tolvarine_code_name(TOLVARINE_E_SYSTEM), "SystemFailed");
    EXPECT_STREQ(tolvarine_code_name(TOLVARINE_E_HELPER), "HelperFailed");
    EXPECT_STREQ(tolvarine_code_name(9), "unknown");
    EXPECT_STREQ(tolvarine_code_name(-4), "unknown");
}

}  // namespace
}  // namespace tolvarine
