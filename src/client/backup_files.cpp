#include "client/backup_files.h"

#include <algorithm>

#include "platform/path_text.h"
#include "platform/system.h"
#include "transaction/restore.h"

namespace tolvarine::client {
namespace {

bool walk(System& system, const Path& directory, const std::string& prefix,
          std::vector<std::string>& files) {
    std::vector<Path> names;
    if (!system.listDirectory(directory, names)) return false;
    for (const Path& name : names) {
        const Path entry = joinPath(directory, name);
        const std::string relative = prefix + nativeToUtf8(name);
        const Attributes attributes = system.queryAttributes(entry);
        if (attributes.presence == Presence::Failed) return false;
        if (attributes.presence == Presence::Missing) continue;
        if (!attributes.directory || attributes.reparsePoint) files.push_back(relative);
        else if (!walk(system, entry, relative + "/", files)) return false;
    }
    return true;
}

}  // namespace

bool listBackupFiles(const Installation& installation, std::vector<std::string>& files) {
    System& sys = installation.system();
    const Path backups = installation.previousDirectory();
    const Attributes attributes = sys.queryAttributes(backups);
    std::vector<std::string> found;
    if (attributes.presence == Presence::Missing) {
        files.clear();
        return true;
    }
    if (attributes.presence != Presence::Present || !attributes.directory ||
        attributes.reparsePoint || !walk(sys, backups, "", found))
        return false;
    std::sort(found.begin(), found.end());
    files = std::move(found);
    return true;
}

}  // namespace tolvarine::client
