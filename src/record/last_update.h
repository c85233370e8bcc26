#pragma once
// The last update record: how the last apply ended, kept whatever other commands run after it,
// until the next apply replaces it, so that the application's next start can say why an update
// failed. The application marks it seen once it has told its user.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/command.h"
#include "core/installation.h"
#include "core/outcome.h"
#include "record/result_record.h"

namespace tolvarine {

/// The rollback of the apply's transaction once it was installed ("awaiting_boot_ok" or later):
/// the command that ran it and its answer. It is then the update's ending.
struct RolledBack {
    /// The command word ("prepare-boot", "recover").
    std::string by;
    int code = 0;
    std::string step;
    /// The release rolled back: the transaction's next sequence.
    std::uint64_t sequence = 0;

    /// Field by field.
    bool operator==(const RolledBack&) const = default;
};

/// The last apply's record (command "apply"), the rollback of its transaction when there was one,
/// and whether the application has acknowledged the ending.
struct LastUpdate {
    LastUpdate() = default;
    /// An apply's record, seen or not, with the rollback that followed it, if any.
    LastUpdate(ResultRecord record, bool seen, std::optional<RolledBack> rolledBack = std::nullopt)
        : record(std::move(record)), seen(seen), rolledBack(std::move(rolledBack)) {}

    ResultRecord record;
    bool seen = false;
    std::optional<RolledBack> rolledBack;

    /// Field by field.
    bool operator==(const LastUpdate&) const = default;
};

/// The record's bytes: resultRecordText of `update.record`, the rollback's four keys when there
/// was one (rollbackText), then "seen=0" or "seen=1".
std::string lastUpdateText(const LastUpdate& update);

/// lastUpdateText's rules over bytes in memory: a whole result record of command "apply",
/// exactly one "seen" line of 0 or 1, and the rollback's keys all once or none (parseRollback).
/// Other keys are skipped. False when they are no last update record.
bool parseLastUpdate(std::string_view bytes, LastUpdate& update);

/// Replaces the installation's last update record (lastUpdatePath) atomically; a caller holds
/// the installation lock. A failure answers the error of the write's step that failed.
Result<void> writeLastUpdate(const Installation& installation, const LastUpdate& update);

/// What the root's last update record held; reading changes nothing and takes no lock.
struct LastUpdateReading {
    ResultReading::Kind kind = ResultReading::Kind::Missing;
    LastUpdate update;
};

/// Reads the root's last update record.
LastUpdateReading readLastUpdate(const Installation& installation);

/// The rollback's lines: "rolledBackBy", "rolledBackCode", "rolledBackStep" and
/// "rolledBackSequence", LF ended. A reader of an earlier helper skips them.
std::string rollbackText(const RolledBack& rolledBack);

/// The rollback's keys among the record's lines: none of them (nothing), or each exactly once
/// with a command word, a decimal code, a step word and a decimal sequence. False otherwise.
bool parseRollback(const std::vector<std::string>& lines, std::optional<RolledBack>& rolledBack);

/// How the update ended, as the application is told it: the apply's record, or, after a rollback,
/// the rollback's command, code and step with the apply's transaction and time (no item, error or
/// path: those were the apply's).
ResultRecord endingOf(const LastUpdate& update);

/// True when the update did not end installed: the apply failed, or its release was rolled back.
bool endedInFailure(const LastUpdate& update);

}  // namespace tolvarine
