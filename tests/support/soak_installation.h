#pragma once
// One installation that a soak takes through release after release: every release's content is
// known, so the installed files can be named by the release they hold, and whatever the helper
// leaves under its backup directory can be listed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native.h"
#include "support/files.h"

namespace tolvarine::testing {

/// Content of item i of release `sequence`: small, differing from release to release in bytes
/// and mostly in size.
std::string releaseContent(std::uint64_t sequence, std::size_t item);

/// What the journal says, read by the test on its own: the text's key=value lines.
struct JournalSummary {
    /// False when there is no journal.
    bool present = false;
    std::string phase;
    std::string transactionId;
    std::uint64_t previousSequence = 0;
    std::uint64_t nextSequence = 0;
};

/// A fresh root holding release `first` and the example application under "bin/".
class SoakInstallation {
public:
    explicit SoakInstallation(std::uint64_t first);

    const Path& root() const { return dir_.path(); }
    /// The example application's copy under the root, whose processes may arm a boot.
    const Path& application() const { return application_; }
    /// root / "update.plan".
    Path planPath() const;

    /// Stages release `next` under "staging/<next>/" and writes its plan, from `next` - 1, with
    /// `transactionId`, to planPath().
    void stage(std::uint64_t next, std::string_view transactionId) const;
    /// Removes the staging directory and the trace log, between rounds.
    void tidy() const;

    /// The release, among `candidates`, that all five installed files hold byte for byte.
    std::optional<std::uint64_t> installedRelease(const std::vector<std::uint64_t>& candidates)
        const;
    /// Per item, which of `candidates` it holds, "missing" or its size: for a failure message.
    std::string describeInstalled(const std::vector<std::uint64_t>& candidates) const;

    JournalSummary journal() const;
    /// The bytes of "release.sequence"; nothing when there is no such file.
    std::optional<std::string> committedSequence() const;
    /// The trace log's text.
    std::string trace() const;

    /// Every file under the backup directory, relative to it, '/'-separated.
    std::vector<std::string> backupFiles() const;
    /// The transaction directories under the backup directory, by name.
    std::vector<std::string> transactionDirectories() const;
    /// Removes the backup directory's contents, so that a leftover is reported once.
    void clearBackups() const;

private:
    Path previousDirectory() const;

    TempDir dir_;
    Path application_;
};

}  // namespace tolvarine::testing
