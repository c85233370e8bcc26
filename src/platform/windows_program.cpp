// Windows: the thread's error mode keeps dialogs away; the streams are put in binary mode, so
// that line ends and UTF-8 bytes arrive unchanged.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/program.h"
#include "platform/windows_process.h"

namespace tolvarine {

void enterSilentMode() { windows::keepSystemDialogsAway(); }

bool writeStandardStream(bool toError, std::string_view bytes) {
    FILE* stream = toError ? stderr : stdout;
    _setmode(_fileno(stream), _O_BINARY);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    return std::fflush(stream) == 0;
}

}  // namespace tolvarine
