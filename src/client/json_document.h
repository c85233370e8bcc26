#pragma once
// The status tool's JSON, built with the JSON library and written in the one form its readers
// know: compact, the keys in the order they were added, text from the files always valid UTF-8.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvarine::client {

/// A JSON value whose object keys keep the order they were added in.
using JsonValue = nlohmann::ordered_json;

/// `text` as a JSON string, every byte outside a well-formed UTF-8 sequence replaced by U+FFFD.
JsonValue jsonText(std::string_view text);

/// `value` as one line of text without spaces: '"', '\' and every control character escaped
/// (\n, \r, \t, \b, \f by name, the rest and DEL as \u00XX), every other character as it is.
/// Never throws: text that is no UTF-8 is replaced, as jsonText does.
std::string jsonDocument(const JsonValue& value);

}  // namespace tolvarine::client
