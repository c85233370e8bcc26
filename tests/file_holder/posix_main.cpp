// A second process that holds a file open for a moment, as a virus scanner or sync client does:
// tolvarine-file-holder FILE MS MARKER [exclusive] (testing::holdFile). Exits 0, or 2 when it
// cannot.
#include <cstdint>
#include <string>

#include "base/text.h"
#include "support/files.h"

int main(int argc, char** argv) {
    std::uint64_t ms = 0;
    if (argc < 4 || argc > 5 || !tolvarine::parseUnsigned64(argv[2], ms)) return 2;
    const auto sharing = argc == 5 && std::string(argv[4]) == "exclusive"
                             ? tolvarine::testing::Sharing::Nothing
                             : tolvarine::testing::Sharing::ReadWrite;
    return tolvarine::testing::holdFile(argv[1], ms, argv[3], sharing) ? 0 : 2;
}
