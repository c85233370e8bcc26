#include "client/json_text.h"

#include <gtest/gtest.h>

namespace tolvarine::client {
namespace {

// One U+FFFD for each byte that no well-formed sequence holds, however the sequence went wrong.
TEST(WellFormedUtf8, ReplacesEachBrokenByte) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"", ""},
        {std::string_view("a\"\\\0\x7f", 5), std::string_view("a\"\\\0\x7f", 5)},
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xE2\x82z", "\xEF\xBF\xBD\xEF\xBF\xBDz"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a\xFFz", "a\xEF\xBF\xBDz"},
    };
    for (const auto& c : cases) EXPECT_EQ(wellFormedUtf8(c.in), c.out) << c.in;
}

// A trace line may hold anything a file name held: nothing of it may steer the terminal.
TEST(PrintableText, EscapesEveryControlAndBrokenByte) {
    // C2 9B is U+009B, a C1 control, so both bytes are escaped, while C2 A0 lies just past that
    // range and stays. That literal is split before "2J" because the hex escape would otherwise
    // take in the 2.
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"plain = text | 1", "plain = text | 1"},
        {"C:\\Apps", "C:\\\\Apps"},
        {"\x1b[31mred\r\n\t", "\\x1b[31mred\\x0d\\x0a\\x09"},
        {std::string_view("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"\xC2\x9B" "2J \xC2\xA0", "\\xc2\\x9b2J \xC2\xA0"},
        {"a\xFFz\xC3", "a\\xffz\\xc3"},
    };
    for (const auto& c : cases) EXPECT_EQ(printableText(c.in), c.out) << c.in;
}

// A path is shown as the system writes it: its separators stay single, its controls do not pass.
TEST(PrintablePath, KeepsBackslashesAndEscapesControls) {
    EXPECT_EQ(printablePath("C:\\Apps\\demo\\staging"), "C:\\Apps\\demo\\staging");
    EXPECT_EQ(printablePath("/srv/x\x1b[2J\\y\xFF"), "/srv/x\\x1b[2J\\y\\xff");
}

TEST(Joined, PutsTheSeparatorBetweenTextsOnly) {
    EXPECT_EQ(joined({}, ", "), "");
    EXPECT_EQ(joined({"a"}, ", "), "a");
    // An empty text keeps its place: three texts always give two separators.
    EXPECT_EQ(joined({"a", "", "c"}, ", "), "a, , c");
}

}  // namespace
}  // namespace tolvarine::client
