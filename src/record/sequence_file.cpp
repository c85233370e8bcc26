#include "record/sequence_file.h"

#include <exception>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/path_text.h"
#include "record/atomic_file.h"
#include "record/record_reader.h"

namespace tolvarine {
namespace {

Path sequencePath(const Path& root) { return joinPath(root, pathFromAscii(SequenceFileName)); }

}  // namespace

bool readSequenceFile(const Path& root, std::uint64_t& sequence) {
    try {
        std::vector<std::string> lines;
        return readLines(sequencePath(root), lines) && lines.size() == 1 &&
               parseUnsigned64(lines.front(), sequence);
    } catch (const std::exception&) {
        return false;
    }
}

Outcome writeSequenceFile(const Path& root, std::uint64_t sequence) {
    if (const IoResult written = writeFileAtomically(sequencePath(root), std::to_string(sequence));
        !written)
        return Outcome::failed(ExitCode::IoFailed, Step::SequenceWrite, written);
    return Outcome::done();
}

}  // namespace tolvarine
