#include "record/record_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "base/text.h"
#include "platform/system.h"

namespace tolvarine {
namespace {

constexpr std::size_t kReadChunk = 65536;

// Cuts bytes into lines as they arrive, so that a file read in chunks and a text already in memory
// obey the same rules. It stops at the first bad line: nothing after it can make the record valid.
class LineSplitter {
public:
    explicit LineSplitter(std::vector<std::string>& lines) : lines_(lines) {}

    bool feed(std::string_view bytes) {
        for (std::size_t lf = bytes.find('\n'); lf != std::string_view::npos;
             lf = bytes.find('\n')) {
            pending_.append(bytes.substr(0, lf));
            if (!completeLine()) return false;
            bytes.remove_prefix(lf + 1);
        }
        pending_.append(bytes);
        return true;
    }

    // A last line without LF still counts; a final LF does not start another line.
    bool finish() {
        if (!pending_.empty() && !completeLine()) return false;
        return stored_ > 0;
    }

private:
    bool completeLine() {
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        if (pending_.empty() || pending_.find('\0') != std::string::npos) return false;
        lines_.push_back(std::move(pending_));
        pending_.clear();
        ++stored_;
        return true;
    }

    std::vector<std::string>& lines_;
    std::string pending_;
    std::size_t stored_ = 0;
};

// The keys that may appear once; the boot keys only in a journal.
enum Key : std::size_t {
    Schema,
    PreviousSequence,
    NextSequence,
    TransactionId,
    BootPid,
    BootCreated,
    BootDeadline,
    BootImage,
    KeyCount
};

constexpr std::array<std::string_view, KeyCount> kKeyNames{
    "schema",  "previousSequence", "nextSequence", "transactionId",
    "bootPid", "bootCreated",      "bootDeadline", "bootImage"};

// Values point into the lines, which outlive the parse.
using Remembered = std::array<std::optional<std::string_view>, KeyCount>;

std::optional<Key> findKey(std::string_view key, ParseMode mode) {
    const std::size_t known = mode == ParseMode::Journal ? KeyCount : BootPid;
    for (std::size_t i = 0; i < known; ++i)
        if (kKeyNames[i] == key) return static_cast<Key>(i);
    return std::nullopt;
}

std::string_view valueOf(const Remembered& remembered, Key key) {
    return remembered[key].value_or(std::string_view{});
}

// Four '|'-separated fields; an empty value has none, and one '|' ending the value adds none.
bool splitItemFields(std::string_view value, std::array<std::string_view, 4>& fields) {
    if (value.empty()) return false;
    if (value.back() == '|') value.remove_suffix(1);
    if (std::count(value.begin(), value.end(), '|') != 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t bar = value.find('|');
        fields[i] = value.substr(0, bar);
        value.remove_prefix(bar + 1);
    }
    fields[3] = value;
    return true;
}

bool addItem(std::string_view value, Plan& plan) {
    PlanItem& item = plan.items.emplace_back();
    std::array<std::string_view, 4> fields;
    if (!splitItemFields(value, fields)) return false;
    item.name = fields[0];
    item.stagedPath = fields[1];
    item.sha256 = fields[2];
    return parseUnsigned64(fields[3], item.size);
}

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The device is named by the part before the first '.', trailing blanks dropped, as the system
// reads it.
bool isDeviceName(std::string_view component) {
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string upper;
    for (const char c : base) upper += asciiUpper(c);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '1' && upper[3] <= '9';
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool validateHeader(const Remembered& remembered, Plan& plan) {
    if (valueOf(remembered, Schema) != PlanSchema) return false;
    if (!parseUnsigned64(valueOf(remembered, PreviousSequence), plan.previousSequence))
        return false;
    if (!parseUnsigned64(valueOf(remembered, NextSequence), plan.nextSequence)) return false;
    if (plan.nextSequence <= plan.previousSequence) return false;
    const std::string_view id = valueOf(remembered, TransactionId);
    if (id.size() != 32) return false;
    plan.transactionId = id;
    return std::all_of(id.begin(), id.end(), isHexDigit);
}

bool readBootFields(const Remembered& remembered, Plan& plan) {
    if (!parseUnsigned64(valueOf(remembered, BootPid), plan.bootPid)) return false;
    if (!parseUnsigned64(valueOf(remembered, BootCreated), plan.bootCreated)) return false;
    if (!parseUnsigned64(valueOf(remembered, BootDeadline), plan.bootDeadline)) return false;
    const std::string_view image = valueOf(remembered, BootImage);
    if (image.empty()) return false;
    plan.bootImage = image;
    return true;
}

// Only a plan file is held to the names Windows keeps: a journal's staged paths are never used,
// and refusing one written by an earlier helper would block the rollback it records.
bool validateItems(const Plan& plan, ParseMode mode) {
    if (plan.items.size() != ExpectedItemNames.size()) return false;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const PlanItem& item = plan.items[i];
        if (item.name != ExpectedItemNames[i]) return false;
        if (!isSafeRelativePath(item.stagedPath)) return false;
        if (mode == ParseMode::PlanFile && !keepsItsNameOnWindows(item.stagedPath)) return false;
        if (!isLowerHexDigest(item.sha256)) return false;
        if (item.size == 0) return false;
    }
    return true;
}

// A journal's phase word is kept whether or not it names a phase: what a word the helper does not
// know means is for the commands to decide, and they trace it as read.
void takePhase(std::string_view word, Plan& plan) {
    plan.phase = phaseFromWord(word);
    plan.unknownPhase = plan.phase ? std::string() : std::string(word);
}

// Boot values of any other phase are dropped: only an armed attempt carries them.
bool validate(const Remembered& remembered, std::string_view phaseLine, Plan& plan,
              ParseMode mode) {
    if (!validateHeader(remembered, plan)) return false;
    const bool journal = mode == ParseMode::Journal;
    if (journal) takePhase(phaseLine, plan);
    if (journal && plan.phase == Phase::BootAttemptActive && !readBootFields(remembered, plan))
        return false;
    if (!validateItems(plan, mode)) return false;
    return !journal || !phaseLine.empty();
}

// One line of the record; false refuses the whole record.
bool takeLine(std::string_view line, Remembered& remembered, std::string_view& phaseLine,
              Plan& plan, ParseMode mode) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "item") return addItem(value, plan);
    const bool journal = mode == ParseMode::Journal;
    if (journal && key == "phase") {
        phaseLine = value;
        return true;
    }
    if (journal && key == "state") return true;
    const std::optional<Key> known = findKey(key, mode);
    if (!known || remembered[*known]) return false;
    remembered[*known] = value;
    return true;
}

}  // namespace

bool splitRecordLines(std::string_view bytes, std::vector<std::string>& lines) {
    LineSplitter splitter(lines);
    return splitter.feed(bytes) && splitter.finish();
}

bool readLines(System& sys, const Path& file, std::vector<std::string>& lines) {
    FileHandle handle{};
    if (!sys.openForReading(file, handle)) return false;
    ScopedFile opened(sys, handle);
    std::vector<unsigned char> buffer(kReadChunk);
    LineSplitter splitter(lines);
    for (;;) {
        std::size_t got = 0;
        // A read error ends the file: the lines read so far decide.
        if (!sys.readFile(handle, buffer.data(), buffer.size(), got) || got == 0) break;
        const std::string_view chunk(reinterpret_cast<const char*>(buffer.data()),
                                     std::min(got, buffer.size()));
        if (!splitter.feed(chunk)) return false;
    }
    return splitter.finish();
}

bool parsePlanLines(const std::vector<std::string>& lines, Plan& plan, ParseMode mode) {
    Remembered remembered;
    std::string_view phaseLine;
    for (const std::string& line : lines)
        if (!takeLine(line, remembered, phaseLine, plan, mode)) return false;
    return validate(remembered, phaseLine, plan, mode);
}

bool parsePlan(System& system, const Path& file, Plan& plan, ParseMode mode) {
    std::vector<std::string> lines;
    return readLines(system, file, lines) && parsePlanLines(lines, plan, mode);
}

bool isLowerHexDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool isSafeRelativePath(std::string_view text) {
    if (text.empty() || text.front() == '/' || text.front() == '\\') return false;
    for (const std::string_view banned : {"..", "\\", ":", "//"})
        if (text.find(banned) != std::string_view::npos) return false;
    return true;
}

bool keepsItsNameOnWindows(std::string_view path) {
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, slash - start);
        start = slash + 1;
        if (component.empty() || component == ".") continue;
        if (component.back() == '.' || component.back() == ' ' || isDeviceName(component))
            return false;
    }
    return true;
}

}  // namespace tolvarine
