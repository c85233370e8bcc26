// POSIX entry point: the argument words are native byte strings, handed over unchanged.
#include <string>
#include <vector>

#include "cli/command_line.h"

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> words(argv, argv + argc);
        return tolvarine::helperMain(words);
    } catch (...) {
        return static_cast<int>(tolvarine::ExitCode::IoFailed);
    }
}
