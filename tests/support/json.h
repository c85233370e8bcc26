#pragma once
// A strict JSON reader for tests that check a program's JSON output by its parsed values.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine::testing {

/// One parsed JSON value. Numbers keep their text, so that 64-bit integers compare exactly.
struct Json {
    enum class Type { Null, Boolean, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    /// The number's text as written, or the string's decoded UTF-8.
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    /// The member `key` of an object; a Null value when there is none (check `has` first).
    const Json& operator[](const std::string& key) const;
    bool has(const std::string& key) const { return members.count(key) != 0; }
    /// Same type and value; numbers by their text.
    bool operator==(const Json&) const = default;
};

/// The one value of `text` (white space around it allowed), or none when it is not JSON: a
/// trailing comma, an unescaped control character, a lone surrogate, a duplicate key, text after
/// the value.
std::optional<Json> parseJson(std::string_view text);

}  // namespace tolvarine::testing
