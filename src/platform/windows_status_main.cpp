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
        std::string out;
        const int code = tolvarine::client::statusCommand(words, out);
        FILE* stream = code == 0 ? stdout : stderr;
        _setmode(_fileno(stream), _O_BINARY);
        std::fwrite(out.data(), 1, out.size(), stream);
        return std::fflush(stream) == 0 ? code : 1;
    } catch (...) {
        return 1;
    }
}
