// The sample application's Windows entry point: the UTF-16 argument vector (linked with -municode).
#include "sample_app.h"

int wmain(int argc, wchar_t** argv) {
    try {
        return tolvarine::sample::sampleAppMain({argv, argv + argc});
    } catch (...) {
        return 2;
    }
}
