#include "core/trace.h"

#include "platform/path_text.h"
#include "platform/system.h"

namespace tolvarine {

void appendTrace(const Path& root, std::string_view message) {
    std::string line;
    line.reserve(message.size() + 2);
    for (const char c : message) {
        if (c == '\n') line += '\r';
        line += c;
    }
    line += "\r\n";
    system().appendToFile(joinPath(root, pathFromAscii(TraceFileName)), line);
}

}  // namespace tolvarine
