#pragma once
// What `tolvarine-status --version` prints: the status tool's own version and the version of the
// helper installed beside it, read from the helper's file (the helper itself prints nothing).

#include <optional>
#include <string>

#include "platform/system.h"

namespace tolvarine {

/// The version the helper's file carries in its version mark (the prefix, then digits, letters,
/// '.', '+' or '-', then a zero byte); none when the file cannot be read or holds no mark.
std::optional<std::string> readHelperVersion(System& system, const Path& helper);

/// The helper's path beside the running program: its directory and "tolvarine-helper" with the
/// host's executable suffix; empty when the program's own path cannot be queried.
Path helperBesideThisProgram(System& system);

/// Two lines: "tolvarine-status <version>" and "tolvarine-helper <version>", the second
/// "tolvarine-helper unknown (<why>)" when the helper's version cannot be read: "no helper at
/// <path>" when nothing is there, "no version in <path>" when the file holds no mark or cannot be
/// read.
std::string versionReport(System& system, const Path& helper);

}  // namespace tolvarine
