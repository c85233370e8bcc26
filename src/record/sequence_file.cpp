#include "record/sequence_file.h"

#include <string>
#include <vector>

#include "base/text.h"
#include "platform/path_text.h"
#include "record/atomic_file.h"
#include "record/record_reader.h"

namespace tolvarine {
namespace {

Path sequencePath(const Path& root) { return joinPath(root, pathFromAscii(SequenceFileName)); }

}  // namespace

bool readSequenceFile(const Path& root, std::uint64_t& sequence) {
    std::vector<std::string> lines;
    return readLines(sequencePath(root), lines) && lines.size() == 1 &&
           parseUnsigned64(lines.front(), sequence);
}

bool writeSequenceFile(const Path& root, std::uint64_t sequence) {
    return writeFileAtomically(sequencePath(root), std::to_string(sequence));
}

}  // namespace tolvarine
