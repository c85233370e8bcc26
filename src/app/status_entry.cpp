// The status tool's run, the same on every system: the report on standard output, a refusal's
// reason on standard error, the exit code from statusCommand.
#include <string>
#include <vector>

#include "app/entries.h"
#include "app/status_command.h"
#include "platform/program.h"

namespace tolvarine {

int statusEntry(int count, const NativeChar* const* words) {
    return statusEntryOver(realSystem(), count, words);
}

int statusEntryOver(System& system, int count, const NativeChar* const* words) {
    try {
        const std::vector<NativeString> list(words + (count > 0 ? 1 : 0), words + count);
        std::string out, err;
        const int code = statusCommand(list, out, err, system);
        return writeStandardStreams(out, err) ? code : 1;
    } catch (...) {
        // Only an allocation failure gets here; the tool answers as for a report it cannot give.
        return 1;
    }
}

}  // namespace tolvarine
