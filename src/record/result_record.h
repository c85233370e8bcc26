#pragma once
// The result record: how the last command that held the installation lock ended, directly under
// the root, for the application's next start and for support. One small text file, replaced whole.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/command.h"
#include "core/installation.h"
#include "core/outcome.h"

namespace tolvarine {

/// The schema tag on the record's first line.
inline constexpr std::string_view ResultSchema = "tolvarine-helper-result/v1";

/// One command's outcome as plain values, which any result type maps to.
struct ResultRecord {
    /// The command word: "apply", "prepare-boot", "confirm", "recover", or a support command's.
    std::string command;
    /// The exit code as the command answered it; the record also stores its name.
    int code = 0;
    /// The fixed word of the step that decided; empty when the command simply finished.
    std::string step;
    /// The content file the step failed on ("media.pak"); empty when none.
    std::string item;
    /// The system's error text where a system call failed; empty otherwise.
    std::string error;
    /// The transaction the command worked on; empty when there was none.
    std::string transactionId;
    /// When the record was written: whole seconds since 1970-01-01 UTC.
    std::int64_t time = 0;
    /// The file or directory the step failed on, UTF-8; empty when none (and in a record of an
    /// earlier helper, which has no such key).
    std::string path;
    /// The signed manifest's member the step is about ("files.things.pak.sha256"); empty when
    /// none (and in a record of an earlier helper).
    std::string member;

    /// Field by field.
    bool operator==(const ResultRecord&) const = default;
};

/// The record's bytes: the schema line, then command, code, codeName, step, item, error,
/// transactionId, time, path and member, one "key=value" line each, LF ended. '\' and every
/// control byte of a value are escaped (\\, \n, \r, \t, \xHH), so that any text stays on its line.
std::string resultRecordText(const ResultRecord& record);

/// Replaces the installation's record (resultRecordPath) atomically with resultRecordText(record);
/// a failure answers the error of the write's step that failed.
Result<void> writeResultRecord(const Installation& installation, const ResultRecord& record);

/// The record of `command` (by its word) that ended with `outcome`: its code, its step's word
/// ("done" when nothing failed), its item, the system's message for its error (none without
/// one), `transactionId`, the system's clock, the path it failed on and the manifest member.
ResultRecord resultRecordOf(System& sys, const Command& command, const Outcome& outcome,
                            std::string_view transactionId);

/// Replaces the record, by a caller that holds the installation lock, with the record of
/// `command` (by its word) that ended with `outcome`: its code, its step's word ("done" when
/// nothing failed), its item, the system's message for its error (none without one),
/// `transactionId`, the installation's clock, the path and the member. A write that fails is
/// not reported: the record never changes a command's answer.
void recordResult(const Installation& installation, const Command& command,
                  const Outcome& outcome, std::string_view transactionId);

/// What the root's record held when it was read; reading changes nothing.
struct ResultReading {
    enum class Kind : std::uint8_t {
        /// Nothing at the record's path.
        Missing,
        /// A file that is not a whole result record (or cannot be read).
        Unreadable,
        /// `record` holds it.
        Read,
    };
    Kind kind = Kind::Missing;
    ResultRecord record;
};

/// Reads the root's record. Every line is "key=value"; the schema line and each of the nine keys
/// before "path" must appear exactly once ("path" and "member" at most once) and the escapes be
/// well formed; keys of a later version are skipped.
ResultReading readResultRecord(const Installation& installation);

/// The bytes of a small record file at `path` (64 KiB at most): Missing when nothing is there,
/// Unreadable when it cannot be read whole, Read with `bytes` set.
ResultReading::Kind readRecordFile(System& sys, const Path& path, std::string& bytes);

/// The same rules over bytes already in memory; false when they are no result record.
bool parseResultRecord(std::string_view bytes, ResultRecord& record);

}  // namespace tolvarine
