// Windows: a windowless program splits its own command line, where the runtime's split differs
// from the system's standard rules; the thread's error mode keeps dialogs away; the streams are
// put in binary mode, so that line ends and UTF-8 bytes arrive unchanged.
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/program.h"
#include "platform/windows/process.h"

namespace tolvarine {

int runWindowless(ProgramEntry entry, int, NativeChar**) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    // A command line that cannot be split holds no command word: a usage error.
    const int code = entry(words == nullptr ? 0 : count, words);
    LocalFree(words);
    return code;
}

void enterSilentMode() { windows::keepSystemDialogsAway(); }

bool writeStandardStreams(std::string_view out, std::string_view err) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return std::fflush(stdout) == 0;
}

}  // namespace tolvarine
