/*
 * Turns the outcome of a command into a small text of escaped "key=value" lines, and such a text
 * back into a ResultRecord. Writing runs from resultRecordOf, which flattens the outcome to plain
 * values, through resultRecordText to an atomic replacement of the file. Reading runs from
 * readRecordFile, which bounds the size, to parseResultRecord, which checks the whole text before
 * it hands anything out. Both directions index by position in Keys, so that table, the value list
 * in resultRecordText and the indexes in parseResultRecord have to change together.
 */
#include "record/result_record.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "base/exit_code.h"
#include "base/hex.h"
#include "base/text.h"
#include "platform/system.h"
#include "record/atomic_file.h"
#include "record/record_reader.h"

namespace tolvarine {
namespace {

// A record is a few hundred bytes; anything much larger is not one, and is not read whole.
constexpr std::size_t MaxRecordBytes = 65536;

// The bytes escaped by '\' and a letter, and their letters; every other control byte is "\xHH".
constexpr std::string_view Named = "\\\n\r\t";
// Pairs with Named by position: the line feed at index 1 there is written as the 'n' at index 1
// here, and unescaped looks up the other way.
constexpr std::string_view Letters = "\\nrt";

std::string escaped(std::string_view value) {
    std::string out;
    for (const char ch : value) {
        // Without the cast a byte such as 0xC3 is negative where char is signed and would count as
        // a control byte; with it, UTF-8 text passes through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        if (const std::size_t n = Named.find(ch); n != std::string_view::npos)
            out.append(1, '\\').append(1, Letters[n]);
        else if (c >= 0x20 && c != 0x7F) out += ch;
        else appendHexByte(out.append("\\x"), c);
    }
    return out;
}

bool unescaped(std::string_view value, std::string& out) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size()) return false;
        if (const std::size_t n = Letters.find(value[i]); n != std::string_view::npos)
            out += Named[n];
        else if (value[i] == 'x' && i + 2 < value.size() && hexDigitValue(value[i + 1]) >= 0 &&
                 hexDigitValue(value[i + 2]) >= 0) {
            // For "\x41" this gives 4 * 16 + 1 = 65, the letter A.
            out += static_cast<char>(hexDigitValue(value[i + 1]) * 16 +
                                     hexDigitValue(value[i + 2]));
            i += 2;
        } else return false;
    }
    return true;
}

bool parseCode(std::string_view text, int& code) {
    std::uint64_t value = 0;
    // The limit is checked while the value still has 64 bits: 2147483648 would not survive the
    // cast to a 32-bit int.
    if (!parseUnsigned64(text, value) || value > std::numeric_limits<int>::max()) return false;
    code = static_cast<int>(value);
    return true;
}

bool parseTime(std::string_view text, std::int64_t& time) {
    const bool negative = text.starts_with('-');
    std::uint64_t magnitude = 0;
    // The sign is taken off first, and both signs share the limit 9223372036854775807, so the
    // negation below cannot overflow.
    if (!parseUnsigned64(text.substr(negative ? 1 : 0), magnitude) ||
        magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return false;
    time = static_cast<std::int64_t>(magnitude) * (negative ? -1 : 1);
    return true;
}

// The keys in the order the writer puts them. The first nine are required; "path" and "member"
// came later, so a record of an earlier helper lacks them.
constexpr std::array<std::string_view, 11> Keys{"schema", "command", "code", "codeName", "step",
                                                "item",   "error",   "transactionId", "time",
                                                "path",   "member"};
// Counts a prefix of Keys, so a key that older records lack has to stand after it, at index 9 or
// later.
constexpr std::size_t RequiredKeys = 9;

}  // namespace

std::string resultRecordText(const ResultRecord& r) {
    const std::array<std::string, Keys.size()> values{
        std::string(ResultSchema), r.command, std::to_string(r.code),
        std::string(exitCodeName(r.code)), r.step, r.item, r.error, r.transactionId,
        std::to_string(r.time), r.path, r.member};
    std::string text;
    for (std::size_t i = 0; i < Keys.size(); ++i)
        text.append(Keys[i]).append("=").append(escaped(values[i])).append("\n");
    return text;
}

Result<void> writeResultRecord(const Installation& installation, const ResultRecord& record) {
    return writeFileAtomically(installation.system(), installation.resultRecordPath(),
                               resultRecordText(record));
}

ResultRecord resultRecordOf(System& sys, const Command& command, const Outcome& outcome,
                            std::string_view transactionId) {
    return {.command = std::string(command.word),
            .code = static_cast<int>(outcome.code),
            .step = std::string(stepWord(outcome.step)),
            .item = outcome.item,
            .error = outcome.errorNumber() != 0 ? sys.errorText(*outcome.error) : "",
            .transactionId = std::string(transactionId),
            .time = sys.currentTime(),
            .path = outcome.path,
            .member = outcome.member};
}

void recordResult(const Installation& installation, const Command& command,
                  const Outcome& outcome, std::string_view transactionId) {
    (void)writeResultRecord(installation, resultRecordOf(installation.system(), command, outcome,
                                                         transactionId));
}

bool parseResultRecord(std::string_view bytes, ResultRecord& record) {
    std::vector<std::string> lines;
    if (!splitRecordLines(bytes, lines)) return false;
    std::array<std::string, Keys.size()> values;
    std::array<bool, Keys.size()> seen{};
    for (const std::string_view line : lines) {
        // The first '=' ends the key, so a value may hold more of them: "error=a=b" gives the
        // value "a=b".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return false;
        const auto key = std::find(Keys.begin(), Keys.end(), line.substr(0, equals));
        if (key == Keys.end()) continue;
        const auto k = static_cast<std::size_t>(key - Keys.begin());
        // The check for a repeat comes first, because unescaped would append a second value to the
        // first.
        if (seen[k] || !unescaped(line.substr(equals + 1), values[k])) return false;
        seen[k] = true;
    }
    // The indexes are positions in Keys. Index 3, codeName, is left out: it must be present but is
    // not compared with the code.
    ResultRecord read{.command = values[1], .step = values[4], .item = values[5],
                      .error = values[6], .transactionId = values[7], .path = values[9],
                      .member = values[10]};
    const auto required = seen.begin() + RequiredKeys;
    if (std::find(seen.begin(), required, false) != required || values[0] != ResultSchema ||
        !parseCode(values[2], read.code) || !parseTime(values[8], read.time))
        return false;
    // Assigned last, so a refused text leaves the caller's record as it was.
    record = std::move(read);
    return true;
}

ResultReading::Kind readRecordFile(System& sys, const Path& path, std::string& bytes) {
    // Asked first, because a failed read alone does not tell an absent file from one that cannot
    // be read.
    if (sys.queryAttributes(path).presence == Presence::Missing)
        return ResultReading::Kind::Missing;
    std::optional<std::string> read = readWholeFile(sys, path, MaxRecordBytes);
    if (!read) return ResultReading::Kind::Unreadable;
    bytes = std::move(*read);
    return ResultReading::Kind::Read;
}

ResultReading readResultRecord(const Installation& installation) {
    ResultReading reading;
    std::string bytes;
    reading.kind = readRecordFile(installation.system(), installation.resultRecordPath(), bytes);
    if (reading.kind == ResultReading::Kind::Read && !parseResultRecord(bytes, reading.record))
        reading.kind = ResultReading::Kind::Unreadable;
    return reading;
}

}  // namespace tolvarine
