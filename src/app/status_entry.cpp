// The status tool's run, the same on every system: the report on standard output, a usage line on
// standard error.
#include <string>
#include <vector>

#include "client/status.h"
#include "platform/program.h"

namespace tolvarine {

int statusEntry(int count, const NativeChar* const* words) {
    try {
        const std::vector<NativeString> list(words + (count > 0 ? 1 : 0), words + count);
        std::string out;
        const int code = client::statusCommand(list, out);
        return writeStandardStream(code != 0, out) ? code : 1;
    } catch (...) {
        // Only an allocation failure gets here; the tool answers as for a report it cannot give.
        return 1;
    }
}

}  // namespace tolvarine
