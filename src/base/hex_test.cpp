/*
 * Checks the writer against fixed bytes, then writer and reader against each other for all 256
 * byte values.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

TEST(Hex, EveryByteHasTwoLowerCaseDigits) {
    const unsigned char bytes[] = {0x00, 0x09, 0x0a, 0x7f, 0xa5, 0xff};
    EXPECT_EQ(hexText(bytes, sizeof bytes), "00090a7fa5ff");
    EXPECT_EQ(hexText(bytes, 0), "");
}

TEST(Hex, DigitValuesRoundTripAndOthersAreRefused) {
    for (int byte = 0; byte < 256; ++byte) {
        std::string two;
        appendHexByte(two, static_cast<unsigned char>(byte));
        EXPECT_EQ(hexDigitValue(two[0]) * 16 + hexDigitValue(two[1]), byte);
    }
    // '/' and ':' border the digits in ASCII and 'g' follows 'f', so a range one too wide fails
    // here.
    for (const char c : {'A', 'F', 'g', ' ', '/', ':'}) EXPECT_EQ(hexDigitValue(c), -1) << c;
}

}  // namespace
}  // namespace tolvarine
