// The example application's Windows entry point: the UTF-16 argument vector (linked with
// -municode).
#include "example_app.h"

int wmain(int argc, wchar_t** argv) {
    try {
        return example::exampleMain({argv, argv + argc});
    } catch (...) {
        return 2;
    }
}
