#include "platform/backoff.h"

#include <algorithm>

namespace tolvarine {

Backoff::Backoff(std::uint32_t timeoutMs)
    : deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) {}

// Short pauses first: a holder that is about to finish is seen almost at once; the cap keeps a
// long wait to a few wake-ups a second.
bool Backoff::pause() {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline_) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
    sleepMilliseconds(static_cast<std::uint32_t>(std::min(next_, left).count()));
    next_ = std::min(next_ * 2, std::chrono::milliseconds(50));
    return true;
}

}  // namespace tolvarine
