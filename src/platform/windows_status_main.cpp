// The status tool's Windows entry point: a console program taking the UTF-16 argument vector
// (linked with -municode).
#include "platform/program.h"

int wmain(int argc, wchar_t** argv) { return tolvarine::statusEntry(argc, argv); }
