#pragma once
// The identity of a process: its creation time and executable image.

#include <cstdint>
#include <string>

#include "platform/system.h"

namespace tolvarine {

/// For the low 32 bits of `pid`, a process that still runs: true with `created` and `image`
/// (UTF-8) set. When the times are read but the image is not (or the process has ended),
/// `created` is already written and `image` untouched; otherwise neither output is touched.
bool queryProcessIdentity(System& system, std::uint64_t pid, std::uint64_t& created,
                          std::string& image);

}  // namespace tolvarine
