/*
 * Runs an operation on a file system whose disk writes are recorded, then rebuilds the disk for
 * chosen crash points and checks what is found there. runScenario drives it: Recording stacks
 * image, recorder, loop device and mount, the scenario runs between two marks, and finish() takes
 * the stack down and loads the log. visit() then mounts each rebuilt disk at the same mount point,
 * so the fixture's paths serve both phases. Checks report problems as text, and an empty string
 * means none was found.
 */
#include "crash_fs/crash_run.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/exit_code.h"
#include "boot/prepare_boot.h"
#include "record/journal.h"
#include "record/plan.h"
#include "record/record_reader.h"
#include "support/fault_loop.h"
#include "support/files.h"
#include "transaction/recover.h"

extern char** environ;

namespace tolvarine::crashfs {
namespace {

using testing::ReleaseFixture;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A journal that does not parse gives an empty string, so callers compare phases without a
// separate error path.
std::string journalPhase(const ReleaseFixture& f) {
    Plan journal;
    if (!parsePlan(realSystem(), f.installation().journalPath(), journal, ParseMode::Journal))
        return {};
    return std::string(phaseText(journal));
}

int helper(const std::vector<std::string>& words) { return testing::runHelper(words); }

int recoverWithHelper(const ReleaseFixture& f) { return helper({"recover", "--root", f.root()}); }

// The application's wait-pid names no process, so apply goes on at once.
int applyWithHelper(const ReleaseFixture& f, const std::vector<std::string>& more = {}) {
    std::vector<std::string> words{"apply", "--root", f.root(), "--plan", f.planPath(),
                                   "--wait-pid", std::to_string(testing::UnusedPid),
                                   "--timeout-ms", "1000"};
    words.insert(words.end(), more.begin(), more.end());
    return helper(words);
}

// A rollback leaves the staged files where the install had put them: the application stages the
// release again before it asks for the next apply.
void restage(const ReleaseFixture& f) {
    // Items that already hold the new content are left alone, so they add no writes.
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i)
        if (testing::readBytes(f.stagedPath(i)) != ReleaseFixture::newContent(i))
            testing::writeBytes(f.stagedPath(i), ReleaseFixture::newContent(i));
}

std::string strandedBackups(const ReleaseFixture& f) {
    // After a confirm, backups are not reported; in other phases, or with no readable journal,
    // each one found is named.
    if (journalPhase(f) == phase::Confirmed) return {};
    std::string problem;
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i)
        if (testing::exists(f.backupPath(i)))
            problem += "the backup of " + std::string(ExpectedItemNames[i]) + " is left; ";
    return problem;
}

// Shows that the state is not a dead end: a fresh apply must succeed, install the new release and
// await its boot. It changes the tree, so it has to be the last check on a disk.
std::string followingApplyProblem(ReleaseFixture& f) {
    restage(f);
    const int code = applyWithHelper(f);
    if (code != 0) return "the following apply answered " + std::to_string(code) + "; ";
    if (!f.holdsNewRelease()) return "the following apply did not install the new release; ";
    if (journalPhase(f) != phase::AwaitingBootOk)
        return "the following apply left the journal at '" + journalPhase(f) + "'; ";
    return {};
}

// Arms the application: the in-process handshake under InProcessApp (its process is AppPid).
void applyInProcess(Site& s) {
    testing::InProcessApp app(s.app);
    testing::UsingSystem scope(s.fixture, app);
    EXPECT_EQ(testing::applyRelease(s.fixture, false), ExitCode::Ok);
}

// Applies first, since an attempt is armed on an installed release; success here is
// BootAttemptArmed, not Ok.
void armInProcess(Site& s) {
    applyInProcess(s);
    testing::InProcessApp app(s.app);
    EXPECT_EQ(prepareBoot(s.fixture.installation(app), testing::AppPid).code,
              ExitCode::BootAttemptArmed);
}

// apply stopped right after it journaled the phase.
std::function<void(Site&)> applyStoppedAt(std::string_view word) {
    // The lambda owns a copy of the word, because it is kept in the static scenario list, long
    // after this call's view.
    return [phaseWord = std::string(word)](Site& s) {
        testing::InProcessApp app(s.app);
        testing::UsingSystem scope(s.fixture, app);
        testing::runUntilJournaled(s.fixture, phaseWord,
                                   [&] { return testing::applyRelease(s.fixture, false); });
        EXPECT_EQ(journalPhase(s.fixture), phaseWord);
    };
}

// Leaves a half-done rollback behind: a complete apply, then a recover cut off once it has
// journaled RollingBack. The scenario's own recover has to finish that work.
void recoverStoppedAtRollingBack(Site& s) {
    applyInProcess(s);
    testing::InProcessApp app(s.app);
    testing::UsingSystem scope(s.fixture, app);
    testing::runUntilJournaled(s.fixture, phase::RollingBack,
                               [&] { return recover(s.fixture.installation()).code; });
    EXPECT_EQ(journalPhase(s.fixture), phase::RollingBack);
}

void recoverRuns(Site& s) { EXPECT_EQ(recoverWithHelper(s.fixture), 0); }

// Polls every 10 ms, so 60 seconds mean up to 6000 polls. The last check catches a file that
// appears during the final sleep.
bool waitForFile(const Path& path, int seconds) {
    for (int i = 0; i < seconds * 100 && !testing::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return testing::exists(path);
}

// The restarted example application plays its first start: it finds the helper beside the
// release, runs prepare-boot, then confirm.
void prepareRestart(Site& s) { EXPECT_TRUE(testing::installHelper(s.fixture.root())); }

void applyWithRestart(Site& s) {
    EXPECT_EQ(applyWithHelper(s.fixture, {"--restart", s.app}), 0);
    const Path result = s.fixture / "example-app-result.txt";
    EXPECT_TRUE(waitForFile(result, 60));
    // The confirm scenario expects the same two answers, 11 from prepare-boot and 0 from confirm.
    EXPECT_EQ(testing::readBytes(result), "11 0\n");
}

// A real application process, armed by the helper, so that confirm's identity checks pass.
void armRunningApplication(Site& s) {
    EXPECT_EQ(applyWithHelper(s.fixture), 0);
    // The pid is kept in the site because confirm must name the process that was armed, and
    // runScenario ends it later.
    s.application = startProgram({s.app, "sleep", "600000"});
    EXPECT_GT(s.application, 0);
    EXPECT_EQ(helper({"prepare-boot", "--root", s.fixture.root(), "--pid",
                      std::to_string(s.application)}),
              11);
}

}  // namespace

// Sets only paths and directories; starting things is left to begin(), which can report a failure.
Recording::Recording(const FileSystemKind& fs) : fs_(fs) {
    mountPoint_ = work_ / "mnt";
    baseImage_ = work_ / "base.img";
    preImage_ = work_ / "pre.img";
    testing::makeDirectories(mountPoint_);
    testing::makeDirectories(work_ / "served");
}

// Reverses the order of begin(): the mount uses the loop device, which in turn is backed by the
// recorder's file. After a partial begin() some pointers are still null, and resetting those does
// nothing.
Recording::~Recording() {
    unmount(mountPoint_);
    loop_.reset();
    recorder_.reset();
}

// Returning false lets callers both store the reason and fail in one expression.
bool Recording::fail(std::string why) {
    error_ = fs_.name + ": " + why;
    return false;
}

// The recorder serves a copy: the untouched image is the disk the log starts from.
bool Recording::begin() {
    const std::string live = work_ / "live.img";
    if (!makeImage(fs_, baseImage_)) return fail("mkfs failed");
    if (!copyImage(baseImage_, live)) return fail("the image could not be copied");
    recorder_ = std::make_unique<Recorder>();
    if (!recorder_->start(live, work_ / "log", work_ / "served", true))
        return fail("the recorder did not start");
    // The recorder must already serve its disk when the loop device attaches, and the device must
    // exist before the mount. If a step fails, the destructor takes down what was built.
    loop_ = std::make_unique<LoopDevice>();
    if (!loop_->attach(recorder_->disk(), true)) return fail("no loop device");
    std::string why;
    if (!mountDevice(loop_->path(), mountPoint_, fs_, &why)) return fail("mount: " + why);
    return true;
}

bool Recording::mark(const std::string& label, bool sync) {
    // Syncing first pushes earlier writes and their flush ahead of the mark, so that preparation
    // does not count as part of the scenario. The "end" mark goes without it, since an added flush
    // would make data look durable that the operation never flushed itself.
    if (sync && !syncFileSystem(mountPoint_)) return fail("syncfs failed");
    return recorder_->mark(label) || fail("the mark was not written");
}

// Unmounting first lets the file system send its remaining writes, which land after the "end"
// mark. The log is read only once the recorder has stopped, as it is complete only then.
bool Recording::finish() {
    if (!unmount(mountPoint_)) return fail("unmount failed");
    loop_.reset();
    if (!recorder_->stop()) return fail("the recorder did not stop cleanly");
    recorder_.reset();
    return readLog(work_ / "log", records_) || fail("the log does not read");
}

// Gives the index just past the last barrier before `index`, fit for use as a base or a
// durableEnd. With barriers at 2 and 6, index 5 gives 3, and index 2 gives 0.
std::size_t Recording::durablePointBefore(std::size_t index) const {
    for (std::size_t i = index; i-- > 0;)
        if (records_[i].kind == RecordKind::Barrier) return i + 1;
    return 0;
}

std::string Recording::visit(const CrashState& state, std::size_t base,
                             const std::function<std::string()>& check) {
    // States of one run share their base, so the records before it are replayed once and the
    // result is copied for each state. preImageAt_ is set only on success, so a failed build is
    // tried again.
    if (preImageAt_ != base) {
        if (!copyImage(baseImage_, preImage_) || !applyWrites(preImage_, records_, 0, base))
            return "the disk at the start could not be built";
        preImageAt_ = base;
    }
    const std::string image = work_ / "state.img";
    // Each state needs its own copy, because mounting it and running the check can write to the
    // image.
    if (!copyImage(preImage_, image) ||
        !applyWrites(image, records_, base, state.durableEnd, state.extra))
        return "the crash image could not be built";
    // Being local, the device is released after the unmount below, and also when the mount fails.
    LoopDevice loop;
    if (!loop.attach(image)) return "no loop device";
    std::string why;
    if (!mountDevice(loop.path(), mountPoint_, fs_, &why)) return "does not mount: " + why;
    std::string problem = check();
    // Appended rather than returned, so that a failed unmount does not hide what the check found.
    if (!unmount(mountPoint_)) problem += "does not unmount; ";
    return problem;
}

bool fullCrashStates() {
    const char* full = std::getenv("TOLVARINE_CRASH_FS_FULL");
    return full != nullptr && std::string_view(full) == "1";
}

// The full run takes each prefix and up to 16 subsets per epoch, the default one the middle prefix
// and at most one subset. An epoch of four writes thus gives 14 partial states or at most 2. The
// fixed seed makes a log give the same states again.
StateSelection defaultSelection() {
    StateSelection selection;
    selection.everyPrefix = fullCrashStates();
    selection.subsetsPerEpoch = fullCrashStates() ? 16 : 1;
    selection.seed = 14;
    return selection;
}

// The phase is compared first, as it decides which files to expect: the old release after
// RolledBack, the new one otherwise. Nothing is recovered beforehand, so this judges the disk just
// as the crash left it.
std::string returnedProblem(const ReleaseFixture& f, std::string_view returnPhase) {
    const std::string found = journalPhase(f);
    if (found != returnPhase)
        return "returned with the journal at '" + std::string(returnPhase) + "', found '" + found +
               "'; ";
    const bool committed = returnPhase == phase::Confirmed;
    const bool rolledBack = returnPhase == phase::RolledBack;
    if (rolledBack && !f.holdsOldRelease()) return "rolled back, but not the old release; ";
    if (!rolledBack && !f.holdsNewRelease()) return "returned, but not the new release; ";
    // 42 is the sequence that the confirm scenario passes to the helper.
    if (committed && testing::readBytes(f / "release.sequence") != "42")
        return "confirmed, but release.sequence does not hold 42; ";
    return {};
}

// The exit code of recover goes into the comparison, so answer and files must agree. The following
// apply runs only if nothing was wrong, since it would overwrite the evidence.
std::string recoveredProblem(ReleaseFixture& f) {
    const int recovered = recoverWithHelper(f);
    std::string problem = testing::exactProblem(f, static_cast<ExitCode>(recovered));
    problem += strandedBackups(f);
    if (!problem.empty()) return problem;
    return followingApplyProblem(f);
}

CrashFigures runScenario(const FileSystemKind& fs, const CrashScenario& scenario,
                         const StateSelection& selection,
                         const std::function<std::string(ReleaseFixture&)>& check) {
    CrashFigures figures;
    const auto recordStart = std::chrono::steady_clock::now();
    Recording recording(fs);
    // The comma expression stores the error and then returns the figures; a caller must look at
    // error before trusting the counts.
    if (!recording.begin()) return figures.error = recording.error(), figures;
    // Created after begin(), so that its files land on the recorded file system.
    ReleaseFixture f(testing::DefaultTransactionId, recording.mountPoint());
    Site site{f, f / testing::AppExecutable};
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(site.app).parent_path(), ec);
    std::filesystem::copy_file(testing::siblingExecutable("tolvarine-example-app"), site.app, ec);
    // Runs before the "start" mark, whose sync makes the prepared tree part of the starting disk.
    if (scenario.prepare) scenario.prepare(site);
    const bool marked = recording.mark("start", true);
    if (marked) scenario.run(site);
    const bool ended = marked && recording.mark("end");
    // Ends the application even when a mark failed. Its executable lies on the mount, and while it
    // runs the unmount in finish() would find the file system busy.
    endProgram(site.application);
    if (!ended || !recording.finish()) return figures.error = recording.error(), figures;
    figures.recordSeconds = secondsSince(recordStart);

    const std::vector<Record>& records = recording.records();
    // The search for "end" begins at the start mark, so an earlier mark with that label cannot
    // match.
    const std::size_t start = findMark(records, "start"), end = findMark(records, "end", start);
    // The base is the last barrier before the mark, not the mark itself, so writes between the two
    // still belong to an epoch that may be torn.
    const std::size_t base = recording.durablePointBefore(start);
    for (std::size_t i = base; i < end; ++i)
        figures.writes += records[i].kind == RecordKind::Write ? 1 : 0;
    figures.barriers = barrierCount(records, base, end);
    // What the file system had flushed when the operation returned, it must keep.
    const std::size_t returned = recording.durablePointBefore(end);
    const auto checkStart = std::chrono::steady_clock::now();
    for (const CrashState& state : crashStates(records, base, end, selection)) {
        ++figures.states;
        // For records W F W F W, returned is 4: a state with durableEnd 2 may hold any recoverable
        // phase, while one with 4 must show the returned phase. That test precedes check(f), which
        // may recover and so change the disk. An empty returnPhase skips it.
        const std::string problem = recording.visit(state, base, [&] {
            if (state.durableEnd >= returned && !scenario.returnPhase.empty())
                if (std::string lost = returnedProblem(f, scenario.returnPhase); !lost.empty())
                    return lost;
            return check(f);
        });
        // A finding does not stop the loop, so one run lists all failing states by name.
        if (!problem.empty()) figures.findings.push_back(state.name + ": " + problem);
    }
    figures.checkSeconds = secondsSince(checkStart);
    return figures;
}

// Built on the first call and kept, so the reference stays valid. Each entry gives a name, an
// optional preparation, the recorded operation, and the phase the journal must show once that has
// returned.
const std::vector<CrashScenario>& helperScenarios() {
    static const std::vector<CrashScenario> scenarios{
        {"apply", nullptr, [](Site& s) { EXPECT_EQ(applyWithHelper(s.fixture), 0); },
         phase::AwaitingBootOk},
        {"apply_with_restart", prepareRestart, applyWithRestart, phase::Confirmed},
        {"recover_on_prepared", applyStoppedAt(phase::Prepared), recoverRuns, phase::RolledBack},
        {"recover_on_current_moved_to_previous", applyStoppedAt(phase::CurrentMovedToPrevious),
         recoverRuns, phase::RolledBack},
        {"recover_on_staged_moved_to_current", applyStoppedAt(phase::StagedMovedToCurrent),
         recoverRuns, phase::RolledBack},
        {"recover_on_awaiting_boot_ok", applyInProcess, recoverRuns, phase::RolledBack},
        {"recover_on_boot_attempt_active", armInProcess, recoverRuns, phase::RolledBack},
        {"recover_on_rolling_back", recoverStoppedAtRollingBack, recoverRuns, phase::RolledBack},
        {"prepare_boot_reentrant", armInProcess,
         [](Site& s) {
             // The attempt is already armed, so this call answers 7 and itself rolls the release
             // back, hence RolledBack as the returned phase.
             EXPECT_EQ(helper({"prepare-boot", "--root", s.fixture.root(), "--pid", "1"}), 7);
         },
         phase::RolledBack},
        {"confirm", armRunningApplication,
         [](Site& s) {
             // Names the process that armRunningApplication armed and left running.
             EXPECT_EQ(helper({"confirm", "--root", s.fixture.root(), "--sequence", "42", "--pid",
                               std::to_string(s.application)}),
                       0);
         },
         phase::Confirmed},
    };
    return scenarios;
}

// The first word must be a path, as posix_spawn does not search PATH. argv points into the strings
// of `words`, which live until the call returns. The -1 on failure is a value that endProgram
// ignores.
pid_t startProgram(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

void endProgram(pid_t& pid) {
    // Skips a program that was never started or has already ended; kill() would take 0 or a
    // negative pid as a process group.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // Waiting reaps the child and ensures it is gone on return, so its executable no longer holds
    // the mount.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Clears the caller's variable, so a second call does not signal a pid that may have been
    // reused.
    pid = -1;
}

}  // namespace tolvarine::crashfs
