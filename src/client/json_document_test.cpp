#include "client/json_document.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tolvarine::client {
namespace {

// A text of the files as one JSON string, exactly as the status tool has always written it.
TEST(JsonDocument, EscapesQuotesBackslashesAndControlsAndReplacesBrokenUtf8) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"C:\\Apps\\app.exe", "\"C:\\\\Apps\\\\app.exe\""},
        {"\r\n\t\b\f", "\"\\r\\n\\t\\b\\f\""},
        {std::string_view("\x01\x1f\x7f\0", 4), "\"\\u0001\\u001f\\u007f\\u0000\""},
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\x85",
         "\"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\x85\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},
        {"\xE2\x82z\xE2", "\"\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"a\xFFz", "\"a\xEF\xBF\xBDz\""},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonDocument(jsonText(c.in)), c.out) << c.in;
}

// Compact, keys in the order they were added, DEL escaped in a key as in a value.
TEST(JsonDocument, WritesObjectsCompactInTheirOrder) {
    JsonValue value = JsonValue::object();
    value["zeta"] = JsonValue::array({1, -2, 18446744073709551615u});
    value["alpha"] = nullptr;
    value["d\x7f"] = JsonValue::object({{"b", true}, {"a", false}});
    EXPECT_EQ(jsonDocument(value),
              "{\"zeta\":[1,-2,18446744073709551615],\"alpha\":null,"
              "\"d\\u007f\":{\"b\":true,\"a\":false}}");
}

// A string that reached the document without jsonText is replaced too, never thrown about.
TEST(JsonDocument, NeverThrowsForTextThatIsNoUtf8) {
    EXPECT_EQ(jsonDocument(JsonValue("a\xFFz")), "\"a\xEF\xBF\xBDz\"");
}

}  // namespace
}  // namespace tolvarine::client
