// Fuzzes the record reader in both modes, and the writer on every record the reader accepts:
// what serializePlan writes for a phase word must read back, as a journal, as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "record/plan.h"
#include "record/record_reader.h"
#include "record/record_writer.h"

namespace {

using namespace tolvarine;

constexpr std::string_view PhaseWords[] = {
    phase::Prepared,          phase::CurrentMovedToPrevious, phase::StagedMovedToCurrent,
    phase::AwaitingBootOk,    phase::BootAttemptActive,      phase::Confirmed,
    phase::RollingBack,       phase::RolledBack};

void require(bool condition) {
    if (!condition) std::abort();
}

bool isHex(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

bool hasBootFields(const Plan& plan) {
    return plan.bootPid != 0 || plan.bootCreated != 0 || plan.bootDeadline != 0 ||
           !plan.bootImage.empty();
}

// What every accepted record guarantees its readers.
void checkAccepted(const Plan& plan, ParseMode mode) {
    require(plan.previousSequence < plan.nextSequence);
    require(plan.transactionId.size() == 32 && isHex(plan.transactionId));
    require(plan.items.size() == ExpectedItemNames.size());
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const PlanItem& item = plan.items[i];
        require(item.name == ExpectedItemNames[i]);
        require(isSafeRelativePath(item.stagedPath) && isLowerHexDigest(item.sha256));
        require(item.size != 0);
    }
    if (mode == ParseMode::PlanFile) {
        require(plan.phase.empty() && !hasBootFields(plan));
    } else {
        require(!plan.phase.empty());
        if (plan.phase == phase::BootAttemptActive) require(!plan.bootImage.empty());
        else require(!hasBootFields(plan));
    }
}

bool parseText(std::string_view text, Plan& plan, ParseMode mode) {
    std::vector<std::string> lines;
    return splitRecordLines(text, lines) && parsePlanLines(lines, plan, mode);
}

// The record as the helper writes it with `word`: boot fields only when arming, as prepareBoot
// sets them. An image path holds no line break on Windows; the reader drops a CR that ends a
// line, so an image ending in CR (which no process has) is replaced.
Plan asWritten(const Plan& accepted, std::string_view word) {
    Plan plan = accepted;
    if (word == phase::BootAttemptActive) {
        if (plan.bootImage.empty() || plan.bootImage.back() == '\r')
            plan.bootImage = "C:\\App\\bin\\app.exe";
    }
    return plan;
}

void checkRoundTrip(const Plan& accepted) {
    for (const std::string_view word : PhaseWords) {
        const Plan written = asWritten(accepted, word);
        const std::string text = serializePlan(written, word);
        Plan back;
        require(parseText(text, back, ParseMode::Journal));
        Plan expected = written;
        expected.phase = std::string(word);
        if (word != phase::BootAttemptActive) {
            expected.bootPid = expected.bootCreated = expected.bootDeadline = 0;
            expected.bootImage.clear();
        }
        require(back == expected);
        Plan asPlanFile;
        require(!parseText(text, asPlanFile, ParseMode::PlanFile));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const ParseMode mode : {ParseMode::PlanFile, ParseMode::Journal}) {
        Plan plan;
        if (!parseText(bytes, plan, mode)) continue;
        checkAccepted(plan, mode);
        checkRoundTrip(plan);
    }
    return 0;
}
