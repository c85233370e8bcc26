#include "client/failed_update.h"

#include "record/last_update.h"
#include "transaction/installation_lock.h"

namespace tolvarine::client {
namespace {

// The fields that tell one ending from the next (an apply's success from the recover that rolled
// it back, of the same transaction and time); the others are cut in the C struct.
bool sameEnding(const ResultRecord& a, const ResultRecord& b) {
    return a.command == b.command && a.code == b.code && a.step == b.step &&
           a.transactionId == b.transactionId && a.time == b.time;
}

}  // namespace

std::optional<UpdateEnding> unseenEnding(const Installation& installation) {
    const LastUpdateReading reading = readLastUpdate(installation);
    if (reading.kind != ResultReading::Kind::Read || reading.update.seen) return std::nullopt;
    return UpdateEnding{endingOf(reading.update), endedInFailure(reading.update)};
}

Answer acknowledgeUpdate(const Installation& installation, const ResultRecord& shown) {
    InstallationLock lock;
    // tryAcquire traces nothing: an acknowledgement is no helper command.
    if (!lock.tryAcquire(installation, LockWaitMs))
        return {answerCode(ExitCode::Busy),
                refusal("lock", "busy", "the installation lock could not be had")};
    LastUpdateReading reading = readLastUpdate(installation);
    if (reading.kind != ResultReading::Kind::Read || !sameEnding(endingOf(reading.update), shown))
        return {StateRefused,
                refusal("update", "replaced",
                        "the last update record is no longer that update; nothing was marked")};
    if (reading.update.seen) return {};
    reading.update.seen = true;
    if (!writeLastUpdate(installation, reading.update))
        return {answerCode(ExitCode::IoFailed),
                refusal("update", "not-written", "the last update record could not be written")};
    return {};
}

}  // namespace tolvarine::client
