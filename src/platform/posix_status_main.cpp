// The status tool's POSIX entry point: the argument words as native byte strings, the report on
// standard output, a refusal's reason on standard error, the exit code from statusCommand.
#include <cstdio>
#include <string>
#include <vector>

#include "client/status.h"

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
        std::string out, err;
        const int code = tolvarine::client::statusCommand(words, out, err);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fwrite(err.data(), 1, err.size(), stderr);
        return std::fflush(stdout) == 0 ? code : 1;
    } catch (...) {
        return 1;
    }
}
