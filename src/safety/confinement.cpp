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

namespace {

Resolution failure(const FinalPath& answer) {
    return answer.tooLong ? Resolution::TooLong : Resolution::Failed;
}

}  // namespace

Resolution resolveWeakly(System& system, const Path& path, Path& out) {
    FinalPath whole = system.finalPath(path);
    if (whole.presence == Presence::Present) {
        out = std::move(whole.path);
        return Resolution::Resolved;
    }
    if (whole.presence == Presence::Failed) return failure(whole);

    // Some leading part is missing: resolve the existing prefix, keep the rest as normalised text.
    const PathParts<NativeStyle> parts =
        NativePathText::split(NativePathText::lexicallyNormal(path));
    // The walk starts at the volume (a drive, a share, a device), which alone can be opened:
    // "\\server\" or "\??\" names nothing. "." stands for a relative path's working directory.
    Path current = NativePathText::walkStart(parts);
    std::size_t i = NativePathText::volumeComponents(parts);
    for (;; ++i) {
        FinalPath prefix = system.finalPath(current);
        if (prefix.presence == Presence::Failed) return failure(prefix);
        if (prefix.presence == Presence::Missing) break;
        current = std::move(prefix.path);
        if (i == parts.components.size()) break;
        current = joinPath(current, parts.components[i]);
    }
    for (; i < parts.components.size(); ++i) current = joinPath(current, parts.components[i]);
    out = std::move(current);
    return Resolution::Resolved;
}

bool weaklyCanonical(System& system, const Path& path, Path& out) {
    return resolveWeakly(system, path, out) == Resolution::Resolved;
}

// Only a path too long for the system is told apart: any other failed resolution is refused as
// outside, as it always was.
Placement rootPlacement(const Installation& installation, const Path& candidate) {
    const auto refused = [](Resolution r) {
        return r == Resolution::TooLong ? Placement::Unresolvable : Placement::Outside;
    };
    std::optional<Path>& resolved = installation.resolvedRoot();
    if (!resolved) {
        Path rootForm;
        const Resolution root = resolveWeakly(installation.system(), installation.root(), rootForm);
        if (root != Resolution::Resolved) return refused(root);
        resolved = std::move(rootForm);
    }
    Path candidateForm;
    const Resolution candidateAnswer =
        resolveWeakly(installation.system(), candidate, candidateForm);
    if (candidateAnswer != Resolution::Resolved) return refused(candidateAnswer);
    Path rootForm = *resolved;
    // A drive root (C:\ or /) already ends in the separator and must not get a second one.
    if (rootForm.empty() || rootForm.back() != NativeStyle::preferred)
        rootForm += NativeStyle::preferred;
    return candidateForm.starts_with(rootForm) ? Placement::Inside : Placement::Outside;
}

bool isUnderRoot(const Installation& installation, const Path& candidate) {
    return rootPlacement(installation, candidate) == Placement::Inside;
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
