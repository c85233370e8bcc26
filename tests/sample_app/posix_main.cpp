// The sample application's POSIX entry point: the argument words are native byte strings.
#include "sample_app.h"

int main(int argc, char** argv) {
    try {
        return tolvarine::sample::sampleAppMain({argv, argv + argc});
    } catch (...) {
        return 2;
    }
}
