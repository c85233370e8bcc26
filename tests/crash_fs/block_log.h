#pragma once
// The block recorder's log and the crash states built from it. The log is a sequence of records:
// a write (offset and bytes) that reached the disk's cache, a barrier (a flush: every write
// before it is on stable storage), or a mark that a test wrote to say where it stands.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine::crashfs {

enum class RecordKind : char { Write = 'W', Barrier = 'F', Mark = 'M' };

/// One record; `bytes` holds a write's data or a mark's label.
struct Record {
    RecordKind kind = RecordKind::Write;
    std::uint64_t offset = 0;
    std::string bytes;
};

/// Appends one record to an open log.
void writeRecord(std::FILE* log, RecordKind kind, std::uint64_t offset, std::string_view bytes);

/// Reads a whole log; false when it cannot be read or ends inside a record.
bool readLog(const std::string& path, std::vector<Record>& records);

/// The index of the first mark with this label at or after `from`; records.size() when none.
std::size_t findMark(const std::vector<Record>& records, std::string_view label,
                     std::size_t from = 0);

/// A disk as it may be found after a crash: the image at the base point (every record before it
/// applied), every write from there up to `durableEnd`, and then the writes at `extra` (indices
/// at or after `durableEnd`, in log order).
struct CrashState {
    /// "barrier 3", "prefix 3+2", "subset 3#1", "end": the barrier after which it lies, and how.
    std::string name;
    std::size_t durableEnd = 0;
    std::vector<std::size_t> extra;
};

/// Which crash states to build between two points of the log.
struct StateSelection {
    /// Every prefix of the writes after each barrier; otherwise only the one through their middle.
    bool everyPrefix = false;
    /// Random subsets of the writes after each barrier (kept in log order), at most this many.
    std::size_t subsetsPerEpoch = 0;
    /// Seeds the subsets: the same seed gives the same states.
    std::uint32_t seed = 1;
};

/// The crash states of the records in [base, end): at every barrier, the disk with every write
/// before it; after each barrier, the writes that follow it kept in order up to a point (a
/// prefix), and sampled subsets of them, since writes after a barrier may reach the disk in any
/// order. `base` should be a barrier, so that the disk at `base` is one the file system made
/// durable. States that hold the same writes are listed once.
std::vector<CrashState> crashStates(const std::vector<Record>& records, std::size_t base,
                                    std::size_t end, const StateSelection& selection);

/// The number of barriers in [base, end).
std::size_t barrierCount(const std::vector<Record>& records, std::size_t base, std::size_t end);

}  // namespace tolvarine::crashfs
