// Fuzzes the record reader in both modes, and the writer on every record the reader accepts:
// what serializeJournal writes for a phase word must read back, as a journal, as the same record,
// and with any bytes at all as the image path it either refuses or writes what reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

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
        require(phaseText(plan).empty() && !hasBootFields(plan));
    } else {
        require(!phaseText(plan).empty());
        if (phaseText(plan) == phase::BootAttemptActive) require(!plan.bootImage.empty());
        else require(!hasBootFields(plan));
    }
}

// The record as the helper writes it at `phase`: boot fields only when arming, as prepareBoot
// sets them. An image path holds no line break on Windows; the reader drops a CR that ends a
// line, so an image ending in CR (which no process has) is replaced.
Plan asWritten(const Plan& accepted, Phase phase) {
    Plan plan = accepted;
    plan.phase = phase;
    plan.unknownPhase.clear();
    if (phase == Phase::BootAttemptActive) {
        if (plan.bootImage.empty() || plan.bootImage.back() == '\r')
            plan.bootImage = "C:\\App\\bin\\app.exe";
    }
    return plan;
}

void checkRoundTrip(const Plan& accepted) {
    for (const std::string_view word : PhaseWords) {
        const Plan written = asWritten(accepted, *phaseFromWord(word));
        const std::optional<std::string> text = serializeJournal(written);
        require(text.has_value() && *text == serializePlan(written));
        Plan back;
        require(parsePlanText(*text, back, ParseMode::Journal));
        Plan expected = written;
        if (word != phase::BootAttemptActive) {
            expected.bootPid = expected.bootCreated = expected.bootDeadline = 0;
            expected.bootImage.clear();
        }
        require(back == expected);
        Plan asPlanFile;
        require(!parsePlanText(*text, asPlanFile, ParseMode::PlanFile));
    }
}

// A valid armed record, to carry each input as its image path.
const Plan& armedPlan() {
    static const Plan plan = [] {
        Plan p;
        p.previousSequence = 1;
        p.nextSequence = 2;
        p.transactionId = std::string(32, 'a');
        for (const std::string_view name : ExpectedItemNames)
            p.items.push_back(
                {std::string(name), "s/" + std::string(name), std::string(64, 'b'), 1});
        p.bootPid = 3;
        p.bootCreated = 4;
        p.bootDeadline = 5;
        return p;
    }();
    return plan;
}

// The image path comes from the system, not from a record: any bytes may arrive there.
void checkImageRoundTrip(const Plan& accepted, std::string_view image) {
    Plan plan = accepted;
    plan.bootImage = std::string(image);
    plan.phase = Phase::BootAttemptActive;
    const bool readable = !image.empty() && image.back() != '\r' &&
                          image.find_first_of(std::string_view("\n\0", 2)) == image.npos;
    const std::optional<std::string> text = serializeJournal(plan);
    require(text.has_value() == readable);
    if (!text) return;
    Plan back;
    require(parsePlanText(*text, back, ParseMode::Journal) && back.bootImage == plan.bootImage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const ParseMode mode : {ParseMode::PlanFile, ParseMode::Journal}) {
        Plan plan;
        if (!parsePlanText(bytes, plan, mode)) continue;
        checkAccepted(plan, mode);
        checkRoundTrip(plan);
    }
    checkImageRoundTrip(armedPlan(), bytes.substr(0, 4096));
    return 0;
}
