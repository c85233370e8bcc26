#include "client/plan_file.h"

#include "base/hex.h"
#include "client/codes.h"
#include "platform/system.h"
#include "record/atomic_file.h"
#include "record/record_reader.h"
#include "record/record_writer.h"

namespace tolvarine::client {

bool newTransactionId(System& system, std::string& id) {
    unsigned char bytes[16];
    if (!system.secureRandom(bytes, sizeof bytes)) return false;
    id = hexText(bytes, sizeof bytes);
    return true;
}

// The writer always ends with the phase line; a plan file is the same record without it. The
// text is read back by the reader so that every rule it has, now or later, refuses here too.
bool planFileText(const Plan& plan, std::string& text) {
    Plan file = plan;
    file.phase = Phase::Prepared;
    std::string record = serializePlan(file);
    const std::size_t phaseLine = record.rfind("\nphase=");
    if (phaseLine == std::string::npos) return false;
    record.resize(phaseLine + 1);
    Plan readBack;
    if (!parsePlanText(record, readBack, ParseMode::PlanFile) || !(readBack == plan)) return false;
    text = std::move(record);
    return true;
}

int storePlanFile(const Installation& installation, const Path& planPath,
                  const std::string& text) {
    return writeFileAtomically(installation.system(), planPath, text) ? Done : SystemFailed;
}

}  // namespace tolvarine::client
