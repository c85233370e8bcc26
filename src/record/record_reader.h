#pragma once
// Reading plan files and journals. A record is accepted whole or refused; no reason is given.

#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "record/plan.h"

namespace tolvarine {

/// Appends the file's lines (LF separated, one trailing CR dropped) to `lines`, reading raw bytes
/// with shared reading and writing. False when the file cannot be opened, holds no line, or a line
/// is empty or holds a zero byte. A read error ends the reading like the end of the file.
bool readLines(System& system, const Path& file, std::vector<std::string>& lines);

/// The same rules, in the same code, over bytes already in memory (for the fuzz targets).
bool splitRecordLines(std::string_view bytes, std::vector<std::string>& lines);

/// Fills a freshly default-constructed `plan` from `file` and answers whether it is a valid record
/// for `mode`. After false the plan holds a partial record that the caller discards.
bool parsePlan(System& system, const Path& file, Plan& plan, ParseMode mode);

/// The same over lines already read.
bool parsePlanLines(const std::vector<std::string>& lines, Plan& plan, ParseMode mode);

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
