#include "boot/process_identity.h"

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
    const ProcessQuery answer = system.queryProcess(id, times, path);
    if (answer == ProcessQuery::Ok || answer == ProcessQuery::ImageFailed ||
        answer == ProcessQuery::Exited)
        created = times;
    if (answer != ProcessQuery::Ok) return false;
    image = nativeToUtf8(path);
    return true;
}

}  // namespace tolvarine
