#include "safety/confinement.h"

#include "platform/path_text.h"
#include "platform/system.h"

namespace tolvarine {

bool validateRoot(const Installation& installation) {
    const Path& root = installation.root();
    if (!isAbsolutePath(root)) return false;
    // Only meaningful for Windows text: on POSIX such a path is relative and was refused already.
    if (root.size() >= 2 && root[0] == NativeChar('\\') && root[1] == NativeChar('\\'))
        return false;
    const Attributes attributes = installation.system().queryAttributes(root);
    return attributes.presence == Presence::Present && !attributes.reparsePoint &&
           attributes.directory;
}

bool weaklyCanonical(System& system, const Path& path, Path& out) {
    FinalPath whole = system.finalPath(path);
    if (whole.presence == Presence::Present) {
        out = std::move(whole.path);
        return true;
    }
    if (whole.presence == Presence::Failed) return false;

    // Some leading part is missing: resolve the existing prefix, keep the rest as normalised text.
    const PathParts<NativeStyle> parts =
        NativePathText::split(NativePathText::lexicallyNormal(path));
    // The walk starts at the volume (a drive, a share, a device), which alone can be opened:
    // "\\server\" or "\??\" names nothing. "." stands for a relative path's working directory.
    Path current = NativePathText::walkStart(parts);
    std::size_t i = NativePathText::volumeComponents(parts);
    for (;; ++i) {
        FinalPath prefix = system.finalPath(current);
        if (prefix.presence == Presence::Failed) return false;
        if (prefix.presence == Presence::Missing) break;
        current = std::move(prefix.path);
        if (i == parts.components.size()) break;
        current = joinPath(current, parts.components[i]);
    }
    for (; i < parts.components.size(); ++i) current = joinPath(current, parts.components[i]);
    out = std::move(current);
    return true;
}

bool isUnderRoot(const Installation& installation, const Path& candidate) {
    std::optional<Path>& resolved = installation.resolvedRoot();
    if (!resolved) {
        Path rootForm;
        if (!weaklyCanonical(installation.system(), installation.root(), rootForm)) return false;
        resolved = std::move(rootForm);
    }
    Path candidateForm;
    if (!weaklyCanonical(installation.system(), candidate, candidateForm)) return false;
    Path rootForm = *resolved;
    // A drive root (C:\ or /) already ends in the separator and must not get a second one.
    if (rootForm.empty() || rootForm.back() != NativeStyle::preferred)
        rootForm += NativeStyle::preferred;
    return candidateForm.starts_with(rootForm);
}

bool hasNoReparsePoints(const Installation& installation, const Path& candidate) {
    const Path& root = installation.root();
    const Path relative = NativePathText::relative(candidate, root);
    if (relative.empty()) return false;
    // Built on the root as passed, so every query is a text the caller could have written.
    Path current = root;
    for (const Path& component : NativePathText::split(relative).components) {
        current = joinPath(current, component);
        const Attributes attributes = installation.system().queryAttributes(current);
        if (attributes.presence != Presence::Present || attributes.reparsePoint) return false;
    }
    return true;
}

}  // namespace tolvarine
