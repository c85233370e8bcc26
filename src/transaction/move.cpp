/*
 * Prepares destinations for file moves and puts finished moves on stable storage. Both move
 * functions build the destination's parent chain through createDirectories and move only if that
 * succeeds. Directories created for a move that then fails are left in place. Neither calls
 * flushDirectoriesOf, so a caller that needs durability calls it after its moves.
 */
#include "transaction/move.h"

#include <algorithm>

#include "platform/path_text.h"

namespace tolvarine {
namespace {

// A failed query counts as no directory, so createDirectories climbs past that entry and later
// tries to create it.
bool isDirectory(System& system, const Path& path) {
    const Attributes attributes = system.queryAttributes(path);
    return attributes.presence == Presence::Present && attributes.directory;
}

}  // namespace

Result<void> createDirectories(System& system, const Path& directory) {
    if (directory.empty()) return SystemError::unreported(Unreported::NoParentDirectory);
    // Walk up to the deepest directory that exists, then create the rest going down again. An
    // entry that cannot be queried is simply tried: createDirectory accepts a directory already
    // there and refuses anything else.
    std::vector<Path> missing;
    // If only a exists, a/b/c collects a/b/c, then a/b; the reverse loop below creates a/b first.
    for (Path p = directory; !p.empty() && !isDirectory(system, p); p = parentPath(p))
        missing.push_back(p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (const Result<void> created = system.createDirectory(*it); !created) return created;
    return {};
}

Result<void> flushDirectoriesOf(System& system, const std::vector<Path>& paths) {
    std::vector<Path> flushed;
    for (const Path& path : paths) {
        const Path directory = parentPath(path);
        if (std::find(flushed.begin(), flushed.end(), directory) != flushed.end()) continue;
        // A bare file name fails the whole call, though directories earlier in the list are
        // already flushed.
        if (directory.empty()) return SystemError::unreported(Unreported::NoParentDirectory);
        if (const Result<void> done = system.flushDirectory(directory); !done) return done;
        flushed.push_back(directory);
    }
    return {};
}

Result<void> moveWithParents(System& system, const Path& from, const Path& to) {
    const Result<void> created = createDirectories(system, parentPath(to));
    return created ? system.moveFile(from, to) : created;
}

Result<void> moveHeldWithParents(System& system, FileHandle file, const Path& from,
                                 const Path& to) {
    const Result<void> created = createDirectories(system, parentPath(to));
    return created ? system.moveHeldFile(file, from, to) : created;
}

}  // namespace tolvarine
