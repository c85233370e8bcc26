#pragma once
// A System that shows a real directory as the network share \\server\share, answering as the
// system answers for a share: final paths come back in \\server\share\... form, and the server
// alone ("\\server\") cannot be opened and is no absence either (ERROR_BAD_PATHNAME). Windows
// path forms only.

#include <utility>

#include "platform/path_text.h"
#include "support/forwarding_system.h"

namespace tolvarine::testing {

/// Serves `directory` as \\server\share.
class ShareSystem : public ForwardingSystem {
public:
    explicit ShareSystem(Path directory)
        : directory_(std::move(directory)), resolved_(realSystem().finalPath(directory_).path) {}

    /// The share's own name.
    static Path share() { return pathFromAscii("\\\\server\\share"); }

    FinalPath finalPath(const Path& path) override {
        if (serverOnly(path)) {
            serverAsked = true;
            return FinalPath{Presence::Failed, {}};
        }
        Path real;
        if (!onShare(path, real)) return ForwardingSystem::finalPath(path);
        FinalPath final = ForwardingSystem::finalPath(real);
        if (final.presence == Presence::Present && final.path.starts_with(resolved_))
            final.path = share() + final.path.substr(resolved_.size());
        return final;
    }

    Attributes queryAttributes(const Path& path) override {
        Path real;
        return onShare(path, real) ? ForwardingSystem::queryAttributes(real)
                                   : ForwardingSystem::queryAttributes(path);
    }

    /// True once anything asked for the final path of the server alone.
    bool serverAsked = false;

private:
    static Path backslashed(Path path) {
        for (NativeChar& c : path)
            if (c == NativeChar('/')) c = NativeChar('\\');
        return path;
    }
    static bool serverOnly(const Path& path) {
        const Path text = backslashed(path);
        return text == pathFromAscii("\\\\server") || text == pathFromAscii("\\\\server\\");
    }
    bool onShare(const Path& path, Path& real) const {
        const Path text = backslashed(path), name = share();
        if (!text.starts_with(name) || (text.size() > name.size() && text[name.size()] != '\\'))
            return false;
        real = directory_ + text.substr(name.size());
        return true;
    }

    Path directory_;
    Path resolved_;
};

}  // namespace tolvarine::testing
