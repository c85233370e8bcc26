#include "transaction/move.h"

#include <algorithm>

#include "platform/path_text.h"

namespace tolvarine {
namespace {

bool isDirectory(System& system, const Path& path) {
    const Attributes attributes = system.queryAttributes(path);
    return attributes.presence == Presence::Present && attributes.directory;
}

}  // namespace

IoResult createDirectories(System& system, const Path& directory) {
    if (directory.empty()) return IoResult::failed(0);
    // Walk up to the deepest directory that exists, then create the rest going down again. An
    // entry that cannot be queried is simply tried: createDirectory accepts a directory already
    // there and refuses anything else.
    std::vector<Path> missing;
    for (Path p = directory; !p.empty() && !isDirectory(system, p); p = parentPath(p))
        missing.push_back(p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (const IoResult created = system.createDirectory(*it); !created) return created;
    return {};
}

IoResult flushDirectoriesOf(System& system, const std::vector<Path>& paths) {
    std::vector<Path> flushed;
    for (const Path& path : paths) {
        const Path directory = parentPath(path);
        if (std::find(flushed.begin(), flushed.end(), directory) != flushed.end()) continue;
        if (directory.empty()) return IoResult::failed(0);
        if (const IoResult done = system.flushDirectory(directory); !done) return done;
        flushed.push_back(directory);
    }
    return {};
}

IoResult moveWithParents(System& system, const Path& from, const Path& to) {
    const IoResult created = createDirectories(system, parentPath(to));
    return created ? system.moveFile(from, to) : created;
}

IoResult moveHeldWithParents(System& system, FileHandle file, const Path& from, const Path& to) {
    const IoResult created = createDirectories(system, parentPath(to));
    return created ? system.moveHeldFile(file, from, to) : created;
}

}  // namespace tolvarine
