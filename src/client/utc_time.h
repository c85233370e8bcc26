#pragma once
// Seconds since 1970-01-01 UTC as calendar text, computed here so that no time zone or C library
// setting can change it.

#include <cstdint>
#include <string>

namespace tolvarine::client {

/// "2024-06-10T08:02:07Z" for a person; with `compact`, "20240610T080207Z", which every file
/// system accepts in a name.
std::string utcText(std::int64_t seconds, bool compact = false);

}  // namespace tolvarine::client
