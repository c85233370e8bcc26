#include "support/fault_loop.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "boot/confirm.h"
#include "core/trace.h"
#include "platform/path_text.h"
#include "record/journal.h"
#include "record/record_reader.h"
#include "transaction/apply.h"
#include "transaction/installation_lock.h"
#include "transaction/recover.h"

namespace fs = std::filesystem;

namespace tolvarine::testing {
namespace {

// The first move of either kind, or 0 for none.
std::uint64_t firstMoveCall(const FaultSystem& faults) {
    const std::uint64_t byPath = faults.firstCall(Operation::MoveFile);
    const std::uint64_t held = faults.firstCall(Operation::MoveHeldFile);
    if (byPath == 0 || held == 0) return byPath + held;
    return std::min(byPath, held);
}

constexpr std::size_t MaxFindings = 5;

bool inExitCodeTable(ExitCode code) {
    constexpr int table[] = {0, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12};
    return std::find(std::begin(table), std::end(table), static_cast<int>(code)) !=
           std::end(table);
}

std::string codeText(ExitCode code) {
    return std::string(exitCodeName(static_cast<int>(code))) + " (" +
           std::to_string(static_cast<int>(code)) + ")";
}

// One root for every run of a loop: the state is prepared once, kept aside, and copied back
// before each run, so that every run starts from the same tree at the same path (the journal of an
// armed attempt names an image under it) without preparing it again.
class Prepared {
public:
    explicit Prepared(const FaultScenario& s) : app_(fixture_ / AppExecutable) {
        writeBytes(fixture_ / AppExecutable, "app");
        app_.setReading(s.reading);
        {
            UsingSystem scope(fixture_, app_);
            s.prepare(fixture_);
        }
        copyTree(fixture_.root(), saved_.path());
    }
    ReleaseFixture& fixture() { return fixture_; }
    InProcessApp& app() { return app_; }
    /// Puts the prepared tree back.
    void reset() {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(fs::path(fixture_.root()), ec))
            fs::remove_all(e.path(), ec);
        copyTree(saved_.path(), fixture_.root());
    }

private:
    // Entry by entry: MinGW's recursive std::filesystem::copy refuses an existing target.
    static void copyTree(const Path& from, const Path& to) {
        std::error_code ec;
        const fs::path source(from);
        for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end;
             it.increment(ec)) {
            const fs::path target = fs::path(to) / it->path().lexically_relative(source);
            if (it->is_symlink(ec)) fs::copy_symlink(it->path(), target, ec);
            else if (it->is_directory(ec)) fs::create_directories(target, ec);
            else fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
        }
    }

    ReleaseFixture fixture_;
    InProcessApp app_;
    TempDir saved_;
};

/// Regular files and links under the root, by relative path; the trace log, the journal and the
/// result record and the last update record (each with its temporary file), the lock file and the
/// pending trust store (which goes with a "prepared" journal) are left out, since a failed run may
/// still write them.
using Files = std::map<std::string, std::string>;

Files snapshot(const ReleaseFixture& f) {
    Files files;
    const fs::path root(f.root());
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().lexically_relative(root).generic_string();
        if (name == TraceFileName || name == JournalFileName ||
            name == std::string(JournalFileName) + ".tmp" || name == LockFileName ||
            name == ResultFileName || name == std::string(ResultFileName) + ".tmp" ||
            name == LastUpdateFileName || name == std::string(LastUpdateFileName) + ".tmp" ||
            name == std::string(TrustFileName) + ".pending")
            continue;
        if (it->is_symlink(ec)) files[name] = "<link>";
        else if (it->is_regular_file(ec)) files[name] = readBytes(it->path().native());
    }
    return files;
}

std::string unchangedProblem(const Files& before, const ReleaseFixture& f) {
    const Files after = snapshot(f);
    std::string problem;
    for (const auto& [name, bytes] : before) {
        const auto it = after.find(name);
        if (it == after.end()) problem += name + " is gone; ";
        else if (it->second != bytes) problem += name + " changed; ";
    }
    for (const auto& [name, bytes] : after)
        if (!before.count(name)) problem += name + " appeared; ";
    // A journal write whose rename was made but not flushed answers false, so "prepared" may
    // stand with nothing moved: its rollback has nothing to do.
    Plan journal;
    const Path journalFile = f.installation(realSystem()).journalPath();
    if (exists(journalFile) &&
        (!parsePlan(realSystem(), journalFile, journal, ParseMode::Journal) ||
         (phaseText(journal) != phase::RolledBack && phaseText(journal) != phase::Prepared)))
        problem += "the journal was left unfinished; ";
    return problem.empty() ? problem : "a failure before the first move changed: " + problem;
}

// What a content file holds, in words.
std::string contentName(const Path& path, std::size_t i) {
    if (!exists(path)) return "nothing";
    const std::string bytes = readBytes(path);
    if (bytes == ReleaseFixture::oldContent(i)) return "the old file";
    if (bytes == ReleaseFixture::newContent(i)) return "the new file";
    if (bytes.empty()) return "an empty file";
    return std::to_string(bytes.size()) + " other bytes";
}

std::string itemState(const ReleaseFixture& f, std::size_t i) {
    return std::string(ExpectedItemNames[i]) + ": installed holds " +
           contentName(f.installedPath(i), i) + ", backup holds " +
           contentName(f.backupPath(i), i) + "; ";
}

// The journal after the fresh recover: absent, or parsed into `journal`.
bool journalReadable(const ReleaseFixture& f, Plan& journal, std::string& problem) {
    const Path journalFile = f.installation(realSystem()).journalPath();
    if (!exists(journalFile)) return true;
    if (parsePlan(realSystem(), journalFile, journal, ParseMode::Journal)) return true;
    problem += "the journal does not parse; ";
    return false;
}

// A finished transaction leaves no backup behind: the next command removes what was left.
std::string leftBackups(const ReleaseFixture& f) {
    std::string problem;
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i)
        if (exists(f.backupPath(i)))
            problem += "finished, but a backup is left: " + itemState(f, i);
    return problem;
}

std::string committedProblem(const ReleaseFixture& f) {
    std::string problem = leftBackups(f);
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i)
        if (readBytes(f.installedPath(i)) != ReleaseFixture::newContent(i))
            problem += "confirmed, but " + itemState(f, i);
    if (readBytes(joinPath(f.root(), pathFromAscii(SequenceFileName))) != "42")
        problem += "confirmed, but release.sequence does not hold 42; ";
    return problem;
}

// What both checks ask first: that the fresh recover answered Ok and left a readable journal.
bool recoveredJournal(const ReleaseFixture& f, ExitCode recovered, Plan& journal,
                      std::string& problem) {
    if (recovered != ExitCode::Ok)
        problem += "the fresh recover answered " + codeText(recovered) + "; ";
    return journalReadable(f, journal, problem);
}

}  // namespace

// After any fault and one fresh recover: exactly the old release in place, with no committed
// sequence naming the new one, or exactly the new one when the journal says it was committed;
// either way no backup left.
std::string exactProblem(const ReleaseFixture& f, ExitCode recovered) {
    std::string problem;
    Plan journal;
    if (!recoveredJournal(f, recovered, journal, problem)) return problem;
    if (phaseText(journal) == phase::Confirmed) return problem + committedProblem(f);
    if (!phaseText(journal).empty() && phaseText(journal) != phase::RolledBack)
        problem += "the journal stays at " + std::string(phaseText(journal)) + "; ";
    problem += leftBackups(f);
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i)
        if (readBytes(f.installedPath(i)) != ReleaseFixture::oldContent(i))
            problem += "not the old release: " + itemState(f, i);
    if (readBytes(joinPath(f.root(), pathFromAscii(SequenceFileName))) == "42")
        problem += "rolled back, but release.sequence holds 42; ";
    return problem;
}

namespace {

const Promise* promiseFor(const FaultScenario& s, ExitCode answer) {
    for (const Promise& p : s.promises)
        if (p.answer == answer) return &p;
    return nullptr;
}

// What the promised phase says of the files: the new release stays installed until the
// transaction is rolled back, and a finished rollback leaves no backup behind.
std::string promisedFiles(const ReleaseFixture& f, std::string_view phaseWord) {
    std::string problem;
    const bool rolledBack = phaseWord == phase::RolledBack;
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i) {
        const std::string expected =
            rolledBack ? ReleaseFixture::oldContent(i) : ReleaseFixture::newContent(i);
        if (readBytes(f.installedPath(i)) != expected || (rolledBack && exists(f.backupPath(i))))
            problem += itemState(f, i);
    }
    return problem;
}

// An answer that says the work is done must find it done and on the disk after a power loss
// right then: the journal flushed at the promised phase, the files as that phase says.
std::string promiseProblem(const ReleaseFixture& f, const FaultScenario& s, ExitCode answer) {
    const Promise* promise = promiseFor(s, answer);
    if (promise == nullptr) return {};
    std::string problem;
    Plan journal;
    const Path journalFile = f.installation(realSystem()).journalPath();
    if (!exists(journalFile) || !parsePlan(realSystem(), journalFile, journal, ParseMode::Journal))
        problem = "no journal that parses; ";
    else if (phaseText(journal) != promise->phase)
        problem = "the journal holds " + std::string(phaseText(journal)) + "; ";
    else
        problem = promisedFiles(f, promise->phase);
    if (problem.empty()) return problem;
    return "answered " + codeText(answer) + " (" + std::string(promise->phase) +
           "), but after a power loss right then " + problem;
}

/// One run: the fault, and where the power goes.
struct RunSetup {
    FaultMode mode = FaultMode::Fail;
    /// The faulted call; call 0 for none.
    FaultPoint n;
    /// A crash inside the recover that follows; call 0 for none.
    FaultPoint second;
    /// Which pending changes a power loss keeps.
    std::vector<bool> kept;
    /// The power goes right after the undisturbed answer.
    bool afterAnswer = false;
};

struct Run {
    bool reached = false;
    bool secondReached = false;
    Call faulted;
    Call secondFaulted;
    /// The pending changes at the power loss, each marked lost or kept.
    std::vector<std::string> changes;
    std::string problem;
};

// A crash or power loss is followed by another of its kind; a failed call by a crash.
FaultMode secondMode(FaultMode first) {
    return first == FaultMode::Fail ? FaultMode::Crash : first;
}

// A Fail run that answered as done, or any run given the power loss after its answer, loses
// the power right then; the promise is checked on what is left.
void cutPowerAfterAnswer(FaultSystem& faults, const ReleaseFixture& f, const FaultScenario& s,
                         const RunSetup& setup, ExitCode code, Run& run) {
    if (!setup.afterAnswer && (setup.mode != FaultMode::Fail || promiseFor(s, code) == nullptr))
        return;
    faults.keepAtPowerLoss(setup.kept);
    faults.cutPower();
    run.problem += promiseProblem(f, s, code);
}

// One run from the prepared state: the operation with a fault at `n`, optionally a recover
// crashed at `second`, then the fresh recover with the real system and the checks.
Run runOnce(Prepared& inst, const FaultScenario& s, const RunSetup& setup,
            const FaultPoint& firstMove) {
    inst.reset();
    ReleaseFixture& f = inst.fixture();
    const bool beforeFirstMove =
        setup.mode == FaultMode::Fail && s.movesFiles && setup.n < firstMove && !setup.afterAnswer;
    const Files before = beforeFirstMove ? snapshot(f) : Files{};
    FaultSystem faults(inst.app());
    faults.arm(setup.mode, setup.n);
    faults.keepAtPowerLoss(setup.kept);
    ExitCode code{};
    {
        UsingSystem scope(f, faults);
        code = s.run(f);
    }
    Run run;
    run.reached = setup.afterAnswer || faults.reached();
    run.faulted = faults.faultedCall();
    if (!run.reached) return run;
    if (!inExitCodeTable(code))
        run.problem += "exit code " + codeText(code) + " is off the table; ";
    // A fault the run absorbed (a dropped trace line) lets it go on to move; one that stopped it
    // before its first move must have changed nothing.
    if (beforeFirstMove && firstMoveCall(faults) == 0)
        run.problem += unchangedProblem(before, f);
    cutPowerAfterAnswer(faults, f, s, setup, code, run);
    run.changes = faults.powerLossChanges();
    if (setup.second.call != 0) {
        FaultSystem again(inst.app());
        again.arm(secondMode(setup.mode), setup.second);
        ExitCode interrupted{};
        interrupted = recover(f.installation(again)).code;
        run.secondReached = again.reached();
        run.secondFaulted = again.faultedCall();
        if (!run.secondReached) return run;
        if (!inExitCodeTable(interrupted))
            run.problem += "the crashed recover answered " + codeText(interrupted) + "; ";
    }
    const ExitCode recovered = recover(f.installation(realSystem())).code;
    run.problem += exactProblem(f, recovered);
    if (s.alsoHolds) run.problem += s.alsoHolds(f);
    return run;
}

struct Clean {
    std::uint64_t calls = 0;
    /// The first move, or the point after the last call when there is none.
    FaultPoint firstMove;
    /// The point after the last call.
    FaultPoint end;
    ExitCode code{};
    std::string startJournal;
    std::vector<Call> log;
};

Clean cleanRun(Prepared& inst, const FaultScenario& s) {
    inst.reset();
    Clean clean;
    clean.startJournal = inst.fixture().journal();
    FaultSystem counting(inst.app());
    {
        UsingSystem scope(inst.fixture(), counting);
        clean.code = s.run(inst.fixture());
    }
    clean.calls = counting.calls();
    clean.log = counting.log();
    clean.end = counting.nextCall();
    const std::uint64_t move = firstMoveCall(counting);
    clean.firstMove = move == 0 ? clean.end : FaultPoint{move, 0, 0};
    return clean;
}

std::string findingText(const FaultScenario& s, FaultMode mode, const Run& run) {
    std::string text = s.name + ", " + std::string(faultModeName(mode)) + " at call " +
                       (run.faulted.number == 0 ? "none" : describe(run.faulted));
    if (!run.changes.empty()) {
        text += " (power loss, seed " + std::to_string(faultSeed()) + ":";
        for (const std::string& change : run.changes) text += " " + change + ";";
        text += ")";
    }
    if (run.secondReached)
        text += ", then the recover crashed at call " + describe(run.secondFaulted);
    return text + ": " + run.problem;
}

// The operations that operations.def says change the disk.
bool changesDisk(Operation op) {
#define SEAM_CHANGES_Asks false
#define SEAM_CHANGES_Never false
#define SEAM_CHANGES_Tracked false
#define SEAM_CHANGES_Changes true
#define SEAM_OP(Group, Return, name, Name, Parameters, Arguments, subject, Kind) \
    if (op == Operation::Name) return SEAM_CHANGES_##Kind;
#include "platform/operations.def"
#undef SEAM_CHANGES_Asks
#undef SEAM_CHANGES_Never
#undef SEAM_CHANGES_Tracked
#undef SEAM_CHANGES_Changes
    return false;
}

// The calls of an undisturbed run to fault. Between two calls that change the disk, a crash at
// any call leaves the same disk behind, so the sample crashes call 1 and every call that changes
// the disk; a failed call changes how the run goes on, so Fail takes every call. Full: every call.
std::vector<FaultPoint> faultPoints(const std::vector<Call>& log, FaultMode mode) {
    std::vector<FaultPoint> points;
    for (const Call& c : log)
        if (fullEnumeration() || mode == FaultMode::Fail || c.point() == FaultPoint{1, 0, 0} ||
            changesDisk(c.op))
            points.push_back(c.point());
    return points;
}

// The first crashes that depth two follows, by default: at the run's last journal write (the
// journal keeps its earlier phase) and at the middle one of its moves and copies. Full: every call.
std::vector<FaultPoint> depthTwoPoints(const std::vector<Call>& log, const Path& journal,
                                       FaultMode mode) {
    if (fullEnumeration()) return faultPoints(log, mode);
    if (mode == FaultMode::Fail) return {};
    std::vector<FaultPoint> changes, points;
    for (const Call& c : log) {
        if (c.op == Operation::MoveFile || c.op == Operation::MoveHeldFile ||
            c.op == Operation::CopyFile)
            changes.push_back(c.point());
        if (c.op == Operation::ReplaceFile && c.to == journal) points.assign(1, c.point());
    }
    if (!changes.empty()) points.push_back(changes[changes.size() / 2]);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

// The calls of the recover that follows a first fault at `n`, undisturbed.
std::vector<Call> recoverLog(Prepared& inst, const FaultScenario& s, FaultMode mode,
                             const FaultPoint& n) {
    inst.reset();
    FaultSystem faults(inst.app());
    faults.arm(mode, n);
    {
        UsingSystem scope(inst.fixture(), faults);
        s.run(inst.fixture());
    }
    FaultSystem counting(inst.app());
    (void)recover(inst.fixture().installation(counting));
    return counting.log();
}

void addFinding(LoopFigures& figures, const FaultScenario& s, FaultMode mode, const Run& run) {
    if (run.problem.empty()) return;
    ++figures.failedRuns;
    if (figures.findings.size() < MaxFindings)
        figures.findings.push_back(findingText(s, mode, run));
}

}  // namespace

InProcessApp::InProcessApp(Path image) : image_(std::move(image)) {}

std::vector<FaultScenario> withBothReadings(std::vector<FaultScenario> scenarios) {
    const std::size_t count = scenarios.size();
    for (std::size_t i = 0; i < count; ++i) {
        FaultScenario atOnce = scenarios[i];
        atOnce.name += "_at_once";
        atOnce.reading = Reading::AtOnce;
        scenarios.push_back(std::move(atOnce));
    }
    return scenarios;
}

WaitOutcome InProcessApp::waitForProcess(std::uint32_t pid, std::uint32_t timeoutMs) {
    return pid == OldAppPid ? WaitOutcome::Exited : inner().waitForProcess(pid, timeoutMs);
}

ProcessQuery InProcessApp::queryProcess(std::uint32_t pid, std::uint64_t& created, Path& image) {
    if (pid != AppPid) return inner().queryProcess(pid, created, image);
    created = AppCreated;
    image = image_;
    return ProcessQuery::Ok;
}

Result<std::uint32_t> InProcessApp::startProcess(const Path& executable, const Path&) {
    const FileInfo info = inner().queryFile(executable);
    if (info.presence == Presence::Present && info.regular) return AppPid;
    return SystemError::native(2);
}

std::int64_t InProcessApp::currentTime() { return FixedNow; }

bool fullEnumeration() {
    const char* full = std::getenv("TOLVARINE_FULL_FAULTS");
    return full != nullptr && std::string_view(full) == "1";
}

std::uint64_t faultSeed() {
    const char* text = std::getenv("TOLVARINE_FAULT_SEED");
    if (text == nullptr || *text == '\0') return 1;
    return std::strtoull(text, nullptr, 10);
}

std::optional<PointRange> parsePointRange(std::string_view text) {
    const std::size_t slash = text.find('/');
    PointRange range;
    if (slash == std::string_view::npos || !parseUnsigned64(text.substr(0, slash), range.index) ||
        !parseUnsigned64(text.substr(slash + 1), range.count) || range.index >= range.count)
        return std::nullopt;
    return range;
}

std::optional<PointRange> pointRange() {
    const char* text = std::getenv("TOLVARINE_FAULT_POINTS");
    if (text == nullptr || *text == '\0') return PointRange{};
    return parsePointRange(text);
}

std::vector<std::vector<bool>> keptSubsets(std::size_t pending, std::uint64_t seed) {
    std::vector<std::vector<bool>> subsets;
    const auto add = [&](std::vector<bool> kept) {
        if (std::find(kept.begin(), kept.end(), true) != kept.end() &&
            std::find(subsets.begin(), subsets.end(), kept) == subsets.end())
            subsets.push_back(std::move(kept));
    };
    if (fullEnumeration() && pending <= 10) {
        for (std::uint64_t mask = 1; mask < (std::uint64_t{1} << pending); ++mask) {
            std::vector<bool> kept(pending);
            for (std::size_t i = 0; i < pending; ++i) kept[i] = ((mask >> i) & 1) != 0;
            add(std::move(kept));
        }
        return subsets;
    }
    for (std::size_t i = 0; i < pending; ++i) {
        std::vector<bool> kept(pending, true);
        kept[i] = false;
        add(std::move(kept));
    }
    std::mt19937_64 random(seed);
    const int draws = fullEnumeration() ? 64 : 2;
    for (int d = 0; d < draws; ++d) {
        std::vector<bool> kept(pending);
        for (std::size_t i = 0; i < pending; ++i) kept[i] = (random() & 1) != 0;
        add(std::move(kept));
    }
    return subsets;
}

namespace {

// Every run repeats the undisturbed one call for call up to its fault, so a fault point that
// is never reached means the runs are not repeatable, and the loop's figures would mean nothing.
void addUnreached(LoopFigures& figures, const FaultScenario& s, const FaultPoint& n) {
    figures.findings.push_back(s.name + ": call " + describe(n) +
                               " of the undisturbed run was not reached again");
}

// The seed of one power loss's subsets, from the loop's seed and the point.
std::uint64_t pointSeed(const FaultPoint& n) {
    return faultSeed() * 0x9E3779B97F4A7C15ull ^ n.call ^ (n.item << 40) ^ (n.within << 52);
}

// A power loss is run first with every pending change lost; then once for each subset kept.
// False when the point was not reached.
bool runPoint(Prepared& inst, const FaultScenario& s, const Clean& clean, RunSetup setup,
              LoopFigures& figures) {
    const Run run = runOnce(inst, s, setup, clean.firstMove);
    if (!run.reached) {
        addUnreached(figures, s, setup.n);
        return false;
    }
    ++figures.runs;
    addFinding(figures, s, setup.mode, run);
    if (setup.mode != FaultMode::PowerLoss) return true;
    for (std::vector<bool>& kept : keptSubsets(run.changes.size(), pointSeed(setup.n))) {
        setup.kept = std::move(kept);
        const Run subset = runOnce(inst, s, setup, clean.firstMove);
        ++figures.runs;
        ++figures.subsetRuns;
        addFinding(figures, s, setup.mode, subset);
    }
    return true;
}

// Counts the loop's runs in its order and says which of them the part makes.
class Positions {
public:
    explicit Positions(const PointRange& range) : range_(range) {}
    bool take() { return range_.holds(next_++); }

private:
    PointRange range_;
    std::uint64_t next_ = 0;
};

void runDepthOne(Prepared& inst, const FaultScenario& s, FaultMode mode, const Clean& clean,
                 LoopFigures& figures, Positions& positions) {
    for (const FaultPoint& n : faultPoints(clean.log, mode)) {
        if (!positions.take()) continue;
        if (!runPoint(inst, s, clean, RunSetup{mode, n, {}, {}, false}, figures)) return;
    }
    // The loop ends with the first N that a run no longer reaches.
    if (positions.take() &&
        runOnce(inst, s, RunSetup{mode, clean.end, {}, {}, false}, clean.firstMove).reached)
        figures.findings.push_back(s.name + ": a run went on past its undisturbed calls");
    if (mode == FaultMode::PowerLoss && positions.take())
        runPoint(inst, s, clean, RunSetup{mode, {}, {}, {}, true}, figures);
}

void runDepthTwo(Prepared& inst, const FaultScenario& s, FaultMode mode, const Clean& clean,
                 LoopFigures& figures, Positions& positions) {
    const Path journal = inst.fixture().installation().journalPath();
    for (const FaultPoint& n : depthTwoPoints(clean.log, journal, mode)) {
        const std::vector<Call> log = recoverLog(inst, s, mode, n);
        for (const FaultPoint& m : faultPoints(log, secondMode(mode))) {
            if (!positions.take()) continue;
            const Run twice = runOnce(inst, s, RunSetup{mode, n, m, {}, false}, clean.firstMove);
            if (!twice.secondReached) return addUnreached(figures, s, m);
            ++figures.depthTwoRuns;
            addFinding(figures, s, mode, twice);
        }
    }
}

}  // namespace

LoopFigures runFaultLoop(const FaultScenario& s, FaultMode mode, const PointRange& range) {
    LoopFigures figures;
    Prepared inst(s);
    const Clean clean = cleanRun(inst, s);
    figures.calls = clean.calls;
    Positions positions(range);
    runDepthOne(inst, s, mode, clean, figures, positions);
    runDepthTwo(inst, s, mode, clean, figures, positions);
    return figures;
}

LoopFigures runClean(const FaultScenario& s, ExitCode expected) {
    LoopFigures figures;
    Prepared inst(s);
    const Clean clean = cleanRun(inst, s);
    figures.calls = clean.calls;
    const std::string last = "phase=" + s.startPhase + "\n";
    const bool started = s.startPhase.empty() ? clean.startJournal.empty()
                                              : clean.startJournal.size() >= last.size() &&
                                                    clean.startJournal.compare(
                                                        clean.startJournal.size() - last.size(),
                                                        last.size(), last) == 0;
    if (!started) figures.findings.push_back(s.name + " did not start at " + s.startPhase);
    if (clean.code != expected)
        figures.findings.push_back(s.name + " undisturbed answered " + codeText(clean.code) +
                                   ", expected " + codeText(expected));
    return figures;
}

void checkCleanRun(const FaultScenario& scenario, ExitCode expected) {
    const LoopFigures figures = runClean(scenario, expected);
    for (const std::string& finding : figures.findings)
        ADD_FAILURE() << scenario.name << ": " << finding;
}

std::string loopName(const FaultScenario& scenario, const LoopParam& loop) {
    return scenario.name + "_" + std::string(faultModeName(std::get<1>(loop)));
}

void checkFaultLoop(const FaultScenario& scenario, FaultMode mode) {
    const std::optional<PointRange> range = pointRange();
    ASSERT_TRUE(range) << "TOLVARINE_FAULT_POINTS is not k/n with k < n";
    const LoopFigures figures = runFaultLoop(scenario, mode, *range);
    const std::string part = range->count == 1 ? std::string()
                                               : ", points " + std::to_string(range->index) +
                                                     "/" + std::to_string(range->count);
    std::printf("[ faults   ] %s, %s: %llu calls, %llu runs (%llu power-loss subsets), "
                "%llu depth-two runs, %llu failed, seed %llu%s%s\n",
                scenario.name.c_str(), std::string(faultModeName(mode)).c_str(),
                static_cast<unsigned long long>(figures.calls),
                static_cast<unsigned long long>(figures.runs),
                static_cast<unsigned long long>(figures.subsetRuns),
                static_cast<unsigned long long>(figures.depthTwoRuns),
                static_cast<unsigned long long>(figures.failedRuns),
                static_cast<unsigned long long>(faultSeed()), fullEnumeration() ? " (full)" : "",
                part.c_str());
    std::fflush(stdout);
    EXPECT_GT(figures.runs, 0u);
    for (const std::string& finding : figures.findings) ADD_FAILURE() << finding;
}

ExitCode runUntilJournaled(ReleaseFixture& f, std::string_view phaseWord,
                           const std::function<ExitCode()>& operation) {
    const Path journal = f.installation().journalPath();
    const std::string last = "phase=" + std::string(phaseWord) + "\n";
    FaultSystem faults(f.system());
    faults.crashAfter(FaultMode::Crash, [&](const Call& c) {
        if (c.op != Operation::ReplaceFile || c.to != journal) return false;
        const std::string text = readBytes(journal);
        return text.size() >= last.size() &&
               text.compare(text.size() - last.size(), last.size(), last) == 0;
    });
    UsingSystem scope(f, faults);
    return operation();
}

ExitCode applyRelease(ReleaseFixture& f, bool withRestart) {
    std::optional<Path> restart;
    if (withRestart) restart = f / AppExecutable;
    return apply(f.installation(), f.planPath(), OldAppPid, 1000, restart).code;
}

}  // namespace tolvarine::testing
