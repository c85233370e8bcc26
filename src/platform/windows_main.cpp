// The helper's Windows entry point: a windowless program (GUI subsystem, no console) that takes
// the UTF-16 argument vector as the system's standard rules split the command line.
#include <windows.h>
#include <shellapi.h>

#include "platform/program.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    // A command line that cannot be split holds no command word: a usage error.
    const int code = tolvarine::helperEntry(words == nullptr ? 0 : count, words);
    LocalFree(words);
    return code;
}
