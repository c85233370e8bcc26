/*
 * Both functions reach the log by its path through the installation's System and keep no state of
 * their own between calls.
 */
#include "core/trace.h"

#include "platform/system.h"

namespace tolvarine {

void appendTrace(const Installation& installation, std::string_view message) {
    std::string line;
    line.reserve(message.size() + 2);
    for (const char c : message) {
        if (c == '\n') line += '\r';
        line += c;
    }
    line += "\r\n";
    installation.system().appendToFile(installation.tracePath(), line);
}

void rotateTraceIfFull(const Installation& installation) {
    System& system = installation.system();
    const FileInfo log = system.queryFile(installation.tracePath());
    // A missing, non-regular or smaller log is left alone; a size equal to TraceRotationBytes
    // already rotates.
    if (log.presence != Presence::Present || !log.regular || log.size < TraceRotationBytes)
        return;
    (void)system.replaceFile(installation.tracePath(), installation.olderTracePath());
}

}  // namespace tolvarine
