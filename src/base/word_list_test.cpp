#include "base/word_list.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

#define TOLVARINE_TEST_COLOURS(X) X(Red, "red") X(Green, "green", 7) X(Blue, "blue")
enum class Colour : std::uint8_t { TOLVARINE_TEST_COLOURS(TOLVARINE_ENUM_VALUE) };
constexpr auto ColourWords = TOLVARINE_WORD_ARRAY(TOLVARINE_TEST_COLOURS);

static_assert(ColourWords.size() == 3);

namespace colour {
TOLVARINE_TEST_COLOURS(TOLVARINE_WORD_CONSTANT)
}  // namespace colour

TEST(WordList, EachValueHasItsOwnWordBothWays) {
    for (const Colour c : {Colour::Red, Colour::Green, Colour::Blue}) {
        const std::string_view word = wordOf(ColourWords, c);
        EXPECT_EQ(valueOfWord<Colour>(ColourWords, word), c) << word;
    }
    EXPECT_EQ(wordOf(ColourWords, Colour::Blue), "blue");
    EXPECT_EQ(colour::Green, "green");
}

TEST(WordList, AWordOfNoValueGivesNone) {
    EXPECT_FALSE(valueOfWord<Colour>(ColourWords, "Red").has_value());
    EXPECT_FALSE(valueOfWord<Colour>(ColourWords, "").has_value());
}

}  // namespace
}  // namespace tolvarine
