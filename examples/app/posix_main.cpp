// The example application's POSIX entry point.
#include "example_app.h"

int main(int argc, char** argv) {
    try {
        return example::exampleMain({argv, argv + argc});
    } catch (...) {
        return 2;
    }
}
