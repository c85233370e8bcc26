#pragma once
// One scenario on one real file system: the installation is made on a fresh file system mounted
// through the block recorder, the operation runs while the recorder logs what the file system
// sends to its disk, and then every crash state built from that log is mounted (the file system
// replays its own journal), recovered with the helper and checked.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crash_fs/block_log.h"
#include "crash_fs/disk.h"
#include "support/release_fixture.h"

namespace tolvarine::crashfs {

/// The installation a scenario works on, on the mounted file system.
struct Site {
    testing::ReleaseFixture& fixture;
    /// root/bin/app: the example application, the installation's own executable.
    Path app;
    /// A running process of `app` (the application), once a scenario has started one.
    pid_t application = -1;
};

/// One operation and the state it starts from.
struct CrashScenario {
    std::string name;
    /// Brings the fresh installation to the start state; recorded, but before the start mark.
    std::function<void(Site&)> prepare;
    /// The operation whose crash states are checked; it checks its own answers.
    std::function<void(Site&)> run;
    /// The journal's phase when the operation has returned: every crash state that holds all it
    /// had flushed by then must show this phase and its release before anything recovers.
    std::string_view returnPhase;
};

/// What a scenario's crash states showed.
struct CrashFigures {
    std::size_t writes = 0;
    std::size_t barriers = 0;
    std::size_t states = 0;
    /// One line per state that lost something: the state's name and what was wrong.
    std::vector<std::string> findings;
    /// Why the scenario could not be recorded or checked at all; empty when it was.
    std::string error;
    double recordSeconds = 0;
    double checkSeconds = 0;
};

/// A fresh file system of this kind, mounted through the recorder at mountPoint().
class Recording {
public:
    explicit Recording(const FileSystemKind& fs);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    /// Makes, serves and mounts the file system; false with error().
    bool begin();
    /// Forces the file system to its disk (when `sync`) and marks the log.
    bool mark(const std::string& label, bool sync = false);
    /// Unmounts, stops the recorder and reads the log; false with error().
    bool finish();

    const std::string& mountPoint() const { return mountPoint_; }
    const std::vector<Record>& records() const { return records_; }
    const std::string& error() const { return error_; }
    /// The log index just after the last barrier before `index` (0 when none): a point that the
    /// file system had made durable.
    std::size_t durablePointBefore(std::size_t index) const;

    /// Builds the crash state on top of the disk at `base`, mounts it at mountPoint() and
    /// answers what `check` finds there ("does not mount" when it does not).
    std::string visit(const CrashState& state, std::size_t base,
                      const std::function<std::string()>& check);

private:
    bool fail(std::string why);

    FileSystemKind fs_;
    testing::TempDir work_;
    std::string mountPoint_;
    std::string baseImage_;
    std::string preImage_;
    std::size_t preImageAt_ = static_cast<std::size_t>(-1);
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<LoopDevice> loop_;
    std::vector<Record> records_;
    std::string error_;
};

/// Which states to check: TOLVARINE_CRASH_FS_FULL=1 gives every prefix and many subsets,
/// otherwise a bounded sample (every barrier, the middle prefix and one subset per epoch).
StateSelection defaultSelection();
/// True when TOLVARINE_CRASH_FS_FULL=1.
bool fullCrashStates();

/// What is wrong at a crash state once the helper's recover has run there: the release is not
/// exactly the old one (or the new one where the journal says "confirmed"), the journal does not
/// parse, a backup is left behind, or a following apply of the same plan (re-staged) fails.
std::string recoveredProblem(testing::ReleaseFixture& f);

/// What is wrong at a crash state that holds everything the operation had flushed when it
/// returned: the journal is not at `returnPhase`, or the release is not the one of that phase.
std::string returnedProblem(const testing::ReleaseFixture& f, std::string_view returnPhase);

/// Records the scenario on a fresh file system and checks its crash states with `check`.
CrashFigures runScenario(const FileSystemKind& fs, const CrashScenario& scenario,
                         const StateSelection& selection,
                         const std::function<std::string(testing::ReleaseFixture&)>& check =
                             recoveredProblem);

/// The scenarios: apply (with and without a restart), recover of each unfinished phase, a
/// re-entrant prepare-boot and confirm, each run by the helper's executable.
const std::vector<CrashScenario>& helperScenarios();

/// Starts a program with arguments without waiting for it; its pid, or -1.
pid_t startProgram(const std::vector<std::string>& words);
/// Ends a process started by startProgram and reaps it.
void endProgram(pid_t& pid);

}  // namespace tolvarine::crashfs
