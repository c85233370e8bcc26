// The helper's run, the same on every system: silent first, then exactly one command.
#include <vector>

#include "app/entries.h"
#include "base/exit_code.h"
#include "cli/command_line.h"
#include "platform/program.h"
#include "platform/system.h"

namespace tolvarine {

int helperEntry(int count, const NativeChar* const* words) {
    return helperEntryOver(realSystem(), count, words);
}

int helperEntryOver(System& system, int count, const NativeChar* const* words) {
    enterSilentMode();
    try {
        const std::vector<NativeString> list(words, words + count);
        return static_cast<int>(runCommand(readCommandLine(list), system).code);
    } catch (...) {
        // Only an allocation failure gets here (docs/design.md, "Running out of memory"). The run
        // ends as one that failed on I/O; the journal lets the next run undo what it left.
        return static_cast<int>(ExitCode::IoFailed);
    }
}

}  // namespace tolvarine
