#pragma once
// "release.sequence": the sequence number of the release last committed, directly under the root.

#include <cstdint>

#include "core/installation.h"
#include "core/outcome.h"

namespace tolvarine {

/// True when the sequence file holds one decimal number (a final line end allowed); it is then in
/// `sequence`.
bool readSequenceFile(const Installation& installation, std::uint64_t& sequence);

/// Replaces the sequence file atomically with the number in decimal, without a line end; IoFailed
/// at SequenceWrite, about the sequence file, when it cannot.
Outcome writeSequenceFile(const Installation& installation, std::uint64_t sequence);

}  // namespace tolvarine
