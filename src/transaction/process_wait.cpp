#include "transaction/process_wait.h"

namespace tolvarine {

Outcome waitForProcessExit(System& system, std::uint64_t pid, std::uint64_t timeoutMs) {
    if (pid == 0 || timeoutMs == 0 || timeoutMs > LongestWaitMs)
        return Outcome::at(ExitCode::UsageError, Step::WaitForExit);
    // Process ids are 32-bit on every system we run on: the high bits are dropped, not refused.
    const auto processId = static_cast<std::uint32_t>(pid & 0xFFFFFFFFu);
    const WaitOutcome waited =
        system.waitForProcess(processId, static_cast<std::uint32_t>(timeoutMs));
    if (waited == WaitOutcome::Exited || waited == WaitOutcome::NoSuchProcess)
        return Outcome::done();
    return Outcome::at(ExitCode::WaitFailed, Step::WaitForExit);
}

}  // namespace tolvarine
