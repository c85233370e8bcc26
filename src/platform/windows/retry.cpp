// The clock of the retries on Windows: the tick count, which no clock change moves.
#include "platform/windows/retry.h"

namespace tolvarine::windows {
namespace {

class SystemClock final : public RetryClock {
public:
    std::uint64_t nowMs() override { return GetTickCount64(); }
    void sleepMs(DWORD ms) override { Sleep(ms); }
};

}  // namespace

bool isHeldFileError(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED || error == ERROR_USER_MAPPED_FILE;
}

RetryClock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace tolvarine::windows
