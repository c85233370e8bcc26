#include "core/outcome.h"

#include <array>
#include <utility>

namespace tolvarine {

std::string_view stepWord(Step step) {
    static constexpr std::array<std::string_view, 48> words{
        "done", "command-line", "root-check", "plan-path", "lock", "temporary-journal",
        "journal-read", "journal-phase", "wait-for-exit", "plan-read", "item-missing",
        "item-not-regular", "item-outside-root", "item-size", "item-unreadable", "item-digest",
        "staged-helper-file", "free-space", "installed-path", "room", "backup-directory",
        "move-current-to-previous", "move-staged-to-current", "journal-write", "sequence-write",
        "restore-item", "restore-sequence", "backup-flush", "restart-path", "restart-start",
        "process-identity", "image-outside-root", "boot-armed", "reentrant-boot", "confirm-checks",
        "journal-set-aside", "not-corrupt", "backups-present", "backups-unlisted", "rename-failed",
        "path-unresolvable", "item-changed", "boot-attempt-in-progress",
        "release-signature", "release-manifest", "release-product", "release-downgrade",
        "trust-store",
    };
    static_assert(words.size() == static_cast<std::size_t>(LastStep) + 1);
    return words[static_cast<std::size_t>(step)];
}

Outcome Outcome::at(ExitCode code, Step step, std::string item) {
    Outcome outcome;
    outcome.code = code;
    outcome.step = step;
    outcome.item = std::move(item);
    return outcome;
}

Outcome Outcome::failed(ExitCode code, Step step, const SystemError& error, std::string item) {
    Outcome outcome = at(code, step, std::move(item));
    outcome.error = error;
    return outcome;
}

Outcome Outcome::about(const Path& where) && {
    path = nativeToUtf8(where);
    return std::move(*this);
}

}  // namespace tolvarine
