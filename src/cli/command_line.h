#pragma once
// Reading the argument vector into one command, apart from running it.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/outcome.h"
#include "platform/system.h"

namespace tolvarine {

/// The command line does not form a valid command.
struct UsageErrorCommand {};
struct RecoverCommand {
    Path root;
};
struct PrepareBootCommand {
    Path root;
    std::uint64_t pid = 0;
};
struct ConfirmCommand {
    Path root;
    std::uint64_t sequence = 0;
    std::uint64_t pid = 0;
};
struct ApplyCommand {
    Path root;
    Path plan;
    std::uint64_t waitPid = 0;
    std::uint64_t timeoutMs = 0;
    std::optional<Path> restart;
};

/// A command line read: one operation with its converted arguments, or UsageErrorCommand.
using CommandLine = std::variant<UsageErrorCommand, RecoverCommand, PrepareBootCommand,
                                 ConfirmCommand, ApplyCommand>;

/// Reads the words (word 0, the program, is ignored). Touches no file.
CommandLine readCommandLine(const std::vector<NativeString>& words);

/// Runs the command's operation on the installation at its root over `system`, and answers its
/// result with the system's message for its error filled in: what the command decided, and why.
Outcome runCommand(const CommandLine& command, System& system);

}  // namespace tolvarine
