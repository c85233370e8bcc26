#include "boot/process_identity.h"

#include "platform/system.h"

namespace tolvarine {

bool queryProcessIdentity(System& system, std::uint64_t pid, std::uint64_t& created,
                          std::string& image) {
    // The system takes a 32-bit id; the high half of the option value is ignored.
    const auto id = static_cast<std::uint32_t>(pid & 0xFFFFFFFFu);
    // Id 0 is never an application (the idle process on Windows): no system is asked about it.
    if (id == 0) return false;
    // Staged in locals so that each output is written exactly as far as the query got.
    std::uint64_t times = 0;
    Path path;
    switch (system.queryProcess(id, times, path)) {
    case ProcessQuery::Ok:
        created = times;
        image = nativeToUtf8(path);
        return true;
    case ProcessQuery::ImageFailed:
        created = times;
        return false;
    case ProcessQuery::OpenFailed:
    case ProcessQuery::TimesFailed:
        break;
    }
    return false;
}

}  // namespace tolvarine
