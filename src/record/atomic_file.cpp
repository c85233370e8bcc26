#include "record/atomic_file.h"

#include <array>
#include <cstddef>

#include "platform/path_text.h"
#include "platform/system.h"

namespace tolvarine {

// The temporary file lies beside the target, so the final rename never crosses a volume and
// replaces the target in one step: a reader sees the old content or the new, never a mixture.
Result<void> writeFileAtomically(System& sys, const Path& target, std::string_view bytes,
                                 WriteStep& failed) {
    const Path temporary = temporaryPathFor(target);
    failed = WriteStep::Create;
    const Result<FileHandle> created = sys.createTemporary(temporary);
    if (!created) return created.error();
    const FileHandle handle = *created;
    ScopedFile file(sys, handle);
    // The data must be on stable storage before the rename makes it the target.
    failed = WriteStep::Write;
    Result<void> durable = sys.writeFile(handle, bytes);
    if (durable) {
        failed = WriteStep::Flush;
        durable = sys.flushFile(handle);
    }
    file.reset();
    if (!durable) {
        (void)sys.deleteFile(temporary);
        return durable;
    }
    failed = WriteStep::Rename;
    return replaceDurably(sys, temporary, target);
}

// A rename is only a change of the directory's names: until the directory is flushed, a power
// loss may take it back although the call answered.
Result<void> replaceDurably(System& sys, const Path& from, const Path& to) {
    if (const Result<void> renamed = sys.replaceFile(from, to); !renamed) return renamed;
    return sys.flushDirectory(parentPath(to));
}

Result<void> writeFileAtomically(System& system, const Path& target, std::string_view bytes) {
    WriteStep failed{};
    return writeFileAtomically(system, target, bytes, failed);
}

std::string_view writeStepName(WriteStep step) {
    static constexpr auto names = TOLVARINE_WORD_ARRAY(TOLVARINE_WRITE_STEPS);
    return wordOf(names, step);
}

}  // namespace tolvarine
