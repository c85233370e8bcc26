/*
 * Collects what can be read about an installation into a StatusReport and renders it as text or as
 * JSON. readStatus fills the report, stateCode reduces it to one exit code, and formatText and
 * formatJson work from the report alone, so both show the same state. A source that cannot be read
 * becomes a value of the report instead of ending the reading. The lock is only probed and let go
 * before the other sources are read, so the report is no snapshot of a single moment.
 */
#include "client/status.h"

#include <array>
#include <deque>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/exit_code.h"
#include "base/text.h"
#include "client/backup_files.h"
#include "client/codes.h"
#include "client/json_document.h"
#include "client/json_text.h"
#include "client/utc_time.h"
#include "platform/system.h"
#include "record/record_reader.h"
#include "record/sequence_file.h"

namespace tolvarine::client {
namespace {

// Adds the file's lines to `kept`, oldest first, keeping the last `count`: each ends at an LF (a
// CR before it dropped), the last one perhaps without its LF. A file that cannot be read to its
// end adds none.
void keepLastLines(System& system, const Path& file, std::size_t count,
                   std::deque<std::string>& kept) {
    // The file is held in memory as a whole, however few lines are wanted.
    const std::optional<std::string> bytes = readWholeFile(system, file);
    if (!bytes) return;
    forEachLine(*bytes, LineRules{.crOnlyBeforeLf = true}, [&](const TextLine& line) {
        kept.emplace_back(line.text);
        // Trimmed after each line, so `kept` never grows beyond count + 1. With a count of 2, the
        // lines a, b, c leave b, c; with 0 each line goes again at once.
        if (kept.size() > count) kept.pop_front();
        return true;
    });
}

// The rotated log's older file first, then the log itself.
std::vector<std::string> lastTraceLines(const Installation& installation, std::size_t count) {
    // One deque for both files, so the count holds for them together: of 5 lines wanted, a current
    // log with 2 leaves 3 to the older file. Reading the older file second would put the lines out
    // of order and drop the newest.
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
    // A reparse point may lead to some other file, whose lock would say nothing about the helper,
    // so it is not tried.
    if (attributes.presence == Presence::Failed || attributes.reparsePoint)
        return HelperActivity::Unknown;
    // Waits 0 ms and has three outcomes: a failed result means the lock could not be tried, an
    // empty optional that another holder has it, and a handle that it was free.
    const Result<std::optional<FileHandle>> held = sys.lockFile(lock, 0);
    if (!held) return HelperActivity::Unknown;
    if (!held->has_value()) return HelperActivity::AtWork;
    // Without this the probe itself would keep the lock and look like a helper at work.
    sys.unlockFile(**held);
    return HelperActivity::Idle;
}

// Tells a missing file from one that is there but gives no number. The attributes are asked for
// only after the reading failed, and a failed query counts as unreadable too, since it does not
// prove the file missing.
void readSequence(const Installation& installation, StatusReport& report) {
    std::uint64_t sequence = 0;
    if (readSequenceFile(installation, sequence)) report.releaseSequence = sequence;
    else
        report.releaseSequenceUnreadable =
            installation.system().queryAttributes(installation.sequencePath()).presence !=
            Presence::Missing;
}

// Also works out the time left to an armed boot attempt, as a signed number that turns negative
// once the deadline has passed: a deadline of 1000 read at 1030 gives -30. In other phases
// deadlineLeft stays unset.
void readJournalFacts(const Installation& installation, StatusReport& report) {
    report.journal = readJournal(installation, report.plan);
    if (report.journal == JournalPresence::Corrupt) {
        report.corruptReason = "it does not read as a journal";
    } else if (report.journal == JournalPresence::Readable && !report.plan.phase) {
        // Turned into Corrupt here, so that stateCode and both formats treat it like a journal
        // that does not parse.
        report.journal = JournalPresence::Corrupt;
        report.corruptReason = "its phase is none of the helper's phase words";
    }
    // Only a readable journal fills the plan.
    if (report.plan.phase == Phase::BootAttemptActive)
        report.deadlineLeft = static_cast<std::int64_t>(report.plan.bootDeadline) -
                              installation.system().currentTime();
}

// JournalWords gives text and JSON the same word for a journal. ActivityWords serves the text
// alone, as JSON gives the helper's activity as true, false or null.
constexpr auto JournalWords = TOLVARINE_WORD_ARRAY(TOLVARINE_JOURNAL_PRESENCES);
constexpr auto ActivityWords = TOLVARINE_WORD_ARRAY(TOLVARINE_HELPER_ACTIVITIES);

std::string codeText(int code) {
    return std::to_string(code) + " " + std::string(exitCodeName(code));
}

std::string deadlineText(std::int64_t left) {
    if (left >= 0) return std::to_string(left) + " s left";
    // Cast before negating, because negating the smallest signed value would overflow. Unsigned
    // arithmetic wraps instead: -30 becomes 2^64 - 30, and its negation is 30.
    return "expired " + std::to_string(-static_cast<std::uint64_t>(left)) + " s ago";
}

std::string sequenceText(const StatusReport& r) {
    if (r.releaseSequence) return std::to_string(*r.releaseSequence);
    return r.releaseSequenceUnreadable ? "(not a number)" : "(none)";
}

std::string backupsText(const StatusReport& r) {
    // No list means the listing failed, an empty list that there are no backups; the two must not
    // read alike.
    if (!r.backups) return "(cannot be listed)";
    return r.backups->empty() ? "(none)" : printableText(joined(*r.backups, " "));
}

// Each branch ends its own line, since formatText appends the next part directly.
std::string resultText(const ResultReading& reading) {
    if (reading.kind == ResultReading::Kind::Missing) return "last result: (none)\n";
    if (reading.kind == ResultReading::Kind::Unreadable) return "last result: (unreadable)\n";
    const ResultRecord& r = reading.record;
    std::string out = "last result: " + printableText(r.command) + " answered " + codeText(r.code) +
                      " at " + utcText(r.time) + "\n";
    const auto line = [&](std::string_view key, const std::string& value) {
        // Empty members are left out, so a record with nothing to explain takes a single line.
        if (value.empty()) return;
        out.append("  ").append(key).append(": ").append(printableText(value)).append("\n");
    };
    line("step", r.step);
    line("item", r.item);
    line("path", r.path);
    line("member", r.member);
    line("error", r.error);
    line("transaction", r.transactionId);
    return out;
}

// The rollback that ended an installed update, told before the apply that installed it; empty
// without one.
std::string rollbackWords(const LastUpdate& update) {
    if (!update.rolledBack) return {};
    // The words end in "after " because updateText puts "apply answered" straight behind them.
    const RolledBack& r = *update.rolledBack;
    return printableText(r.by) + " answered " + codeText(r.code) + ", step " +
           printableText(r.step) + ", rolled back sequence " + std::to_string(r.sequence) +
           " after ";
}

std::string updateText(const LastUpdateReading& reading) {
    if (reading.kind == ResultReading::Kind::Missing) return "last update: (none)\n";
    if (reading.kind == ResultReading::Kind::Unreadable) return "last update: (unreadable)\n";
    // This is the apply's own record even when a rollback followed; the rollback is told by
    // rollbackWords in front of it.
    const ResultRecord& r = reading.update.record;
    std::string out = "last update: " + rollbackWords(reading.update) + "apply answered " +
                      codeText(r.code) + " at " + utcText(r.time);
    if (!r.step.empty()) out += ", step " + printableText(r.step);
    if (!r.item.empty()) out += ", item " + printableText(r.item);
    if (!r.path.empty()) out += ", path " + printableText(r.path);
    if (!r.member.empty()) out += ", member " + printableText(r.member);
    return out + (reading.update.seen ? ", seen\n" : ", not yet seen by the application\n");
}

JsonValue jsonTexts(const std::vector<std::string>& texts) {
    // Made an array explicitly, so that no texts give [] and not null.
    JsonValue array = JsonValue::array();
    for (const std::string& t : texts) array.push_back(jsonText(t));
    return array;
}

template <class T>
JsonValue jsonNumber(const std::optional<T>& value) {
    // Null for a missing number keeps it apart from a real 0.
    return value ? JsonValue(*value) : JsonValue(nullptr);
}

// The fields a result and the last update share, from "code" to "member".
void putRecord(JsonValue& json, const ResultRecord& r) {
    json["code"] = r.code;
    json["codeName"] = exitCodeName(r.code);
    json["step"] = jsonText(r.step);
    json["item"] = jsonText(r.item);
    json["error"] = jsonText(r.error);
    json["transactionId"] = jsonText(r.transactionId);
    // Stays a plain number here; the text form shows the same value through utcText.
    json["time"] = r.time;
    json["path"] = jsonText(r.path);
    json["member"] = jsonText(r.member);
}

JsonValue jsonResult(const ResultReading& reading) {
    // Missing and unreadable both become null; only the text form tells them apart.
    if (reading.kind != ResultReading::Kind::Read) return nullptr;
    JsonValue json = JsonValue::object();
    json["command"] = jsonText(reading.record.command);
    putRecord(json, reading.record);
    return json;
}

JsonValue jsonLastUpdate(const LastUpdateReading& reading) {
    if (reading.kind != ResultReading::Kind::Read) return nullptr;
    const LastUpdate& update = reading.update;
    JsonValue json = JsonValue::object();
    // endingOf supplies the shared fields at the top level, so a reader who wants just the final
    // outcome need not look at "apply".
    putRecord(json, endingOf(update));
    json["seen"] = update.seen;
    // The ending above is the rollback's when there was one; the apply's own outcome beside it.
    json["command"] = jsonText(endingOf(update).command);
    JsonValue apply = JsonValue::object();
    putRecord(apply, update.record);
    json["apply"] = std::move(apply);
    json["rolledBackSequence"] =
        update.rolledBack ? JsonValue(update.rolledBack->sequence) : JsonValue(nullptr);
    return json;
}

// The journal's own facts, null where the journal is not readable.
void putJournal(JsonValue& json, const StatusReport& r) {
    const bool readable = r.journal == JournalPresence::Readable;
    json["journal"] = wordOf(JournalWords, r.journal);
    // Each key is present whatever the journal's state, with null where it does not apply, so
    // readers of the JSON can count on the same set of keys.
    json["corruptReason"] =
        r.journal == JournalPresence::Corrupt ? jsonText(r.corruptReason) : nullptr;
    json["phase"] = readable ? jsonText(phaseText(r.plan)) : nullptr;
    json["transactionId"] = readable ? jsonText(r.plan.transactionId) : nullptr;
    // Wrapped in JsonValue because a plain integer and nullptr have no common type for the
    // conditional operator.
    json["previousSequence"] = readable ? JsonValue(r.plan.previousSequence) : nullptr;
    json["nextSequence"] = readable ? JsonValue(r.plan.nextSequence) : nullptr;
}

}  // namespace

StatusReport readStatus(const Installation& installation, std::size_t traceLines) {
    StatusReport report;
    // Probed before the rest, so AtWork warns that what is read next may be changing meanwhile.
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
    // Comes before the journal, which a running helper may still be writing: any phase found there
    // could be a passing one.
    if (r.helper == HelperActivity::AtWork) return answerCode(ExitCode::Busy);
    switch (r.journal) {
        case JournalPresence::None: return answerCode(ExitCode::Ok);
        case JournalPresence::Corrupt: return answerCode(ExitCode::CorruptJournal);
        case JournalPresence::Unknown: return answerCode(ExitCode::IoFailed);
        case JournalPresence::Readable: break;
    }
    // readJournalFacts already turns such a journal into Corrupt. The check keeps the dereference
    // below valid for a report filled in some other way.
    if (!r.plan.phase) return answerCode(ExitCode::CorruptJournal);
    const Phase phase = *r.plan.phase;
    if (phase == Phase::BootAttemptActive) return answerCode(ExitCode::BootAttemptArmed);
    // Waiting for the first start of a new release is an ordinary state, so it answers Ok like a
    // finished phase.
    if (phase == Phase::AwaitingBootOk || !isUnfinishedPhase(phase))
        return answerCode(ExitCode::Ok);
    // Any other unfinished phase, with no helper known to be working on it.
    return answerCode(ExitCode::IoFailed);
}

std::string formatText(const StatusReport& r) {
    std::string out = "state: " + codeText(stateCode(r)) + "\n";
    out += "helper at work: " + std::string(wordOf(ActivityWords, r.helper)) + "\n";
    out += "journal: " + std::string(wordOf(JournalWords, r.journal));
    out += r.journal == JournalPresence::Corrupt ? ", " + r.corruptReason + "\n" : "\n";
    if (r.journal == JournalPresence::Readable) {
        out += "phase: " + std::string(phaseText(r.plan)) + "\n";
        out += "transaction: " + printableText(r.plan.transactionId) + "\n";
        out += "sequences: " + std::to_string(r.plan.previousSequence) + " -> " +
               std::to_string(r.plan.nextSequence) + "\n";
    }
    // Set only while a boot attempt is active, so in other states the line is left out altogether.
    if (r.deadlineLeft) out += "deadline: " + deadlineText(*r.deadlineLeft) + "\n";
    out += "release.sequence: " + sequenceText(r) + "\n";
    out += "backups: " + backupsText(r) + "\n";
    out += resultText(r.result);
    out += updateText(r.lastUpdate);
    out += trustText(r.trust);
    // The number of lines found, which is smaller than the number asked for when the logs are
    // short.
    out += "trace log, last " + std::to_string(r.traceTail.size()) + " lines:\n";
    for (const std::string& line : r.traceTail) out += "  " + printableText(line) + "\n";
    return out;
}

std::string formatJson(const StatusReport& r) {
    const int state = stateCode(r);
    JsonValue json = JsonValue::object();
    json["state"] = state;
    json["stateName"] = exitCodeName(state);
    // Unknown becomes null, so that a failed probe does not read as "no helper at work".
    json["helperAtWork"] = r.helper == HelperActivity::Unknown
                               ? JsonValue(nullptr)
                               : JsonValue(r.helper == HelperActivity::AtWork);
    putJournal(json, r);
    json["deadlineLeft"] = jsonNumber(r.deadlineLeft);
    json["releaseSequence"] = jsonNumber(r.releaseSequence);
    // Null when the backups could not be listed, [] when there are none.
    json["backups"] = r.backups ? jsonTexts(*r.backups) : nullptr;
    json["lastResult"] = jsonResult(r.result);
    json["lastUpdate"] = jsonLastUpdate(r.lastUpdate);
    json["trace"] = jsonTexts(r.traceTail);
    json["trust"] = trustJson(r.trust);
    return jsonDocument(json) + "\n";
}

}  // namespace tolvarine::client
