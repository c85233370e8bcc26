// The status tool's Windows entry point: a console program taking the UTF-16 argument vector
// (linked with -municode); the report goes out as UTF-8 bytes in binary mode, so that its line
// ends and non-ASCII paths arrive unchanged.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/status.h"

int wmain(int argc, wchar_t** argv) {
    try {
        const std::vector<std::wstring> words(argv + (argc > 0 ? 1 : 0), argv + argc);
        std::string out, err;
        const int code = tolvarine::client::statusCommand(words, out, err);
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fwrite(err.data(), 1, err.size(), stderr);
        return std::fflush(stdout) == 0 ? code : 1;
    } catch (...) {
        return 1;
    }
}
