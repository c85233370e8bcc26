#include "client/status.h"

#include <deque>
#include <type_traits>

#include "boot/confirm.h"
#include "client/json_text.h"
#include "client/version_report.h"
#include "core/trace.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "transaction/restore.h"

namespace tolvarine::client {
namespace {

// Streams a file and hands each LF-ended piece (CR dropped) to `line`; the last piece may lack
// its LF. False when the file cannot be opened.
template <class Line>
bool forEachLine(const Path& file, Line line) {
    FileHandle handle = 0;
    if (!system().openForReading(file, handle)) return false;
    ScopedFile open(handle);
    std::string pending;
    unsigned char buffer[65536];
    std::size_t got = 0;
    while (system().readFile(handle, buffer, sizeof buffer, got) && got > 0) {
        for (std::size_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                pending += static_cast<char>(buffer[i]);
                continue;
            }
            if (!pending.empty() && pending.back() == '\r') pending.pop_back();
            line(std::move(pending));
            pending.clear();
        }
    }
    if (!pending.empty()) line(std::move(pending));
    return true;
}

std::vector<std::string> lastLines(const Path& file, std::size_t count) {
    std::deque<std::string> kept;
    forEachLine(file, [&](std::string&& text) {
        kept.push_back(std::move(text));
        if (kept.size() > count) kept.pop_front();
    });
    return {kept.begin(), kept.end()};
}

std::optional<std::string> fileText(const Path& file) {
    std::string text;
    bool first = true;
    if (!forEachLine(file, [&](std::string&& line) {
            if (!first) text += '\n';
            text += line;
            first = false;
        }))
        return std::nullopt;
    return text;
}

std::vector<std::string> presentBackups(const Path& root, const Plan& plan) {
    std::vector<std::string> present;
    for (const PlanItem& item : plan.items) {
        const Path backup = previousPathFor(root, plan, item.name);
        if (!backup.empty() && system().queryAttributes(backup).presence == Presence::Present)
            present.push_back(item.name);
    }
    return present;
}

std::string_view journalWord(JournalPresence presence) {
    switch (presence) {
        case JournalPresence::None: return "none";
        case JournalPresence::Readable: return "readable";
        case JournalPresence::Corrupt: return "corrupt";
        case JournalPresence::Unknown: break;
    }
    return "unknown";
}

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i)
        out.append(i == 0 ? "" : separator).append(words[i]);
    return out;
}

std::string jsonArray(const std::vector<std::string>& texts) {
    std::vector<std::string> quoted;
    for (const std::string& t : texts) quoted.push_back(jsonString(t));
    return "[" + joined(quoted, ",") + "]";
}

template <class T>
std::string jsonOptional(const std::optional<T>& value) {
    if (!value) return "null";
    if constexpr (std::is_same_v<T, std::string>) return jsonString(*value);
    else return std::to_string(*value);
}

}  // namespace

StatusReport readStatus(const Path& root, std::size_t traceLines) {
    StatusReport report;
    report.journal = readJournal(root, report.plan);
    if (report.journal == JournalPresence::Readable) {
        if (report.plan.phase == phase::BootAttemptActive)
            report.deadlineLeft =
                static_cast<std::int64_t>(report.plan.bootDeadline) - system().currentTime();
        report.backups = presentBackups(root, report.plan);
    }
    report.releaseSequence = fileText(joinPath(root, pathFromAscii(SequenceFileName)));
    report.traceTail = lastLines(joinPath(root, pathFromAscii(TraceFileName)), traceLines);
    return report;
}

std::string formatText(const StatusReport& r) {
    const bool readable = r.journal == JournalPresence::Readable;
    std::string out = "journal: " + std::string(journalWord(r.journal)) + "\n";
    if (readable) {
        out += "phase: " + r.plan.phase + "\n";
        out += "transaction: " + r.plan.transactionId + "\n";
        out += "sequences: " + std::to_string(r.plan.previousSequence) + " -> " +
               std::to_string(r.plan.nextSequence) + "\n";
    }
    if (r.deadlineLeft) out += "deadline left: " + std::to_string(*r.deadlineLeft) + " s\n";
    out += "release.sequence: " + r.releaseSequence.value_or("(none)") + "\n";
    if (readable)
        out += "backups: " + (r.backups.empty() ? std::string("(none)") : joined(r.backups, " ")) +
               "\n";
    out += "trace log, last " + std::to_string(r.traceTail.size()) + " lines:\n";
    for (const std::string& line : r.traceTail) out += "  " + line + "\n";
    return out;
}

std::string formatJson(const StatusReport& r) {
    const bool readable = r.journal == JournalPresence::Readable;
    const auto field = [](std::string_view key, const std::string& value) {
        return jsonString(key) + ":" + value;
    };
    std::vector<std::string> fields{field("journal", jsonString(journalWord(r.journal)))};
    fields.push_back(field("phase", readable ? jsonString(r.plan.phase) : "null"));
    fields.push_back(field("transactionId", readable ? jsonString(r.plan.transactionId) : "null"));
    fields.push_back(field("previousSequence",
                           readable ? std::to_string(r.plan.previousSequence) : "null"));
    fields.push_back(
        field("nextSequence", readable ? std::to_string(r.plan.nextSequence) : "null"));
    fields.push_back(field("deadlineLeft", jsonOptional(r.deadlineLeft)));
    fields.push_back(field("releaseSequence", jsonOptional(r.releaseSequence)));
    fields.push_back(field("backups", jsonArray(r.backups)));
    fields.push_back(field("trace", jsonArray(r.traceTail)));
    return "{" + joined(fields, ",") + "}\n";
}

}  // namespace tolvarine::client

namespace tolvarine::client {

int statusCommand(const std::vector<NativeString>& words, std::string& out) {
    if (words.size() == 1 && words[0] == pathFromAscii("--version")) {
        out = versionReport(helperBesideThisProgram());
        return 0;
    }
    std::optional<Path> root;
    bool json = false;
    bool usable = true;
    for (std::size_t i = 0; i < words.size() && usable; ++i) {
        if (words[i] == pathFromAscii("--json") && !json) json = true;
        else if (words[i] == pathFromAscii("--root") && !root && i + 1 < words.size() &&
                 !words[i + 1].empty())
            root = words[++i];
        else usable = false;
    }
    if (!usable || !root) {
        out = "usage: tolvarine-status --root DIR [--json] | --version\n";
        return 2;
    }
    const StatusReport report = readStatus(*root, TraceTailLines);
    out = json ? formatJson(report) : formatText(report);
    return 0;
}

}  // namespace tolvarine::client
