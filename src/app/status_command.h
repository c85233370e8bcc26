#pragma once
// The status tool's command line: which report, or the repair, its words ask for.

#include <string>
#include <vector>

#include "platform/native.h"
#include "platform/system.h"

namespace tolvarine {

/// How many trace lines the status tool shows.
inline constexpr std::size_t TraceTailLines = 20;

/// The status tool's words after word 0: "--root DIR" and optionally "--json" or
/// "--set-journal-aside", in any order. The report (or the repair's account) goes to `out`, a
/// refusal's reason to `err`; the answer is the exit code: stateCode for a report, the repair's
/// answer for the repair (0 too when the journal needs none), 2 for words it does not take, 3 for
/// a root that is relative, missing or refused by the helper's root checks.
int statusCommand(const std::vector<NativeString>& words, std::string& out, std::string& err,
                  System& system);

}  // namespace tolvarine
