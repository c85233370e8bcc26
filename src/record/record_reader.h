#pragma once
// Reading plan files and journals. A record is accepted whole or refused; the rules of its
// fields also say which field breaks which rule.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "record/plan.h"

namespace tolvarine {

/// The file's raw bytes, read with shared reading and writing; nothing when it cannot be opened,
/// a read fails (what came before is not the whole file) or it holds more than `limit` bytes.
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

/// The rule of a plan's fields that a value breaks.
enum class FieldRule : std::uint8_t {
    None,
    SequenceOrder,  ///< the next sequence is not above the previous one
    ItemCount,      ///< not one item per ExpectedItemNames
    WrongName,      ///< the item's name is not ExpectedItemNames at its position
    UnsafePath,     ///< the staged path breaks isSafeRelativePath (or keepsItsNameOnWindows)
    BadDigest,      ///< the digest breaks isLowerHexDigest
    ZeroSize,       ///< the size is 0
};

/// Which field breaks which rule.
struct FieldFault {
    FieldRule rule = FieldRule::None;
    /// The item's position, for the rules from WrongName on.
    std::size_t item = 0;

    bool ok() const { return rule == FieldRule::None; }
};

/// The first rule these plan fields break: the sequences, the count, then item by item its name,
/// staged path, digest and size. Only a plan file is held to the names Windows keeps.
FieldFault planFieldFault(std::uint64_t previous, std::uint64_t next,
                          const std::vector<PlanItem>& items, ParseMode mode);

/// planFieldFault for a plan file about to be written, whose staged paths must also hold none of
/// the bytes that end a record line or split an item line (LF, CR, '|' and the zero byte).
FieldFault writableFieldFault(std::uint64_t previous, std::uint64_t next,
                              const std::vector<PlanItem>& items);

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
