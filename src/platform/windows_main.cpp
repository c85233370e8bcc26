// Windows entry point: a windowless program (GUI subsystem, no console) that takes the UTF-16
// argument vector as the system's standard rules split the command line.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "platform/windows_process.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // A silent helper must never stop on a system dialog (a drive not ready); the error mode is
    // the thread's, so the restarted application keeps its own dialogs.
    tolvarine::windows::keepSystemDialogsAway();
    try {
        int argc = 0;
        LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
        if (argv == nullptr) return static_cast<int>(tolvarine::ExitCode::UsageError);
        std::vector<std::wstring> words(argv, argv + argc);
        LocalFree(argv);
        return tolvarine::helperMain(words);
    } catch (...) {
        return static_cast<int>(tolvarine::ExitCode::IoFailed);
    }
}
