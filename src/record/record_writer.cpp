#include "record/record_writer.h"

namespace tolvarine {
namespace {

void appendLine(std::string& out, std::string_view key, std::string_view value) {
    out.append(key).append(1, '=').append(value).append(1, '\n');
}

void appendItem(std::string& out, const PlanItem& item) {
    out.append("item=").append(item.name).append(1, '|').append(item.stagedPath).append(1, '|');
    out.append(item.sha256).append(1, '|').append(std::to_string(item.size)).append(1, '\n');
}

}  // namespace

// No escaping is needed: every text here came out of a single record line (or is hexadecimal, or
// a Windows path), so none can hold a byte that would end or split a line.
std::string serializePlan(const Plan& plan, std::string_view phase) {
    std::string out;
    appendLine(out, "schema", PlanSchema);
    appendLine(out, "previousSequence", std::to_string(plan.previousSequence));
    appendLine(out, "nextSequence", std::to_string(plan.nextSequence));
    appendLine(out, "transactionId", plan.transactionId);
    for (const PlanItem& item : plan.items) appendItem(out, item);
    if (phase == phase::BootAttemptActive) {
        appendLine(out, "bootPid", std::to_string(plan.bootPid));
        appendLine(out, "bootCreated", std::to_string(plan.bootCreated));
        appendLine(out, "bootDeadline", std::to_string(plan.bootDeadline));
        appendLine(out, "bootImage", plan.bootImage);
    }
    appendLine(out, "phase", phase);
    return out;
}

}  // namespace tolvarine
