#include "record/record_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <optional>

#include "base/text.h"
#include "base/word_list.h"
#include "core/file_pieces.h"
#include "platform/system.h"

namespace tolvarine {
namespace {

// Hands each `separator`-separated part of `text` to `take` in order; false at the first refused.
template <typename Take>
bool everyPart(std::string_view text, char separator, Take take) {
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (!take(text.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

// The line rules of every record, handing each line to `take`: at least one line, none empty,
// no zero byte.
template <typename Take>
bool everyLine(std::string_view bytes, Take take) {
    constexpr LineRules Rules{.refuseEmptyLine = true, .refuseZeroByte = true};
    return !bytes.empty() &&
           forEachLine(bytes, Rules, [&](const TextLine& line) { return take(line.text); });
}

// The keys that may appear once; those from BootPid on only in a journal.
#define TOLVARINE_RECORD_KEYS(X)                                                                   \
    X(Schema, "schema") X(PreviousSequence, "previousSequence") X(NextSequence, "nextSequence")    \
    X(TransactionId, "transactionId") X(BootPid, "bootPid") X(BootCreated, "bootCreated")          \
    X(BootDeadline, "bootDeadline") X(BootImage, "bootImage")
enum Key : std::size_t { TOLVARINE_RECORD_KEYS(TOLVARINE_ENUM_VALUE) KeyCount };
constexpr auto KeyNames = TOLVARINE_WORD_ARRAY(TOLVARINE_RECORD_KEYS);

// Values point into the record's bytes, which outlive the parse.
using Remembered = std::array<std::optional<std::string_view>, KeyCount>;

std::optional<Key> findKey(std::string_view key, ParseMode mode) {
    const auto end = KeyNames.begin() + (mode == ParseMode::Journal ? KeyCount : BootPid);
    const auto found = std::find(KeyNames.begin(), end, key);
    if (found == end) return std::nullopt;
    return static_cast<Key>(found - KeyNames.begin());
}

std::string_view valueOf(const Remembered& remembered, Key key) {
    return remembered[key].value_or(std::string_view{});
}

// Four '|'-separated fields; an empty value has none, and one '|' ending the value adds none.
bool addItem(std::string_view value, Plan& plan) {
    PlanItem& item = plan.items.emplace_back();
    if (value.ends_with('|')) value.remove_suffix(1);
    if (value.empty() || std::count(value.begin(), value.end(), '|') != 3) return false;
    for (std::string* field : {&item.name, &item.stagedPath, &item.sha256}) {
        const std::size_t bar = value.find('|');
        *field = value.substr(0, bar);
        value.remove_prefix(bar + 1);
    }
    return parseUnsigned64(value, item.size);
}

// The device is named by the part before the first '.', trailing blanks dropped, as the system
// reads it.
bool isDeviceName(std::string_view component) {
    std::string_view base = component.substr(0, component.find('.'));
    while (base.ends_with(' ')) base.remove_suffix(1);
    std::string upper(base);
    for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '1' && upper[3] <= '9';
}

bool validateHeader(const Remembered& remembered, Plan& plan) {
    plan.transactionId = valueOf(remembered, TransactionId);
    const std::string_view id = plan.transactionId;
    return valueOf(remembered, Schema) == PlanSchema &&
           parseUnsigned64(valueOf(remembered, PreviousSequence), plan.previousSequence) &&
           parseUnsigned64(valueOf(remembered, NextSequence), plan.nextSequence) &&
           id.size() == 32 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c); });
}

bool readBootFields(const Remembered& remembered, Plan& plan) {
    plan.bootImage = valueOf(remembered, BootImage);
    return parseUnsigned64(valueOf(remembered, BootPid), plan.bootPid) &&
           parseUnsigned64(valueOf(remembered, BootCreated), plan.bootCreated) &&
           parseUnsigned64(valueOf(remembered, BootDeadline), plan.bootDeadline) &&
           !plan.bootImage.empty();
}

// Bytes that end a record line or split an item line.
bool holdsRecordSeparator(std::string_view text) {
    return text.find_first_of(std::string_view("\n\r|\0", 4)) != std::string_view::npos;
}

// The rules a staged path is held to; each stricter one adds to those before it.
enum class PathRules { Journal, PlanFile, Writing };

// Only a plan file is held to the names Windows keeps: a journal's staged paths are never used,
// and refusing one written by an earlier helper would block the rollback it records.
bool pathAllowed(std::string_view staged, PathRules rules) {
    return isSafeRelativePath(staged) &&
           (rules == PathRules::Journal || keepsItsNameOnWindows(staged)) &&
           (rules != PathRules::Writing || !holdsRecordSeparator(staged));
}

FieldRule itemRule(std::size_t i, const PlanItem& item, PathRules rules) {
    if (item.name != ExpectedItemNames[i]) return FieldRule::WrongName;
    if (!pathAllowed(item.stagedPath, rules)) return FieldRule::UnsafePath;
    if (!isLowerHexDigest(item.sha256)) return FieldRule::BadDigest;
    return item.size == 0 ? FieldRule::ZeroSize : FieldRule::None;
}

FieldFault fieldFault(std::uint64_t previous, std::uint64_t next,
                      const std::vector<PlanItem>& items, PathRules rules) {
    if (next <= previous) return {FieldRule::SequenceOrder};
    if (items.size() != ExpectedItemNames.size()) return {FieldRule::ItemCount};
    for (std::size_t i = 0; i < items.size(); ++i)
        if (const FieldRule rule = itemRule(i, items[i], rules); rule != FieldRule::None)
            return {rule, i};
    return {};
}

// A journal's phase word is kept whether or not it names a phase: what a word the helper does not
// know means is for the commands to decide, and they trace it as read. Boot values of any other
// phase are dropped: only an armed attempt carries them.
bool validate(const Remembered& remembered, std::string_view phaseLine, Plan& plan,
              ParseMode mode) {
    if (!validateHeader(remembered, plan)) return false;
    const bool journal = mode == ParseMode::Journal;
    if (journal) {
        plan.phase = phaseFromWord(phaseLine);
        plan.unknownPhase = plan.phase ? std::string() : std::string(phaseLine);
    }
    if (journal && plan.phase == Phase::BootAttemptActive && !readBootFields(remembered, plan))
        return false;
    if (!planFieldFault(plan.previousSequence, plan.nextSequence, plan.items, mode).ok())
        return false;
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

std::optional<std::string> readWholeFile(System& sys, const Path& file, std::size_t limit) {
    std::string bytes;
    bool tooLarge = false;
    const Result<void> read = readPieces(sys, file, [&](std::string_view piece) {
        tooLarge = piece.size() > limit - bytes.size();
        if (!tooLarge) bytes.append(piece);
        return !tooLarge;
    });
    if (!read || tooLarge) return std::nullopt;
    return bytes;
}

bool splitRecordLines(std::string_view bytes, std::vector<std::string>& lines) {
    return everyLine(bytes, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
}

bool readLines(System& system, const Path& file, std::vector<std::string>& lines) {
    const std::optional<std::string> bytes = readWholeFile(system, file);
    return bytes && splitRecordLines(*bytes, lines);
}

bool parsePlanText(std::string_view bytes, Plan& plan, ParseMode mode) {
    Remembered remembered;
    std::string_view phaseLine;
    const auto take = [&](std::string_view line) {
        return takeLine(line, remembered, phaseLine, plan, mode);
    };
    return everyLine(bytes, take) && validate(remembered, phaseLine, plan, mode);
}

bool parsePlan(System& system, const Path& file, Plan& plan, ParseMode mode) {
    const std::optional<std::string> bytes = readWholeFile(system, file);
    return bytes && parsePlanText(*bytes, plan, mode);
}

FieldFault planFieldFault(std::uint64_t previous, std::uint64_t next,
                          const std::vector<PlanItem>& items, ParseMode mode) {
    return fieldFault(previous, next, items,
                      mode == ParseMode::PlanFile ? PathRules::PlanFile : PathRules::Journal);
}

FieldFault writableFieldFault(std::uint64_t previous, std::uint64_t next,
                              const std::vector<PlanItem>& items) {
    return fieldFault(previous, next, items, PathRules::Writing);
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
    return everyPart(path, '/', [](std::string_view component) {
        return component.empty() || component == "." ||
               (!component.ends_with('.') && !component.ends_with(' ') &&
                !isDeviceName(component));
    });
}

}  // namespace tolvarine
