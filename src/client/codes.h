#pragma once
// The library's own answers beside the helper's exit codes, as the C header defines them.

#include <string_view>

#include "base/exit_code.h"
#include "tolvarine/client.h"

namespace tolvarine::client {

inline constexpr int Done = TOLVARINE_OK;
/// A null pointer, a relative path, an item the plan rules refuse.
inline constexpr int ArgumentRefused = TOLVARINE_E_ARGUMENT;
/// A system call failed.
inline constexpr int SystemFailed = TOLVARINE_E_SYSTEM;
/// The helper is missing or did not run to its end.
inline constexpr int HelperFailed = TOLVARINE_E_HELPER;
/// The installation is not in the state the call acts on; nothing was changed.
inline constexpr int StateRefused = TOLVARINE_E_STATE;

/// The helper's exit code as the library answers it: where the two tables meet. The C header's
/// TOLVARINE_* values are these numbers.
constexpr int answerCode(ExitCode code) { return static_cast<int>(code); }

/// The exit-code table's names for 0 to 12, "ArgumentRefused", "SystemFailed", "HelperFailed"
/// and "StateRefused" for the negative codes, "unknown" for any other number.
std::string_view codeName(int code);

}  // namespace tolvarine::client
