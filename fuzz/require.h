#pragma once
// A fuzz target's check: a broken promise ends the run as a finding.

#include <cstdlib>

namespace tolvarine::fuzz {

inline void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace tolvarine::fuzz
