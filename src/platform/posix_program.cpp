// POSIX: nothing keeps a dialog away, and standard streams carry bytes unchanged already.
#include <cstdio>

#include "platform/program.h"

namespace tolvarine {

void enterSilentMode() {}

bool writeStandardStream(bool toError, std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), toError ? stderr : stdout);
    // Standard error is unbuffered; what can still fail is the report on standard output.
    return std::fflush(stdout) == 0;
}

}  // namespace tolvarine
