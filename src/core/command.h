#pragma once
// The identity of a command that works on an installation: one value carries the word it is
// known by in the result record and the name it signs its trace lines with.

#include <string_view>

namespace tolvarine {

/// A command of the helper (or a support command of the client) as the files under the root name
/// it.
struct Command {
    /// The word on the command line and in the result record: "prepare-boot".
    std::string_view word;
    /// The name at the start of its trace lines: "prepareBoot".
    std::string_view traceName;

    /// Word and name alike.
    constexpr bool operator==(const Command&) const = default;
};

/// The helper's commands.
namespace command {
inline constexpr Command Apply{"apply", "apply"};
inline constexpr Command PrepareBoot{"prepare-boot", "prepareBoot"};
inline constexpr Command Confirm{"confirm", "confirm"};
inline constexpr Command Recover{"recover", "recover"};
}  // namespace command

}  // namespace tolvarine
