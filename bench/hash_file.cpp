// Hashes each named file with the helper's own sha256File and prints "digest  path" lines, as
// sha256sum does, so that the benchmark can time that function alone against openssl on the same
// files and check that both agree. Linux only: argument words are the native path text there.
#include <cstdio>
#include <string>

#include "safety/verification.h"

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::string digest;
        if (!tolvarine::sha256File(tolvarine::realSystem(), argv[i], digest)) {
            std::fprintf(stderr, "cannot hash %s\n", argv[i]);
            status = 1;
            continue;
        }
        std::printf("%s  %s\n", digest.c_str(), argv[i]);
    }
    return status;
}
