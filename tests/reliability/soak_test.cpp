// A soak: one installation through round after round of updates, with the real helper and the
// example application as processes. Any command may be killed at a random moment, a second
// helper may run beside it, and the application confirms, never arms, or dies armed. After each
// round the installation holds one whole release, "release.sequence" and the journal agree with
// it, and nothing of a finished transaction is left behind.
//
// TOLVARINE_SOAK_SECONDS (60 by default) bounds the run, TOLVARINE_SOAK_SEED replays the choices
// of every round, TOLVARINE_SOAK_ROUNDS stops after that many rounds. The moments of the kills
// are drawn from the seed too, but where they land depends on the machine's speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/exit_code.h"
#include "record/plan.h"
#include "support/files.h"
#include "support/kill_schedule.h"
#include "support/release_fixture.h"
#include "support/soak_installation.h"

namespace tolvarine {
namespace {

using testing::ChildProcess;
using testing::Launch;
using testing::Microseconds;
using testing::native;
using testing::Outcome;
using testing::SoakInstallation;

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t FirstRelease = 1;
constexpr double KillChance = 0.4;
constexpr double SecondHelperChance = 0.25;

std::optional<std::uint64_t> environmentNumber(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::strtoull(text, nullptr, 10);
}

struct Settings {
    std::uint64_t seed = 0;
    std::chrono::seconds budget{60};
    std::optional<std::uint64_t> rounds;
};

Settings settings() {
    Settings s;
    const std::optional<std::uint64_t> seed = environmentNumber("TOLVARINE_SOAK_SEED");
    s.seed = seed ? *seed : (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
    if (const auto seconds = environmentNumber("TOLVARINE_SOAK_SECONDS"))
        s.budget = std::chrono::seconds(*seconds);
    s.rounds = environmentNumber("TOLVARINE_SOAK_ROUNDS");
    return s;
}

// Each round draws from its own generator, so a replay makes a round's choices the same
// whatever the earlier rounds' kills happened to hit.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

/// What the run counts, for its summary line.
struct Figures {
    std::uint64_t rounds = 0;
    std::map<std::string, std::uint64_t> kills;
    std::uint64_t secondHelpers = 0;
    /// Rounds that ended on the new release, and on the old one.
    std::uint64_t endedNew = 0;
    std::uint64_t endedOld = 0;
    std::uint64_t roundsLeavingBackups = 0;
    std::uint64_t roundsLeavingDirectories = 0;

    std::uint64_t allKills() const {
        std::uint64_t n = 0;
        for (const auto& [command, count] : kills) n += count;
        return n;
    }
};

/// The name under which Timing keeps a run of the helper that has nothing to do.
constexpr const char* IdleRun = "idle";

/// How long each command takes when nothing disturbs it, and how long the helper takes to start
/// and end with nothing to do: a kill falls between the two.
class Timing {
public:
    /// Times a run without arguments (it answers UsageError at once); the machine's load
    /// changes, so this is done now and then.
    void recordIdleRun() {
        const Clock::time_point start = Clock::now();
        testing::runHelper({});
        record(IdleRun, std::chrono::duration_cast<Microseconds>(Clock::now() - start));
    }

    void record(const std::string& command, Microseconds took) {
        Mean& m = means_[command];
        m.value = m.count == 0 ? static_cast<double>(took.count())
                               : 0.9 * m.value + 0.1 * static_cast<double>(took.count());
        ++m.count;
    }
    std::optional<double> typical(const std::string& command) const {
        const auto it = means_.find(command);
        if (it == means_.end()) return std::nullopt;
        return it->second.value;
    }

private:
    struct Mean {
        double value = 0;
        std::uint64_t count = 0;
    };
    std::map<std::string, Mean> means_;
};

struct Command {
    std::string name;
    std::vector<NativeString> words;
};

// The answers a command gives in the soak; any other one, from a run that was not killed, is a
// fault (no file system refuses anything here, and nobody holds the lock for long).
bool expectedAnswer(int code) {
    const ExitCode allowed[] = {ExitCode::Ok, ExitCode::VerifyFailed,
                                ExitCode::ReentrantBootRolledBack, ExitCode::ConfirmRejected,
                                ExitCode::BootAttemptArmed};
    return std::any_of(std::begin(allowed), std::end(allowed),
                       [code](ExitCode c) { return static_cast<int>(c) == code; });
}

/// One update round: from release `installed`, release `installed` + 1 staged and applied.
class Round {
public:
    Round(const SoakInstallation& installation, Timing& timing, Figures& figures,
          const Settings& settings, std::uint64_t number, std::uint64_t installed)
        : inst_(installation),
          timing_(timing),
          figures_(figures),
          rng_(mix(settings.seed ^ mix(number))),
          installed_(installed),
          next_(installed + 1) {
        std::ostringstream context;
        context << "soak seed=" << settings.seed << " round=" << number
                << " (rerun: TOLVARINE_SOAK_SEED=" << settings.seed
                << " TOLVARINE_SOAK_ROUNDS=" << number + 1 << ", --gtest_filter=Soak.*)";
        context_ = context.str();
    }

    /// Plays the round and checks what it left; the release installed afterwards, nothing when
    /// the installation no longer holds one whole release (the soak cannot go on).
    std::optional<std::uint64_t> play() {
        transactionId_ = transactionId();
        inst_.stage(next_, transactionId_);
        update();
        const testing::JournalSummary journal = inst_.journal();
        if (journal.phase == phase::AwaitingBootOk && journal.transactionId == transactionId_)
            startApplication();
        nextStart();
        if (!settle()) return std::nullopt;
        const std::optional<std::uint64_t> release = check();
        inst_.tidy();
        return release;
    }

private:
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    std::uint64_t pick(std::uint64_t below) {
        return std::uniform_int_distribution<std::uint64_t>(0, below - 1)(rng_);
    }

    std::string transactionId() {
        std::string id;
        for (int i = 0; i < 32; ++i) id += "0123456789abcdef"[pick(16)];
        return id;
    }

    Command helperCommand(std::string name, std::vector<NativeString> options) const {
        std::vector<NativeString> words{native(name), native("--root"), inst_.root()};
        words.insert(words.end(), options.begin(), options.end());
        return {std::move(name), std::move(words)};
    }
    Command apply(std::uint64_t waitPid) const {
        return helperCommand("apply", {native("--plan"), inst_.planPath(), native("--wait-pid"),
                                       native(std::to_string(waitPid)), native("--timeout-ms"),
                                       native("30000")});
    }
    Command prepareBoot(std::uint64_t pid) const {
        return helperCommand("prepare-boot", {native("--pid"), native(std::to_string(pid))});
    }
    Command confirm(std::uint64_t pid) const {
        return helperCommand("confirm", {native("--sequence"), native(std::to_string(next_)),
                                         native("--pid"), native(std::to_string(pid))});
    }
    Command recover() const { return helperCommand("recover", {}); }

    std::uint64_t applicationPid() const {
        return applicationPid_ != 0 ? applicationPid_ : testing::UnusedPid;
    }

    // Any of the commands, as a second helper started on the same root would run it.
    Command secondCommand() {
        switch (pick(4)) {
        case 0: return recover();
        case 1: return prepareBoot(applicationPid());
        case 2: return confirm(applicationPid());
        default: return apply(testing::UnusedPid);
        }
    }

    Launch launch(const Command& c, Microseconds startAfter) {
        Launch l{testing::siblingExecutable("tolvarine-helper"), c.words, startAfter, {}};
        const std::optional<double> typical = timing_.typical(c.name);
        const std::optional<double> idle = timing_.typical(IdleRun);
        if (typical && idle && chance(KillChance)) {
            // Most of a run is the process starting and ending, where a kill tests nothing.
            const double from = 0.9 * std::min(*idle, *typical);
            l.killAfter = Microseconds(static_cast<std::int64_t>(
                std::uniform_real_distribution<double>(from, 1.1 * *typical)(rng_)));
        }
        return l;
    }

    // Runs the command, maybe killed, maybe with a second helper beside it.
    Outcome run(const Command& command) {
        std::vector<Command> commands{command};
        std::vector<Launch> launches{launch(command, Microseconds(0))};
        if (chance(SecondHelperChance)) {
            commands.push_back(secondCommand());
            const double typical = timing_.typical(command.name).value_or(0);
            launches.push_back(launch(commands.back(), Microseconds(static_cast<std::int64_t>(
                std::uniform_real_distribution<double>(0, typical)(rng_)))));
            ++figures_.secondHelpers;
        }
        const std::vector<Outcome> outcomes = testing::runSchedule(launches);
        for (std::size_t i = 0; i < outcomes.size(); ++i)
            account(commands[i], launches[i], outcomes[i], i > 0);
        if (launches.size() == 1 && !launches[0].killAfter)
            timing_.record(command.name, outcomes[0].took);
        return outcomes[0];
    }

    void account(const Command& c, const Launch& l, const Outcome& o, bool second) {
        log_ << (second ? " | beside it " : "\n  ") << c.name;
        if (o.killed) {
            log_ << " killed at " << l.killAfter->count() << " us";
            ++figures_.kills[c.name];
            if (c.name == "confirm") confirmRan_ = true;
            return;
        }
        log_ << " = " << o.code << " (" << exitCodeName(o.code) << ")";
        if (c.name == "confirm" && o.code == 0) confirmRan_ = confirmAnswered_ = true;
        EXPECT_TRUE(o.started) << context_ << ": " << c.name << " could not be started";
        if (o.started) {
            EXPECT_TRUE(expectedAnswer(o.code))
                << context_ << ": " << c.name << " answered " << o.code << report();
        }
    }

    // The application that started the update exits as apply begins, or is long gone.
    void update() {
        std::unique_ptr<ChildProcess> exiting;
        if (chance(0.5))
            exiting = std::make_unique<ChildProcess>(
                testing::siblingExecutable("tolvarine-example-app"),
                std::vector<NativeString>{native("sleep"), native(std::to_string(pick(50)))});
        run(apply(exiting ? exiting->pid() : testing::UnusedPid));
    }

    // The new release's first start: it confirms, never arms, or dies armed.
    void startApplication() {
        const std::uint64_t behaviour = pick(10);
        if (behaviour < 1) {
            log_ << "\n  the application never arms";
            return;
        }
        ChildProcess application(inst_.application(), {native("sleep"), native("60000")});
        applicationPid_ = application.pid();
        const Outcome o = run(prepareBoot(applicationPid_));
        const bool armed = !o.killed && o.code == static_cast<int>(ExitCode::BootAttemptArmed);
        if (behaviour < 4)
            log_ << "\n  the application dies" << (armed ? " armed" : "");
        else if (armed)
            run(confirm(applicationPid_));
        application.kill();
        applicationPid_ = 0;
    }

    // What comes next: the application's next start, a recover, or nothing.
    void nextStart() {
        const std::uint64_t choice = pick(4);
        if (choice == 0) return;
        if (choice == 1) {
            run(recover());
            return;
        }
        ChildProcess application(inst_.application(), {native("sleep"), native("60000")});
        applicationPid_ = application.pid();
        run(prepareBoot(applicationPid_));
        application.kill();
        applicationPid_ = 0;
    }

    // One recover, undisturbed, finishes whatever the round left unfinished.
    bool settle() {
        const Launch alone{testing::siblingExecutable("tolvarine-helper"), recover().words,
                           Microseconds(0), std::nullopt};
        const Outcome o = testing::runSchedule({alone}).front();
        log_ << "\n  settling recover = " << o.code;
        EXPECT_EQ(o.code, 0) << context_ << ": the settling recover failed" << report();
        return o.code == 0;
    }

    std::optional<std::uint64_t> check() {
        const std::vector<std::uint64_t> candidates{installed_, next_};
        const std::optional<std::uint64_t> release = inst_.installedRelease(candidates);
        if (!release) {
            ADD_FAILURE() << context_ << ": not one whole release\n"
                          << inst_.describeInstalled(candidates) << report();
            return std::nullopt;
        }
        checkRecords(*release);
        checkLeftovers();
        (*release == next_ ? figures_.endedNew : figures_.endedOld) += 1;
        return release;
    }

    void checkRecords(std::uint64_t release) {
        const testing::JournalSummary journal = inst_.journal();
        const bool confirmed = journal.phase == phase::Confirmed;
        if (journal.present) {
            EXPECT_TRUE(confirmed || journal.phase == phase::RolledBack)
                << context_ << ": the journal is left at " << journal.phase << report();
            EXPECT_EQ(release, confirmed ? journal.nextSequence : journal.previousSequence)
                << context_ << ": the journal names another release" << report();
        }
        const std::optional<std::string> committed = inst_.committedSequence();
        EXPECT_EQ(committed.value_or(std::to_string(FirstRelease)), std::to_string(release))
            << context_ << ": \"release.sequence\" names another release" << report();
        if (confirmAnswered_) {
            EXPECT_EQ(release, next_) << context_ << ": a confirmed release is gone" << report();
        }
        if (release == next_) {
            EXPECT_TRUE(confirmRan_) << context_ << ": installed without a confirm" << report();
        }
    }

    // Reported once: the leftovers are cleared afterwards, so that later rounds are judged on
    // what they leave themselves.
    void checkLeftovers() {
        const std::vector<std::string> files = inst_.backupFiles();
        std::vector<std::string> others = inst_.transactionDirectories();
        std::erase(others, transactionId_);
        // Only once this round's apply has journaled has it passed the point where the
        // directories of finished transactions are gone.
        if (inst_.journal().transactionId != transactionId_) others.clear();
        if (!files.empty())
            leftover(figures_.roundsLeavingBackups,
                     "backups left after a finished transaction: " + join(files));
        if (!others.empty())
            leftover(figures_.roundsLeavingDirectories,
                     "transaction directories left after an apply: " + join(others));
        if (!files.empty() || !others.empty()) inst_.clearBackups();
    }

    // The trace log of the first few only; the later ones would tell the same story again.
    void leftover(std::uint64_t& rounds, const std::string& what) {
        ++rounds;
        ADD_FAILURE() << context_ << ": " << what << report(rounds <= 3);
    }

    static std::string join(const std::vector<std::string>& words) {
        std::string out;
        for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
        return out;
    }

    std::string report(bool withTrace = true) const {
        const std::string round = "\nthe round:" + log_.str();
        return withTrace ? round + "\nits trace log:\n" + inst_.trace() : round;
    }

    const SoakInstallation& inst_;
    Timing& timing_;
    Figures& figures_;
    std::mt19937_64 rng_;
    std::string context_;
    std::ostringstream log_;
    std::uint64_t installed_;
    std::uint64_t next_;
    std::string transactionId_;
    std::uint64_t applicationPid_ = 0;
    bool confirmRan_ = false;
    bool confirmAnswered_ = false;
};

std::string summary(const Settings& s, const Figures& f, std::chrono::seconds took) {
    std::ostringstream line;
    line << "[ soak ] seed=" << s.seed << " rounds=" << f.rounds << " kills=" << f.allKills()
         << " (";
    std::string separator;
    for (const auto& [command, count] : f.kills) {
        line << separator << command << " " << count;
        separator = ", ";
    }
    line << ") killed confirms=" << (f.kills.count("confirm") ? f.kills.at("confirm") : 0)
         << " second helpers=" << f.secondHelpers << " ended on the new release=" << f.endedNew
         << " on the old=" << f.endedOld << " rounds leaving backups="
         << f.roundsLeavingBackups << " rounds leaving directories=" << f.roundsLeavingDirectories
         << " in " << took.count() << " s";
    return line.str();
}

TEST(Soak, EveryRoundEndsInOneWholeReleaseAndLeavesNothingBehind) {
    const Settings s = settings();
    SoakInstallation installation(FirstRelease);
    Timing timing;
    Figures figures;
    std::uint64_t installed = FirstRelease;
    const Clock::time_point start = Clock::now();
    while (s.rounds ? figures.rounds < *s.rounds : Clock::now() - start < s.budget) {
        if (figures.rounds % 10 == 0) timing.recordIdleRun();
        Round round(installation, timing, figures, s, figures.rounds, installed);
        const std::optional<std::uint64_t> release = round.play();
        ++figures.rounds;
        if (!release) break;
        installed = *release;
    }
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    std::cout << summary(s, figures, took) << std::endl;
    ::testing::Test::RecordProperty("seed", std::to_string(s.seed));
    ::testing::Test::RecordProperty("rounds", std::to_string(figures.rounds));
    ::testing::Test::RecordProperty("kills", std::to_string(figures.allKills()));
    if (figures.rounds >= 20) {
        EXPECT_GT(figures.allKills(), 0u) << "no kill landed: the soak tested nothing";
    }
}

}  // namespace
}  // namespace tolvarine
