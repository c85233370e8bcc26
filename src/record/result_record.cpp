#include "record/result_record.h"

#include <array>
#include <limits>
#include <vector>

#include "base/exit_code.h"
#include "base/text.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "record/atomic_file.h"
#include "record/record_reader.h"

namespace tolvarine {
namespace {

// A record is a few hundred bytes; anything much larger is not one, and is not read whole.
constexpr std::size_t MaxRecordBytes = 65536;

constexpr char HexDigits[] = "0123456789abcdef";

std::string escaped(std::string_view value) {
    std::string out;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c >= 0x20 && c != 0x7F) out += ch;
        else out.append("\\x").append(1, HexDigits[c >> 4]).append(1, HexDigits[c & 0x0F]);
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool unescaped(std::string_view value, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size()) return false;
        const char kind = value[i];
        if (kind == '\\') out += '\\';
        else if (kind == 'n') out += '\n';
        else if (kind == 'r') out += '\r';
        else if (kind == 't') out += '\t';
        else if (kind == 'x' && i + 2 < value.size() && hexValue(value[i + 1]) >= 0 &&
                 hexValue(value[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(value[i + 1]) * 16 + hexValue(value[i + 2]));
            i += 2;
        } else return false;
    }
    return true;
}

bool parseCode(std::string_view text, int& code) {
    std::uint64_t value = 0;
    if (!parseUnsigned64(text, value) || value > std::numeric_limits<int>::max()) return false;
    code = static_cast<int>(value);
    return true;
}

bool parseTime(std::string_view text, std::int64_t& time) {
    const bool negative = !text.empty() && text.front() == '-';
    std::uint64_t magnitude = 0;
    if (!parseUnsigned64(negative ? text.substr(1) : text, magnitude) ||
        magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return false;
    time = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// The nine keys in the order the writer puts them.
constexpr std::array<std::string_view, 9> Keys{
    "schema", "command", "code", "codeName", "step", "item", "error", "transactionId", "time"};

std::array<std::string, 9> valuesOf(const ResultRecord& r) {
    return {std::string(ResultSchema), r.command, std::to_string(r.code),
            std::string(exitCodeName(r.code)), r.step, r.item, r.error, r.transactionId,
            std::to_string(r.time)};
}

bool recordFromValues(const std::array<std::string, 9>& v, ResultRecord& r) {
    r.command = v[1];
    r.step = v[4];
    r.item = v[5];
    r.error = v[6];
    r.transactionId = v[7];
    return v[0] == ResultSchema && parseCode(v[2], r.code) && parseTime(v[8], r.time);
}

bool readSmallFile(System& system, const Path& file, std::string& bytes) {
    FileHandle handle = 0;
    if (!system.openForReading(file, handle)) return false;
    const ScopedFile open(system, handle);
    unsigned char buffer[4096];
    std::size_t got = 0;
    while (system.readFile(handle, buffer, sizeof buffer, got) && got > 0) {
        if (got > sizeof buffer || bytes.size() + got > MaxRecordBytes) return false;
        bytes.append(reinterpret_cast<const char*>(buffer), got);
    }
    return true;
}

}  // namespace

std::string resultRecordText(const ResultRecord& record) {
    const std::array<std::string, 9> values = valuesOf(record);
    std::string text;
    for (std::size_t i = 0; i < Keys.size(); ++i)
        text.append(Keys[i]).append("=").append(escaped(values[i])).append("\n");
    return text;
}

bool writeResultRecord(const Installation& installation, const ResultRecord& record) {
    return writeFileAtomically(installation.system(), installation.resultRecordPath(),
                               resultRecordText(record))
        .ok();
}

bool parseResultRecord(std::string_view bytes, ResultRecord& record) {
    std::vector<std::string> lines;
    if (!splitRecordLines(bytes, lines)) return false;
    std::array<std::string, 9> values;
    std::array<bool, 9> seen{};
    for (const std::string& line : lines) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) return false;
        const std::string_view key = std::string_view(line).substr(0, equals);
        for (std::size_t k = 0; k < Keys.size(); ++k) {
            if (key != Keys[k]) continue;
            if (seen[k] || !unescaped(std::string_view(line).substr(equals + 1), values[k]))
                return false;
            seen[k] = true;
        }
    }
    for (const bool present : seen)
        if (!present) return false;
    ResultRecord read;
    if (!recordFromValues(values, read)) return false;
    record = std::move(read);
    return true;
}

ResultReading readResultRecord(const Installation& installation) {
    ResultReading reading;
    System& sys = installation.system();
    const Path path = installation.resultRecordPath();
    if (sys.queryAttributes(path).presence == Presence::Missing) return reading;
    reading.kind = ResultReading::Kind::Unreadable;
    std::string bytes;
    if (readSmallFile(sys, path, bytes) && parseResultRecord(bytes, reading.record))
        reading.kind = ResultReading::Kind::Read;
    return reading;
}

}  // namespace tolvarine
