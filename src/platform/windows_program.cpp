// Windows: the thread's error mode keeps dialogs away; the streams are put in binary mode, so
// that line ends and UTF-8 bytes arrive unchanged.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/program.h"
#include "platform/windows_process.h"

namespace tolvarine {

void enterSilentMode() { windows::keepSystemDialogsAway(); }

bool writeStandardStreams(std::string_view out, std::string_view err) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return std::fflush(stdout) == 0;
}

}  // namespace tolvarine
