#pragma once
// Windows file attributes for end-to-end tests: what attrib sets, read back.

#include <cstdint>

#include "platform/native.h"

namespace tolvarine::testing {

/// Attribute letters of attrib: read-only, hidden, system.
inline constexpr std::uint32_t ReadOnly = 0x1;
inline constexpr std::uint32_t Hidden = 0x2;
inline constexpr std::uint32_t System = 0x4;

/// Runs the system's attrib with `+R`, `+H` or `+S` for each bit set (or `-R`... with `on`
/// false); true when it ran and the file then has them as asked.
bool attrib(const Path& file, std::uint32_t attributes, bool on);

/// The read-only, hidden and system bits the file has now.
std::uint32_t attributesOf(const Path& file);

}  // namespace tolvarine::testing
