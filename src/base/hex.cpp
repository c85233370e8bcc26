/*
 * Writes bytes as lower-case digit pairs through one table and reads single digits back.
 */
#include "base/hex.h"

namespace tolvarine {

void appendHexByte(std::string& out, unsigned char byte) {
    constexpr std::string_view Digits = "0123456789abcdef";
    // The high half goes first: 0xA5 gives indexes 10 and 5, hence "a5".
    out.append(1, Digits[byte >> 4]).append(1, Digits[byte & 0x0F]);
}

std::string hexText(const unsigned char* bytes, std::size_t size) {
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) appendHexByte(text, bytes[i]);
    return text;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace tolvarine
