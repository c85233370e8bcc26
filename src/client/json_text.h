#pragma once
// Text from the installation's files made safe to show: as a JSON string, or for a terminal.

#include <string>
#include <string_view>
#include <vector>

namespace tolvarine::client {

/// `text` as a JSON string, quotes included: '"', '\' and every control character escaped (\n,
/// \r, \t, \b, \f by name, the rest as \u00XX), and every byte sequence that is not UTF-8
/// replaced by U+FFFD, so that the output is valid UTF-8 whatever bytes a file held.
std::string jsonString(std::string_view text);

/// `text` for a person's terminal: '\' as "\\", and every control byte (C0, DEL, and the
/// UTF-8 form of a C1 control) and every byte outside a well-formed UTF-8 sequence as "\xHH";
/// the rest unchanged.
std::string printableText(std::string_view text);

/// The texts in order with `separator` between them.
std::string joined(const std::vector<std::string>& texts, std::string_view separator);

}  // namespace tolvarine::client
