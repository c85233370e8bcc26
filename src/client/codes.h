#pragma once
// The library's own answers beside the helper's exit codes; the C header spells them
// TOLVARINE_OK and TOLVARINE_E_*.

#include <string_view>

namespace tolvarine::client {

inline constexpr int Done = 0;
/// A null pointer, a relative path, an item the plan rules refuse.
inline constexpr int ArgumentRefused = -1;
/// A system call failed.
inline constexpr int SystemFailed = -2;
/// The helper is missing or did not run to its end.
inline constexpr int HelperFailed = -3;
/// The installation is not in the state the call acts on; nothing was changed.
inline constexpr int StateRefused = -4;

/// The exit-code table's names for 0 to 12, "ArgumentRefused", "SystemFailed", "HelperFailed"
/// and "StateRefused" for the negative codes, "unknown" for any other number.
std::string_view codeName(int code);

}  // namespace tolvarine::client
