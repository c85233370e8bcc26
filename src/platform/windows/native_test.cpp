// Text to UTF-16 paths on Windows: decoding is strict, and a zero byte never reaches a path.
#include <gtest/gtest.h>

#include <string>

#include "platform/native.h"

namespace tolvarine {
namespace {

using namespace std::string_view_literals;

TEST(WindowsNative, Utf8DecodesStrictly) {
    const struct {
        std::string_view utf8;
        bool ok;
        std::wstring_view path;
    } cases[] = {
        {"", true, L""},
        {"C:\\app\\bin.exe", true, L"C:\\app\\bin.exe"},
        {"caf\xC3\xA9", true, L"caf\u00E9"},
        {"\xF0\x9F\x98\x80", true, L"\xD83D\xDE00"},
        {"caf\xC3", false, L""},      // cut short
        {"\xC0\xAF", false, L""},     // overlong
        {"\xED\xA0\x80", false, L""}, // an encoded surrogate
        {"a\0b"sv, false, L""},
    };
    for (const auto& c : cases) {
        Path out = L"untouched";
        EXPECT_EQ(pathFromUtf8(c.utf8, out), c.ok) << ::testing::PrintToString(c.utf8);
        EXPECT_EQ(out, c.ok ? c.path : L"untouched") << ::testing::PrintToString(c.utf8);
    }
}

TEST(WindowsNative, RecordTextRefusesAZeroByteAndKeepsAscii) {
    Path out;
    EXPECT_TRUE(pathFromRecordText("staged/core.pak", out));
    EXPECT_EQ(out, L"staged/core.pak");
    EXPECT_FALSE(pathFromRecordText("core\0.pak"sv, out));
    EXPECT_EQ(out, L"staged/core.pak");
}

TEST(WindowsNative, AsciiWidensAndUtf16GoesBackToUtf8) {
    EXPECT_EQ(pathFromAscii(".tolvarine-update.journal"), L".tolvarine-update.journal");
    EXPECT_EQ(nativeToUtf8(L"C:\\caf\u00E9"), "C:\\caf\xC3\xA9");
}

}  // namespace
}  // namespace tolvarine
