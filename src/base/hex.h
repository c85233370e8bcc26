#pragma once
// Bytes as lower-case hexadecimal digits, the one spelling of digests, ids and escapes.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvarine {

/// Appends the byte as two lower-case hexadecimal digits.
void appendHexByte(std::string& out, unsigned char byte);

/// The bytes as lower-case hexadecimal digits, two per byte.
std::string hexText(const unsigned char* bytes, std::size_t size);

/// The value of one lower-case hexadecimal digit; -1 for any other character.
int hexDigitValue(char c);

}  // namespace tolvarine
