#pragma once
// Reading plan files and journals. A record is accepted whole or refused; no reason is given.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "record/plan.h"

namespace tolvarine {

/// The file's raw bytes, read with shared reading and writing; nothing when it cannot be opened
/// or holds more than `limit` bytes. A read error ends the reading like the end of the file.
std::optional<std::string> readWholeFile(
    System& system, const Path& file, std::size_t limit = std::numeric_limits<std::size_t>::max());

/// Appends the lines of `bytes` (LF separated, one trailing CR dropped) to `lines`. False when
/// they hold no line, or a line is empty or holds a zero byte.
bool splitRecordLines(std::string_view bytes, std::vector<std::string>& lines);

/// splitRecordLines over the whole file (readWholeFile).
bool readLines(System& system, const Path& file, std::vector<std::string>& lines);

/// Fills a freshly default-constructed `plan` from `file` and answers whether it is a valid record
/// for `mode`, its lines as splitRecordLines cuts them. After false the plan holds a partial
/// record that the caller discards.
bool parsePlan(System& system, const Path& file, Plan& plan, ParseMode mode);

/// The same over bytes already in memory.
bool parsePlanText(std::string_view bytes, Plan& plan, ParseMode mode);

/// True exactly when `text` is 64 characters of 0-9 and a-f.
bool isLowerHexDigest(std::string_view text);

/// False for the empty text, a leading '/' or '\', and any "..", '\', ':' or "//".
bool isSafeRelativePath(std::string_view text);

/// False when a '/'-separated component is a name that Windows would open as another file: one
/// that ends in '.' or ' ' (the system drops them), or a device name (CON, PRN, AUX, NUL, COM1 to
/// COM9, LPT1 to LPT9), with or without an extension, in any letter case. "." is no name and
/// passes. The same on every system, since a plan must mean the same file wherever it is read.
bool keepsItsNameOnWindows(std::string_view path);

}  // namespace tolvarine
