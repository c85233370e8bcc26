#include "record/atomic_file.h"

#include "platform/system.h"

namespace tolvarine {

// The temporary file lies beside the target, so the final rename never crosses a volume and
// replaces the target in one step: a reader sees the old content or the new, never a mixture.
IoResult writeFileAtomically(System& sys, const Path& target, std::string_view bytes) {
    const Path temporary = temporaryPathFor(target);
    FileHandle handle{};
    if (const IoResult created = sys.createTemporary(temporary, handle); !created) return created;
    ScopedFile file(sys, handle);
    // The data must be on stable storage before the rename makes it the target.
    IoResult durable = sys.writeFile(handle, bytes);
    if (durable) durable = sys.flushFile(handle);
    file.reset();
    if (!durable) {
        (void)sys.deleteFile(temporary);
        return durable;
    }
    return sys.replaceFile(temporary, target);
}

}  // namespace tolvarine
