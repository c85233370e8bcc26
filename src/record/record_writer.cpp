#include "record/record_writer.h"

#include "record/record_reader.h"

namespace tolvarine {
namespace {

void appendLine(std::string& out, std::string_view key, std::string_view value) {
    out.append(key).append(1, '=').append(value).append(1, '\n');
}

// The record as the reader will give it back as a journal.
Plan expectedBack(const Plan& plan) {
    Plan expected = plan;
    if (plan.phase != Phase::BootAttemptActive) {
        expected.bootPid = expected.bootCreated = expected.bootDeadline = 0;
        expected.bootImage.clear();
    }
    return expected;
}

}  // namespace

// Nothing is escaped, so a value must hold no byte that ends or splits a line.
std::string serializePlan(const Plan& plan) {
    std::string out;
    appendLine(out, "schema", PlanSchema);
    appendLine(out, "previousSequence", std::to_string(plan.previousSequence));
    appendLine(out, "nextSequence", std::to_string(plan.nextSequence));
    appendLine(out, "transactionId", plan.transactionId);
    for (const PlanItem& i : plan.items)
        appendLine(out, "item", i.name + '|' + i.stagedPath + '|' + i.sha256 + '|' +
                                    std::to_string(i.size));
    if (plan.phase == Phase::BootAttemptActive) {
        appendLine(out, "bootPid", std::to_string(plan.bootPid));
        appendLine(out, "bootCreated", std::to_string(plan.bootCreated));
        appendLine(out, "bootDeadline", std::to_string(plan.bootDeadline));
        appendLine(out, "bootImage", plan.bootImage);
    }
    if (const std::string_view phase = phaseText(plan); !phase.empty())
        appendLine(out, "phase", phase);
    return out;
}

// Checked by reading it back rather than by rules of its own, so that writer and reader can never
// disagree on what a journal may hold.
std::optional<std::string> serializeJournal(const Plan& plan) {
    std::string text = serializePlan(plan);
    Plan back;
    if (!parsePlanText(text, back, ParseMode::Journal) || back != expectedBack(plan))
        return std::nullopt;
    return text;
}

}  // namespace tolvarine
