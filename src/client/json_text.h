#pragma once
// Text from the installation's files made safe to show: as valid UTF-8, or for a terminal.

#include <string>
#include <string_view>
#include <vector>

namespace tolvarine::client {

/// `text` with every byte outside a well-formed UTF-8 sequence replaced by U+FFFD, so that it is
/// valid UTF-8 whatever bytes a file held.
std::string wellFormedUtf8(std::string_view text);

/// `text` for a person's terminal: '\' as "\\", and every control byte (C0, DEL, and the
/// UTF-8 form of a C1 control) and every byte outside a well-formed UTF-8 sequence as "\xHH";
/// the rest unchanged.
std::string printableText(std::string_view text);

/// A path for a person's terminal, as the system writes it: printableText, but '\' kept as one
/// (a Windows path's separator), so that only control and broken bytes are escaped.
std::string printablePath(std::string_view text);

/// The texts in order with `separator` between them.
std::string joined(const std::vector<std::string>& texts, std::string_view separator);

}  // namespace tolvarine::client
