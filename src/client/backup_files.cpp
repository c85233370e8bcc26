/*
 * Lists the backup tree through System, going down into plain directories and adding everything
 * else to one flat list of relative paths, which is sorted at the end because the directory order
 * is not fixed. A failure at any depth gives up the whole answer, so a caller never mistakes part
 * of a list for all of it.
 */
#include "client/backup_files.h"

#include <algorithm>

#include "platform/path_text.h"
#include "platform/system.h"

namespace tolvarine::client {
namespace {

bool walk(System& system, const Path& directory, const std::string& prefix,
          std::vector<std::string>& files) {
    const Result<std::vector<Path>> names = system.listDirectory(directory);
    if (!names) return false;
    for (const Path& name : *names) {
        const Path entry = joinPath(directory, name);
        const std::string relative = prefix + nativeToUtf8(name);
        const Attributes attributes = system.queryAttributes(entry);
        if (attributes.presence == Presence::Failed) return false;
        // An entry that went away between the listing and this query is no backup any more and is
        // passed over.
        if (attributes.presence == Presence::Missing) continue;
        if (!attributes.directory || attributes.reparsePoint) files.push_back(relative);
        else if (!walk(system, entry, relative + "/", files)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> listBackupFiles(const Installation& installation) {
    System& sys = installation.system();
    const Path backups = installation.previousDirectory();
    const Attributes attributes = sys.queryAttributes(backups);
    std::vector<std::string> files;
    if (attributes.presence == Presence::Missing) return files;
    if (attributes.presence != Presence::Present || !attributes.directory ||
        attributes.reparsePoint || !walk(sys, backups, "", files))
        return std::nullopt;
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace tolvarine::client
