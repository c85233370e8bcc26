/*
 * Turns the last apply's outcome, with any rollback of it, into key=value lines, stores them at
 * the installation's last update path and reads them back. Writing appends the rollback's lines
 * and the seen flag to the result record's text. Reading passes the same bytes to the result
 * record's parser, then picks those extra lines out itself.
 */
#include "record/last_update.h"

#include <array>
#include <limits>
#include <vector>

#include "base/text.h"
#include "record/atomic_file.h"
#include "record/record_reader.h"

namespace tolvarine {
namespace {

constexpr std::string_view SeenKey = "seen=";

}  // namespace

std::string lastUpdateText(const LastUpdate& update) {
    std::string text = resultRecordText(update.record);
    if (update.rolledBack) text += rollbackText(*update.rolledBack);
    return text + std::string(SeenKey) + (update.seen ? "1\n" : "0\n");
}

bool parseLastUpdate(std::string_view bytes, LastUpdate& update) {
    std::vector<std::string> lines;
    // Filled apart from `update`, which is assigned after the last check, so refused bytes leave
    // the caller's value as it was.
    LastUpdate read;
    if (!parseResultRecord(bytes, read.record) || read.record.command != command::Apply.word ||
        !splitRecordLines(bytes, lines))
        return false;
    int seenLines = 0;
    for (const std::string_view line : lines) {
        if (!line.starts_with(SeenKey)) continue;
        const std::string_view value = line.substr(SeenKey.size());
        if (value != "0" && value != "1") return false;
        read.seen = value == "1";
        // Counted so that a missing line (0) and a repeated one (2) both fail the check below.
        ++seenLines;
    }
    if (seenLines != 1 || !parseRollback(lines, read.rolledBack)) return false;
    update = std::move(read);
    return true;
}

Result<void> writeLastUpdate(const Installation& installation, const LastUpdate& update) {
    return writeFileAtomically(installation.system(), installation.lastUpdatePath(),
                               lastUpdateText(update));
}

LastUpdateReading readLastUpdate(const Installation& installation) {
    LastUpdateReading reading;
    std::string bytes;
    reading.kind = readRecordFile(installation.system(), installation.lastUpdatePath(), bytes);
    // Bytes that were read but do not parse become Unreadable, with `update` still at its
    // defaults; the other kinds pass through unchanged.
    if (reading.kind == ResultReading::Kind::Read && !parseLastUpdate(bytes, reading.update))
        reading.kind = ResultReading::Kind::Unreadable;
    return reading;
}

namespace {

// The rollback's keys, in the order the writer puts them.
constexpr std::array<std::string_view, 4> RollbackKeys{"rolledBackBy", "rolledBackCode",
                                                       "rolledBackStep", "rolledBackSequence"};

// Command and step words are lower-kebab-case: nothing in them needs escaping.
bool isWord(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

}  // namespace

std::string rollbackText(const RolledBack& r) {
    // Must stay in step with RollbackKeys: values are paired with keys by index, here and in
    // parseRollback.
    const std::array<std::string, RollbackKeys.size()> values{
        r.by, std::to_string(r.code), r.step, std::to_string(r.sequence)};
    std::string text;
    for (std::size_t i = 0; i < RollbackKeys.size(); ++i)
        text.append(RollbackKeys[i]).append("=").append(values[i]).append("\n");
    return text;
}

bool parseRollback(const std::vector<std::string>& lines, std::optional<RolledBack>& rolledBack) {
    std::array<std::optional<std::string_view>, RollbackKeys.size()> values;
    std::size_t found = 0;
    for (const std::string_view line : lines) {
        for (std::size_t k = 0; k < RollbackKeys.size(); ++k) {
            // The "=" must follow the key at once: "rolledBackBy=recover" matches and gives
            // "recover", while a longer key that merely starts the same is skipped.
            if (!line.starts_with(RollbackKeys[k]) || line.substr(RollbackKeys[k].size(), 1) != "=")
                continue;
            if (values[k]) return false;
            values[k] = line.substr(RollbackKeys[k].size() + 1);
            ++found;
        }
    }
    // No rollback is a valid record, so an old value in `rolledBack` is cleared.
    if (found == 0) {
        rolledBack.reset();
        return true;
    }
    RolledBack read;
    read.by = values[0].value_or("");
    read.step = values[2].value_or("");
    std::uint64_t code = 0;
    // Repeats were refused above, so a count of four means each key is present; testing it first
    // makes the dereferences below sound. The code is parsed as 64 bits and range-checked before
    // the narrowing cast.
    if (found != RollbackKeys.size() || !isWord(read.by) || !isWord(read.step) ||
        !parseUnsigned64(*values[1], code) || code > std::numeric_limits<int>::max() ||
        !parseUnsigned64(*values[3], read.sequence))
        return false;
    read.code = static_cast<int>(code);
    rolledBack = std::move(read);
    return true;
}

ResultRecord endingOf(const LastUpdate& update) {
    // A rollback, even one with code 0, replaces the apply's own ending.
    if (!update.rolledBack) return update.record;
    const RolledBack& r = *update.rolledBack;
    ResultRecord ending;
    ending.command = r.by;
    ending.code = r.code;
    ending.step = r.step;
    ending.transactionId = update.record.transactionId;
    ending.time = update.record.time;
    return ending;
}

bool endedInFailure(const LastUpdate& update) {
    return update.rolledBack.has_value() || update.record.code != 0;
}

}  // namespace tolvarine
