#include "client/status.h"

#include <array>
#include <deque>
#include <utility>

#include "base/exit_code.h"
#include "base/text.h"
#include "client/backup_files.h"
#include "client/codes.h"
#include "client/journal_repair.h"
#include "client/json_text.h"
#include "client/utc_time.h"
#include "client/version_report.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "record/record_reader.h"
#include "record/sequence_file.h"
#include "safety/confinement.h"

namespace tolvarine::client {
namespace {

// Adds the file's lines to `kept`, oldest first, keeping the last `count`: each ends at an LF (a
// CR before it dropped), the last one perhaps without its LF. A file that cannot be read to its
// end adds none.
void keepLastLines(System& system, const Path& file, std::size_t count,
                   std::deque<std::string>& kept) {
    const std::optional<std::string> bytes = readWholeFile(system, file);
    if (!bytes) return;
    forEachLine(*bytes, LineRules{.crOnlyBeforeLf = true}, [&](const TextLine& line) {
        kept.emplace_back(line.text);
        if (kept.size() > count) kept.pop_front();
        return true;
    });
}

// The rotated log's older file first, then the log itself.
std::vector<std::string> lastTraceLines(const Installation& installation, std::size_t count) {
    std::deque<std::string> kept;
    keepLastLines(installation.system(), installation.olderTracePath(), count, kept);
    keepLastLines(installation.system(), installation.tracePath(), count, kept);
    return {kept.begin(), kept.end()};
}

// One try at the lock, let go at once: a helper at work keeps it for its whole run. A missing
// lock file means no helper has run since it could have been made; it is not created here.
HelperActivity probeHelper(const Installation& installation) {
    System& sys = installation.system();
    const Path lock = installation.lockPath();
    const Attributes attributes = sys.queryAttributes(lock);
    if (attributes.presence == Presence::Missing) return HelperActivity::Idle;
    if (attributes.presence == Presence::Failed || attributes.reparsePoint)
        return HelperActivity::Unknown;
    FileHandle handle = 0;
    switch (sys.lockFile(lock, 0, handle).outcome) {
        case LockOutcome::Acquired: sys.unlockFile(handle); return HelperActivity::Idle;
        case LockOutcome::Busy: return HelperActivity::AtWork;
        case LockOutcome::Failed: break;
    }
    return HelperActivity::Unknown;
}

void readSequence(const Installation& installation, StatusReport& report) {
    std::uint64_t sequence = 0;
    if (readSequenceFile(installation, sequence)) report.releaseSequence = sequence;
    else
        report.releaseSequenceUnreadable =
            installation.system().queryAttributes(installation.sequencePath()).presence !=
            Presence::Missing;
}

void readJournalFacts(const Installation& installation, StatusReport& report) {
    report.journal = readJournal(installation, report.plan);
    if (report.journal == JournalPresence::Corrupt) {
        report.corruptReason = "it does not read as a journal";
    } else if (report.journal == JournalPresence::Readable && !report.plan.phase) {
        report.journal = JournalPresence::Corrupt;
        report.corruptReason = "its phase is none of the helper's phase words";
    }
    // Only a readable journal fills the plan.
    if (report.plan.phase == Phase::BootAttemptActive)
        report.deadlineLeft = static_cast<std::int64_t>(report.plan.bootDeadline) -
                              installation.system().currentTime();
}

std::string_view journalWord(JournalPresence presence) {
    constexpr std::array<std::string_view, 4> Words{"none", "readable", "corrupt", "unknown"};
    return Words[static_cast<std::size_t>(presence)];  // in the enum's order
}

// How each form shows the helper's activity: the text's words and the JSON value.
struct Shown {
    std::string_view text, json;
};

Shown shown(HelperActivity activity) {
    constexpr std::array<Shown, 3> Forms{{
        {"no", "false"},
        {"yes, it holds the installation lock", "true"},
        {"unknown, the lock file cannot be opened", "null"},
    }};
    return Forms[static_cast<std::size_t>(activity)];  // in the enum's order
}

std::string codeText(int code) {
    return std::to_string(code) + " " + std::string(exitCodeName(code));
}

std::string deadlineText(std::int64_t left) {
    if (left >= 0) return std::to_string(left) + " s left";
    return "expired " + std::to_string(-static_cast<std::uint64_t>(left)) + " s ago";
}

std::string sequenceText(const StatusReport& r) {
    if (r.releaseSequence) return std::to_string(*r.releaseSequence);
    return r.releaseSequenceUnreadable ? "(not a number)" : "(none)";
}

std::string backupsText(const StatusReport& r) {
    if (!r.backups) return "(cannot be listed)";
    return r.backups->empty() ? "(none)" : printableText(joined(*r.backups, " "));
}

std::string resultText(const ResultReading& reading) {
    if (reading.kind == ResultReading::Kind::Missing) return "last result: (none)\n";
    if (reading.kind == ResultReading::Kind::Unreadable) return "last result: (unreadable)\n";
    const ResultRecord& r = reading.record;
    std::string out = "last result: " + printableText(r.command) + " answered " + codeText(r.code) +
                      " at " + utcText(r.time) + "\n";
    const auto line = [&](std::string_view key, const std::string& value) {
        if (value.empty()) return;
        out.append("  ").append(key).append(": ").append(printableText(value)).append("\n");
    };
    line("step", r.step);
    line("item", r.item);
    line("error", r.error);
    line("transaction", r.transactionId);
    return out;
}

std::string updateText(const LastUpdateReading& reading) {
    if (reading.kind == ResultReading::Kind::Missing) return "last update: (none)\n";
    if (reading.kind == ResultReading::Kind::Unreadable) return "last update: (unreadable)\n";
    const ResultRecord& r = reading.update.record;
    std::string out = "last update: apply answered " + codeText(r.code) + " at " + utcText(r.time);
    if (!r.step.empty()) out += ", step " + printableText(r.step);
    if (!r.item.empty()) out += ", item " + printableText(r.item);
    return out + (reading.update.seen ? ", seen\n" : ", not yet seen by the application\n");
}

std::string jsonArray(const std::vector<std::string>& texts) {
    std::vector<std::string> quoted;
    for (const std::string& t : texts) quoted.push_back(jsonString(t));
    return "[" + joined(quoted, ",") + "]";
}

std::string jsonObject(const std::vector<std::pair<std::string_view, std::string>>& fields) {
    std::vector<std::string> members;
    for (const auto& [key, value] : fields) members.push_back(jsonString(key) + ":" + value);
    return "{" + joined(members, ",") + "}";
}

template <class T>
std::string jsonNumber(const std::optional<T>& value) {
    return value ? std::to_string(*value) : "null";
}

std::string jsonResult(const ResultReading& reading) {
    if (reading.kind != ResultReading::Kind::Read) return "null";
    const ResultRecord& r = reading.record;
    return jsonObject({{"command", jsonString(r.command)},
                       {"code", std::to_string(r.code)},
                       {"codeName", jsonString(exitCodeName(r.code))},
                       {"step", jsonString(r.step)},
                       {"item", jsonString(r.item)},
                       {"error", jsonString(r.error)},
                       {"transactionId", jsonString(r.transactionId)},
                       {"time", std::to_string(r.time)}});
}

std::string jsonLastUpdate(const LastUpdateReading& reading) {
    if (reading.kind != ResultReading::Kind::Read) return "null";
    const ResultRecord& r = reading.update.record;
    return jsonObject({{"code", std::to_string(r.code)},
                       {"codeName", jsonString(exitCodeName(r.code))},
                       {"step", jsonString(r.step)},
                       {"item", jsonString(r.item)},
                       {"error", jsonString(r.error)},
                       {"transactionId", jsonString(r.transactionId)},
                       {"time", std::to_string(r.time)},
                       {"seen", reading.update.seen ? "true" : "false"}});
}

// The repair's account: its new name on standard output, a refusal's reason on standard error.
// A journal the helper reads needs no repair, so that answer is no failure of the tool.
int repairCommand(const Installation& installation, std::string& out, std::string& err) {
    std::string movedTo;
    const Answer answer = setJournalAside(installation, movedTo);
    if (answer.code == Done) {
        out = "journal set aside as " + printableText(movedTo) + "\n";
        return Done;
    }
    if (answer.code == StateRefused) {
        out = "nothing set aside: " + answer.refusal.message + "\n";
        return Done;
    }
    err = "tolvarine-status: " + printableText(answer.refusal.message) + "\n";
    return answer.code;
}

}  // namespace

StatusReport readStatus(const Installation& installation, std::size_t traceLines) {
    StatusReport report;
    report.helper = probeHelper(installation);
    readJournalFacts(installation, report);
    readSequence(installation, report);
    report.backups = listBackupFiles(installation);
    report.result = readResultRecord(installation);
    report.lastUpdate = readLastUpdate(installation);
    report.traceTail = lastTraceLines(installation, traceLines);
    report.trust = readTrustStatus(installation);
    return report;
}

int stateCode(const StatusReport& r) {
    if (r.helper == HelperActivity::AtWork) return answerCode(ExitCode::Busy);
    switch (r.journal) {
        case JournalPresence::None: return answerCode(ExitCode::Ok);
        case JournalPresence::Corrupt: return answerCode(ExitCode::CorruptJournal);
        case JournalPresence::Unknown: return answerCode(ExitCode::IoFailed);
        case JournalPresence::Readable: break;
    }
    if (!r.plan.phase) return answerCode(ExitCode::CorruptJournal);
    const Phase phase = *r.plan.phase;
    if (phase == Phase::BootAttemptActive) return answerCode(ExitCode::BootAttemptArmed);
    if (phase == Phase::AwaitingBootOk || !isUnfinishedPhase(phase))
        return answerCode(ExitCode::Ok);
    return answerCode(ExitCode::IoFailed);
}

std::string formatText(const StatusReport& r) {
    std::string out = "state: " + codeText(stateCode(r)) + "\n";
    out += "helper at work: " + std::string(shown(r.helper).text) + "\n";
    out += "journal: " + std::string(journalWord(r.journal));
    out += r.journal == JournalPresence::Corrupt ? ", " + r.corruptReason + "\n" : "\n";
    if (r.journal == JournalPresence::Readable) {
        out += "phase: " + std::string(phaseText(r.plan)) + "\n";
        out += "transaction: " + printableText(r.plan.transactionId) + "\n";
        out += "sequences: " + std::to_string(r.plan.previousSequence) + " -> " +
               std::to_string(r.plan.nextSequence) + "\n";
    }
    if (r.deadlineLeft) out += "deadline: " + deadlineText(*r.deadlineLeft) + "\n";
    out += "release.sequence: " + sequenceText(r) + "\n";
    out += "backups: " + backupsText(r) + "\n";
    out += resultText(r.result);
    out += updateText(r.lastUpdate);
    out += trustText(r.trust);
    out += "trace log, last " + std::to_string(r.traceTail.size()) + " lines:\n";
    for (const std::string& line : r.traceTail) out += "  " + printableText(line) + "\n";
    return out;
}

std::string formatJson(const StatusReport& r) {
    const bool readable = r.journal == JournalPresence::Readable;
    const auto orNull = [](bool present, std::string value) {
        return present ? value : std::string("null");
    };
    const int state = stateCode(r);
    return jsonObject({
               {"state", std::to_string(state)},
               {"stateName", jsonString(exitCodeName(state))},
               {"helperAtWork", std::string(shown(r.helper).json)},
               {"journal", jsonString(journalWord(r.journal))},
               {"corruptReason",
                orNull(r.journal == JournalPresence::Corrupt, jsonString(r.corruptReason))},
               {"phase", orNull(readable, jsonString(phaseText(r.plan)))},
               {"transactionId", orNull(readable, jsonString(r.plan.transactionId))},
               {"previousSequence", orNull(readable, std::to_string(r.plan.previousSequence))},
               {"nextSequence", orNull(readable, std::to_string(r.plan.nextSequence))},
               {"deadlineLeft", jsonNumber(r.deadlineLeft)},
               {"releaseSequence", jsonNumber(r.releaseSequence)},
               {"backups", r.backups ? jsonArray(*r.backups) : std::string("null")},
               {"lastResult", jsonResult(r.result)},
               {"lastUpdate", jsonLastUpdate(r.lastUpdate)},
               {"trace", jsonArray(r.traceTail)},
               {"trust", trustJson(r.trust)},
           }) +
           "\n";
}

int statusCommand(const std::vector<NativeString>& words, std::string& out, std::string& err,
                  System& system) {
    out.clear();
    err.clear();
    if (words.size() == 1 && words[0] == pathFromAscii("--version")) {
        out = versionReport(system, helperBesideThisProgram(system));
        return 0;
    }
    std::optional<Path> root;
    bool json = false, repair = false;
    bool usable = true;
    for (std::size_t i = 0; i < words.size() && usable; ++i) {
        if (words[i] == pathFromAscii("--json") && !json && !repair) json = true;
        else if (words[i] == pathFromAscii("--set-journal-aside") && !json && !repair)
            repair = true;
        else if (words[i] == pathFromAscii("--root") && !root && i + 1 < words.size() &&
                 !words[i + 1].empty())
            root = words[++i];
        else usable = false;
    }
    if (!usable || !root) {
        err = "usage: tolvarine-status --root DIR [--json | --set-journal-aside] | --version\n";
        return answerCode(ExitCode::UsageError);
    }
    const Installation installation(*root, system);
    if (!isAbsolutePath(*root) || !validateRoot(installation)) {
        err = "tolvarine-status: the root " + printableText(nativeToUtf8(*root)) +
              (isAbsolutePath(*root) ? " is no directory the helper accepts as a root (missing, "
                                       "a link, or not a directory)\n"
                                     : " is not an absolute path\n");
        return answerCode(ExitCode::PathRejected);
    }
    if (repair) return repairCommand(installation, out, err);
    const StatusReport report = readStatus(installation, TraceTailLines);
    out = json ? formatJson(report) : formatText(report);
    return stateCode(report);
}

}  // namespace tolvarine::client
