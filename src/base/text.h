#pragma once
// The two text conversions every layer shares: UTF-16 to UTF-8, and strict unsigned decimal.

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvarine {

/// UTF-16 code units (one per wchar_t) to UTF-8. An unpaired surrogate, or a unit above 0xFFFF,
/// becomes U+FFFD (EF BF BD). No terminating zero; empty gives empty; never fails.
std::string toUtf8(std::wstring_view utf16);

/// True when `text` is one or more ASCII digits whose value fits in 64 bits; `value` then holds
/// it. Leading zeros are allowed; signs, blanks and prefixes are not. After false `value` is
/// meaningless.
bool parseUnsigned64(std::string_view text, std::uint64_t& value);

}  // namespace tolvarine
