#include "transaction/move.h"

#include <algorithm>
#include <vector>

#include "platform/path_text.h"
#include "platform/system.h"

namespace tolvarine {
namespace {

bool isDirectory(const Path& path) {
    const Attributes attributes = system().queryAttributes(path);
    return attributes.presence == Presence::Present && attributes.directory;
}

}  // namespace

bool createDirectories(const Path& directory) {
    if (directory.empty()) return false;
    // Walk up to the deepest directory that exists, then create the rest going down again. An
    // entry that cannot be queried is simply tried: createDirectory accepts a directory already
    // there and refuses anything else.
    std::vector<Path> missing;
    for (Path p = directory; !p.empty() && !isDirectory(p); p = parentPath(p)) {
        missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!system().createDirectory(*it)) return false;
    }
    return true;
}

bool flushDirectoriesOf(const std::vector<Path>& paths) {
    std::vector<Path> flushed;
    for (const Path& path : paths) {
        const Path directory = parentPath(path);
        if (std::find(flushed.begin(), flushed.end(), directory) != flushed.end()) continue;
        if (directory.empty() || !system().flushDirectory(directory)) return false;
        flushed.push_back(directory);
    }
    return true;
}

bool moveWithParents(const Path& from, const Path& to) {
    const Path parent = parentPath(to);
    if (parent.empty() || !createDirectories(parent)) return false;
    return system().moveFile(from, to);
}

}  // namespace tolvarine
