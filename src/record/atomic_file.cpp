#include "record/atomic_file.h"

#include "platform/path_text.h"
#include "platform/system.h"

namespace tolvarine {

Path temporaryPathFor(const Path& target) { return target + pathFromAscii(".tmp"); }

// The temporary file lies beside the target, so the final rename never crosses a volume and
// replaces the target in one step: a reader sees the old content or the new, never a mixture.
bool writeFileAtomically(const Path& target, std::string_view bytes, WriteStep& failed) {
    System& sys = system();
    const Path temporary = temporaryPathFor(target);
    FileHandle handle{};
    failed = WriteStep::Create;
    if (!sys.createTemporary(temporary, handle)) return false;
    ScopedFile file(handle);
    // The data must be on stable storage before the rename makes it the target.
    failed = WriteStep::Write;
    bool durable = sys.writeFile(handle, bytes);
    if (durable) failed = WriteStep::Flush;
    durable = durable && sys.flushFile(handle);
    file.reset();
    if (!durable) {
        (void)sys.deleteFile(temporary);
        return false;
    }
    failed = WriteStep::Rename;
    return replaceDurably(temporary, target);
}

// A rename is only a change of the directory's names: until the directory is flushed, a power
// loss may take it back although the call answered.
bool replaceDurably(const Path& from, const Path& to) {
    System& sys = system();
    return sys.replaceFile(from, to) && sys.flushDirectory(parentPath(to));
}

bool writeFileAtomically(const Path& target, std::string_view bytes) {
    WriteStep failed{};
    return writeFileAtomically(target, bytes, failed);
}

std::string_view writeStepName(WriteStep step) {
    switch (step) {
        case WriteStep::Record: return "record";
        case WriteStep::Create: return "create";
        case WriteStep::Write: return "write";
        case WriteStep::Flush: return "flush";
        case WriteStep::Rename: return "rename";
    }
    return "unknown";
}

}  // namespace tolvarine
