#pragma once
// JSON text for the status tool's one-object output.

#include <string>
#include <string_view>

namespace tolvarine::client {

/// `text` as a JSON string, quotes included: '"', '\' and every control character escaped (\n,
/// \r, \t, \b, \f by name, the rest as \u00XX), and every byte sequence that is not UTF-8
/// replaced by U+FFFD, so that the output is valid UTF-8 whatever bytes a file held.
std::string jsonString(std::string_view text);

}  // namespace tolvarine::client
