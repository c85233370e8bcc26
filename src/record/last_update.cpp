#include "record/last_update.h"

#include <vector>

#include "record/atomic_file.h"
#include "record/record_reader.h"

namespace tolvarine {
namespace {

constexpr std::string_view SeenKey = "seen=";

}  // namespace

std::string lastUpdateText(const LastUpdate& update) {
    return resultRecordText(update.record) + std::string(SeenKey) + (update.seen ? "1\n" : "0\n");
}

bool parseLastUpdate(std::string_view bytes, LastUpdate& update) {
    std::vector<std::string> lines;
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
        ++seenLines;
    }
    if (seenLines != 1) return false;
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
    if (reading.kind == ResultReading::Kind::Read && !parseLastUpdate(bytes, reading.update))
        reading.kind = ResultReading::Kind::Unreadable;
    return reading;
}

}  // namespace tolvarine
