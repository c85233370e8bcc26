#pragma once
// An installation with an old release in place and a new one staged, for every test that needs a
// release: apply, restore, recover and the boot handshake.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/installation.h"
#include "record/plan.h"
#include "support/files.h"

namespace tolvarine::testing {

/// A process id that names no process: far above any id the systems hand out, yet positive as a
/// signed 32-bit value.
inline constexpr std::uint64_t UnusedPid = 0x7FFFFFF0u;

/// The transaction id a ReleaseFixture uses unless told otherwise.
inline constexpr std::string_view DefaultTransactionId = "4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b";

/// A fresh TempDir as installation root (by default under the system's temporary directory)
/// holding:
///  - the old release (sequence 41): the five content files directly under the root;
///  - the new release (sequence 42): five files of other content and sizes under
///    "staging/42/<name>";
///  - the plan file "update.plan" describing the new release (stagedPath, SHA-256 by sha256File,
///    size), without any phase line, as the application writes it.
/// No journal, no backup directory and no trace log exist until a test makes them. `plan()` can
/// be changed and written again with `writePlan()`.
class ReleaseFixture {
public:
    explicit ReleaseFixture(std::string_view transactionId = DefaultTransactionId);
    /// The same with a root of `rootLength` characters (or the TempDir's own, when that is
    /// longer): directories of up to 40 'r' below the TempDir.
    ReleaseFixture(std::string_view transactionId, std::size_t rootLength);
    /// The same installation, its root a fresh directory inside `parent`.
    ReleaseFixture(std::string_view transactionId, const Path& parent);

    const Path& root() const { return root_; }
    /// The installation at the root over the fixture's System (the real one unless a test handed
    /// its own to useSystem), as a command under test gets it.
    Installation installation() const { return Installation(root_, *system_); }
    /// The same over `system`.
    Installation installation(System& system) const { return Installation(root_, system); }
    /// The System that installation() runs over from now on.
    void useSystem(System& system) { system_ = &system; }
    System& system() const { return *system_; }
    /// The root joined with a '/'-separated ASCII relative path.
    Path operator/(std::string_view relative) const;

    /// The plan of the new release, phase empty; what parsePlan reads from planPath().
    Plan& plan() { return plan_; }
    const Plan& plan() const { return plan_; }
    /// root / "update.plan".
    Path planPath() const { return *this / "update.plan"; }
    /// Writes plan() as a plan file (no phase line) to planPath().
    void writePlan() const;
    /// Stages the new release once more, under "staging/<directory>/", and writes its plan with
    /// `transactionId` to root / "<directory>.plan"; that plan file's path.
    Path stageAgain(std::string_view transactionId, std::string_view directory) const;
    /// Stages `text` as the new release's "release.manifest.json" in place of newContent(3), with
    /// plan() and the plan file to match. The example applications take a release whose
    /// manifest begins with "broken" for one that does not work.
    void stageManifest(std::string_view text);
    /// Writes the release's trusted description as the example application's update step reads
    /// it ("previous=N", "next=N", then "name|stagedPath|sha256|size" per item of plan()) to
    /// root / "release-42.txt"; that file's path.
    Path writeExampleRelease() const;
    /// Writes plan() with `phase` as the journal, byte for byte as serializePlan gives it.
    void writeJournal(std::string_view phase) const;
    /// The journal's bytes; empty when there is none.
    std::string journal() const;
    /// The trace log's bytes; empty when there is none.
    std::string trace() const;
    /// The trace log's lines, without their CR LF.
    std::vector<std::string> traceLines() const;

    /// Content of item i in the old (installed) and the new (staged) release.
    static std::string oldContent(std::size_t i);
    static std::string newContent(std::size_t i);
    /// root / name, root / stagedPath and root / ".tolvarine-previous" / transactionId / name of
    /// item i.
    Path installedPath(std::size_t i) const;
    Path stagedPath(std::size_t i) const;
    Path backupPath(std::size_t i) const;

    /// Puts the tree where an apply leaves it at "staged_moved_to_current" and later: the old
    /// files moved to their backup paths, the staged files moved into place.
    void installNewRelease() const;

    /// Success when each of the five installed files holds exactly the old (or new) content.
    ::testing::AssertionResult holdsOldRelease() const;
    ::testing::AssertionResult holdsNewRelease() const;

private:
    ReleaseFixture(std::string_view transactionId, const Path& parent, std::size_t rootLength);

    TempDir dir_;
    Path root_;
    Plan plan_;
    System* system_ = &realSystem();
};

/// Hands the fixture `system` for its lifetime, then the System it had before.
class UsingSystem {
public:
    UsingSystem(ReleaseFixture& fixture, System& system)
        : fixture_(fixture), previous_(fixture.system()) {
        fixture.useSystem(system);
    }
    ~UsingSystem() { fixture_.useSystem(previous_); }
    UsingSystem(const UsingSystem&) = delete;
    UsingSystem& operator=(const UsingSystem&) = delete;

private:
    ReleaseFixture& fixture_;
    System& previous_;
};

/// The record text of a plan file for `plan`: the journal's lines without the phase line.
std::string planFileText(const Plan& plan);

/// `plan` at the phase that `word` names; for a word that names none, with that word as read.
Plan withPhase(Plan plan, std::string_view word);

/// serializePlan of `plan` at the phase word `word`, known or not, byte for byte.
std::string journalText(const Plan& plan, std::string_view word);

/// The trace log text of these lines, each ended by CR LF.
std::string traceText(const std::vector<std::string>& lines);

}  // namespace tolvarine::testing
