// POSIX: the words arrive split, nothing keeps a dialog away, and standard streams carry bytes
// unchanged already.
#include <cstdio>

#include "platform/program.h"

namespace tolvarine {

int runWindowless(ProgramEntry entry, int count, NativeChar** words) { return entry(count, words); }

void enterSilentMode() {}

bool writeStandardStreams(std::string_view out, std::string_view err) {
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    // Standard error is unbuffered; what can still fail is the report on standard output.
    return std::fflush(stdout) == 0;
}

}  // namespace tolvarine
