/*
 * Keeps one decimal number in a file of its own, read strictly and replaced as a whole.
 */
#include "record/sequence_file.h"

#include <string>
#include <vector>

#include "base/text.h"
#include "record/atomic_file.h"
#include "record/record_reader.h"

namespace tolvarine {
bool readSequenceFile(const Installation& installation, std::uint64_t& sequence) {
    std::vector<std::string> lines;
    // The count is tested before front(), which an empty list does not have; a second line makes
    // the file invalid even when the first is a number.
    return readLines(installation.system(), installation.sequencePath(), lines) &&
           lines.size() == 1 && parseUnsigned64(lines.front(), sequence);
}

Outcome writeSequenceFile(const Installation& installation, std::uint64_t sequence) {
    const Path file = installation.sequencePath();
    const Result<void> written =
        writeFileAtomically(installation.system(), file, std::to_string(sequence));
    return written ? Outcome::done()
                   : Outcome::failed(ExitCode::IoFailed, Step::SequenceWrite, written).about(file);
}

}  // namespace tolvarine
