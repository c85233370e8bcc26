/*
 * Table-driven checks of both conversions, weighted towards the edges: values around the 64-bit
 * maximum, code points where UTF-8 grows by a byte, and surrogates that are alone or out of order.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvarine {
namespace {

TEST(Text, ParseUnsigned64) {
    // An empty optional marks text that must be refused.
    const struct {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 0u},
        {"7", 7u},
        {"007", 7u},
        {"18446744073709551615", UINT64_MAX},
        {"00018446744073709551615", UINT64_MAX},
        {"18446744073709551610", 18446744073709551610u},
        {"18446744073709551616", std::nullopt},
        {"18446744073709551620", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"184467440737095516150", std::nullopt},
        {"", std::nullopt},
        {"+5", std::nullopt},
        {"-5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5\t", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"\xEF\xBC\x91", std::nullopt},  // a full-width digit one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The odd starting value exposes a parse that reports success without storing anything. It
        // is compared only after success, since a refusal leaves it meaningless.
        std::uint64_t value = 12345;
        ASSERT_EQ(parseUnsigned64(c.text, value), c.value.has_value());
        if (c.value) {
            EXPECT_EQ(value, *c.value);
        }
    }
}

TEST(Text, ParseUnsigned64StopsAtTheViewsEnd) {
    std::uint64_t value = 0;
    // More digits lie beyond the view, so reading on to the terminator would give 123456.
    EXPECT_TRUE(parseUnsigned64(std::string_view("123456", 3), value));
    EXPECT_EQ(value, 123u);
    // With size 2 the zero byte is part of the view and counts as a stray character, not as an
    // end.
    EXPECT_FALSE(parseUnsigned64(std::string_view("1\0", 2), value));
}

// Builds text from numbers, one wchar_t each, so that unpaired surrogates can be placed freely. A
// 16-bit wchar_t keeps only the low 16 bits of a larger value.
std::wstring units(std::initializer_list<unsigned> values) {
    std::wstring out;
    for (const unsigned v : values) out += static_cast<wchar_t>(v);
    return out;
}

TEST(Text, ToUtf8) {
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::wstring utf16;
        std::string utf8;
    } cases[] = {
        {"empty", L"", ""},
        {"ASCII", L"C:\\Apps x~", "C:\\Apps x~"},
        {"1-byte edge", units({0x7F}), "\x7F"},
        {"2-byte", units({0xE9}), "\xC3\xA9"},
        {"2-byte edges", units({0x80, 0x7FF}), "\xC2\x80\xDF\xBF"},
        {"3-byte", units({0x20AC}), "\xE2\x82\xAC"},
        {"3-byte edges", units({0x800, 0xFFFF}), "\xE0\xA0\x80\xEF\xBF\xBF"},
        {"surrogate pair", units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
        {"highest pair", units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
        {"high at the end", units({'a', 0xD800}), "a" + replacement},
        {"high before a letter", units({0xD800, 'a'}), replacement + "a"},
        {"two highs then low", units({0xD800, 0xD83D, 0xDE00}), replacement + "\xF0\x9F\x98\x80"},
        {"lone low", units({0xDC00}), replacement},
        {"low before high", units({0xDC00, 0xD800}), replacement + replacement},
    };
    // In "two highs then low" the first high is replaced alone and the second still pairs with the
    // low: a failed pairing must not swallow the next unit.
    for (const auto& c : cases) EXPECT_EQ(toUtf8(c.utf16), c.utf8) << c.name;
}

// Only a 32-bit wchar_t can hold a unit above 0xFFFF; it is not UTF-16 and becomes U+FFFD.
TEST(Text, ToUtf8ReplacesUnitsAboveFFFF) {
    // With 16 bits the cast would turn 0x1F600 into 0xF600, an ordinary unit, leaving nothing to
    // test.
    if constexpr (sizeof(wchar_t) > 2) {
        EXPECT_EQ(toUtf8(units({0x1F600})), "\xEF\xBF\xBD");
    } else {
        GTEST_SKIP() << "wchar_t is 16 bits here";
    }
}

}  // namespace
}  // namespace tolvarine
