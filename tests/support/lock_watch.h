#pragma once
// A double that looks, at every write under the root, whether the installation lock is held: a
// second lock on the lock file, tried without waiting, must then be refused.

#include <string>
#include <vector>

#include "core/installation.h"
#include "platform/path_text.h"
#include "support/forwarding_system.h"
#include "transaction/installation_lock.h"

namespace tolvarine::testing {

/// Forwards to `inner`; each replace, move, copy or tree removal made while the lock of `root` is
/// free is noted before it is forwarded.
class LockWatch : public ForwardingSystem {
public:
    LockWatch(Path root, System& inner = realSystem())
        : ForwardingSystem(inner), root_(std::move(root)) {}

    /// True when another helper could take the lock now. Takes it for a moment when free.
    bool lockIsFree() {
        InstallationLock probe;
        return probe.tryAcquire(Installation(root_, inner()));
    }

    /// What was written with the lock free, as "<operation> <UTF-8 path>", in order.
    const std::vector<std::string>& unlockedWrites() const { return unlocked_; }

    Result<void> replaceFile(const Path& from, const Path& to) override {
        note("replace", to);
        return ForwardingSystem::replaceFile(from, to);
    }
    Result<void> moveFile(const Path& from, const Path& to) override {
        note("move", to);
        return ForwardingSystem::moveFile(from, to);
    }
    Result<void> moveHeldFile(FileHandle file, const Path& from, const Path& to) override {
        note("move", to);
        return ForwardingSystem::moveHeldFile(file, from, to);
    }
    Result<void> copyFile(const Path& from, const Path& to) override {
        note("copy", to);
        return ForwardingSystem::copyFile(from, to);
    }
    Result<void> removeTree(const Path& path) override {
        note("remove", path);
        return ForwardingSystem::removeTree(path);
    }

private:
    void note(const char* operation, const Path& path) {
        if (lockIsFree()) unlocked_.push_back(std::string(operation) + " " + nativeToUtf8(path));
    }

    Path root_;
    std::vector<std::string> unlocked_;
};

}  // namespace tolvarine::testing
