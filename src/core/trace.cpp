#include "core/trace.h"

#include <new>

namespace tolvarine {

void appendTrace(const Installation& installation, std::string_view message) {
    try {
        std::string line;
        line.reserve(message.size() + 2);
        for (const char c : message) {
            if (c == '\n') line += '\r';
            line += c;
        }
        line += "\r\n";
        installation.system().appendToFile(installation.tracePath(), line);
    } catch (const std::bad_alloc&) {
        // A line that cannot even be built is dropped like one that cannot be written.
    }
}

}  // namespace tolvarine
