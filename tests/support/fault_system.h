#pragma once
// A System that counts every call and, at a chosen call N, fails it, crashes the process there
// (nothing from N on reaches the disk) or cuts the power there (a crash that also loses every
// write not yet flushed). The reliability loops run an operation once per N under it; it uses the
// seam alone, so the same loops run on every system.
// Calls made inside an ItemScope (the tasks of a batch that may run on several threads) are
// numbered per item, so that a fault point names the same call whatever the interleaving.

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace tolvarine::testing {

/// What happens at the faulted call.
enum class FaultMode : std::uint8_t {
    /// The call answers as the system does on failure; the run goes on.
    Fail,
    /// The process dies at the call: it and every later call change nothing on the disk.
    Crash,
    /// A crash at which what no flush has covered yet is lost: the writes to each file since
    /// its last flush, and any chosen subset of the moves, replacing renames, deletions and copies
    /// not yet made durable.
    PowerLoss,
};

/// "Fail", "Crash" or "PowerLoss".
std::string_view faultModeName(FaultMode mode);

/// Every operation of the seam, in the order of operations.def, then the two calls of a Sha256
/// computation.
enum class Operation : std::uint8_t {
#define SEAM_OP(Group, Return, name, Name, Parameters, Arguments, subject, Kind) Name,
#include "platform/operations.def"
    Sha256Update,
    Sha256Finish,
};

/// The operation's name as the seam spells it ("moveFile").
std::string_view operationName(Operation op);

/// Where a call stands in the order one thread would have made them: the calls outside every item
/// one after another, and after call N those of each item of the batch that followed it, item by
/// item in plan order. Compared in that order.
struct FaultPoint {
    /// A call outside every item: its number (the first call is 1). Inside an item: the number
    /// of the last call made outside every item before it.
    std::uint64_t call = 0;
    /// 0 outside every item, else the item's index + 1.
    std::uint64_t item = 0;
    /// The call's number within its item (from 1); 0 outside every item.
    std::uint64_t within = 0;
    auto operator<=>(const FaultPoint&) const = default;
};

/// One counted call: its point, the operation and the paths it named.
struct Call {
    /// FaultPoint::call.
    std::uint64_t number = 0;
    Operation op = Operation::QueryAttributes;
    Path path;
    /// The destination of replaceFile, moveFile and copyFile.
    Path to;
    /// FaultPoint::item and FaultPoint::within.
    std::uint64_t item = 0;
    std::uint64_t within = 0;
    FaultPoint point() const { return {number, item, within}; }
};

/// The point as text: "17", or "17 item 2 call 3" for the third call of item 2.
std::string describe(const FaultPoint& point);

/// The call as one line of text, e.g. "17 moveFile /r/core.pak ->
/// /r/.tolvarine-previous/t/core.pak" or "17 item 2 call 3 readFile".
std::string describe(const Call& call);

/// Wraps `inner` (the real System by default), for the code under test to run over.
///
/// Fail answers, by the answer's type: every Result fails with the native error 5 (EIO,
/// ERROR_ACCESS_DENIED); Presence::Failed, WaitOutcome::Failed, ProcessQuery::OpenFailed, a null
/// Sha256, "unknown error", no FileHolder; appendToFile drops its line. A failed copyFile leaves
/// its destination empty, as a copy cut short by a full disk does.
///
/// Fail answers of the storage questions: SeekPenalty::Unknown, Residency::Unknown, 1 core, and
/// false from adviseSequential, an unknown FileIdentity.
///
/// Calls that are counted but never faulted: closeFile and the operations that operations.def
/// says cannot fail (unlockFile, currentProcessId, currentTime): a handle must still be closed,
/// and the others have no failure answer.
///
/// Calls may come from several threads at once. "Later" means later in FaultPoint order: a
/// persistent Fail fails every call after its point, and after a crash inside an item the calls
/// of the batch's earlier items still reach the inner System, as they would have done before the
/// crash had one thread made them; every other call answers failure.
///
/// Crash: the faulted call and every later one answer failure without reaching the inner
/// System; closeFile still closes the real handle so that nothing leaks. A copyFile cut by the
/// crash leaves its destination empty (a copy truncates before it writes), and a writeFile cut by
/// it leaves the first half of its bytes.
///
/// PowerLoss: as Crash, and at the crash moment, through the inner System:
/// - Each change of names or contents that no flush covers yet is pending: a move or replacing
///   rename until flushDirectory has answered for the directories of both its ends, a deletion
///   until it has answered for the file's directory, a copy until flushFileAt has answered for
///   its destination (followed by path through replaceFile and moveFile). Any subset of them is lost (keepAtPowerLoss chooses; by default all are):
///   every pending change is taken back, the latest first, and the kept ones are made again in
///   their order. A lost move or rename finds the file back at its source and the destination
///   as it was, a lost deletion the file back with its bytes, a lost copy an empty destination
///   (the truncation reached the disk, the data did not). A kept change whose source is gone by
///   then is lost with what it depended on.
/// - Then every file created through createTemporary whose data changed since its last
///   flushFile is put back to the bytes it held at that flush (empty when never flushed). The
///   file is followed by path through replaceFile and moveFile, so a rename made before the
///   flush carries the loss to the new name.
/// Paths are compared as text, as the code under test builds them. Created directories and tree
/// removals are durable when they return. The trace log is appended to without a flush by
/// contract and nothing reads it, so its lines are not modelled.
class FaultSystem : public System {
public:
    explicit FaultSystem(System& inner = realSystem());
    ~FaultSystem() override;
    FaultSystem(const FaultSystem&) = delete;
    FaultSystem& operator=(const FaultSystem&) = delete;

    /// Faults call `n` (counted from 1) in `mode`; with `persistent`, Fail also fails every later
    /// call. 0 arms nothing: every call is forwarded and counted.
    void arm(FaultMode mode, std::uint64_t n, bool persistent = false);
    /// The same for the call at `point`; a point whose `call` is 0 arms nothing.
    void arm(FaultMode mode, const FaultPoint& point, bool persistent = false);
    /// Crashes (or cuts the power) at the call after the first one for which `condition` holds;
    /// the condition is asked after each forwarded call that changes the disk.
    void crashAfter(FaultMode mode, std::function<bool(const Call&)> condition);
    /// Which of the changes pending at the power loss survive it, in the order they were made;
    /// those beyond the end of `kept` are lost.
    void keepAtPowerLoss(std::vector<bool> kept) { kept_ = std::move(kept); }
    /// Cuts the power now, between calls (after the operation answered): as PowerLoss at the
    /// next call. Nothing later reaches the disk.
    void cutPower();
    /// How many changes were pending when the power went, and each of them, lost or kept.
    std::size_t pendingAtPowerLoss() const { return atPowerLoss_.size(); }
    const std::vector<std::string>& powerLossChanges() const { return atPowerLoss_; }

    /// Calls counted so far, inside items and outside.
    std::uint64_t calls() const { return total_; }
    /// The point of the next call made outside every item.
    FaultPoint nextCall() const { return {count_ + 1, 0, 0}; }
    /// True once the armed call was reached.
    bool reached() const { return reached_; }
    /// The faulted call; number 0 before it is reached.
    const Call& faultedCall() const { return faulted_; }
    /// Every call counted so far, in FaultPoint order.
    const std::vector<Call>& log() const { return log_; }
    /// The number (FaultPoint::call) of the first call of `op`, 0 when there was none.
    std::uint64_t firstCall(Operation op) const;

#define SEAM_OP(Group, Return, name, Name, Parameters, Arguments, subject, Kind) \
    Return name Parameters override;
#include "platform/operations.def"

    /// Counts and gates a call; true when it is to be forwarded. Used by the Sha256 wrapper.
    bool admit(Operation op, const Path& path = {}, const Path& to = {});

private:
    /// A file written through createTemporary, followed by path until it is flushed.
    struct Written {
        Path path;
        std::string flushed;
        std::string data;
        bool dirty = true;
    };

    /// A change that no flush covers yet. `before` is what `to` held before it (a deletion's
    /// `from`), when there was a file.
    struct Pending {
        Operation op = Operation::MoveFile;
        Path from;
        Path to;
        std::optional<std::string> before;
        bool fromFlushed = false;
        bool toFlushed = false;
    };

    Call record(Operation op, const Path& path, const Path& to);
    bool passesCrash(const FaultPoint& point) const;
    bool faultsNow() const;
    void crash();
    void closeWriters();
    void losePending();
    void takeBack(const Pending& change);
    void makeAgain(const Pending& change);
    std::optional<std::string> durableBytes(const Path& path);
    void putBytes(const Path& path, const std::string& bytes);
    void addPending(Operation op, const Path& from, const Path& to,
                    std::optional<std::string> before);
    void settled();
    void renamed(const Path& from, const Path& to);
    /// A move of either kind: counted as `op`, faultable, and pending until its flushes.
    Result<void> tracedMove(Operation op, const Path& from, const Path& to,
                            const std::function<Result<void>()>& move);
    void dropTracking(const Path& path);
    void emptyFile(const Path& path);

    System& inner_;
    /// Guards everything below: the calls of a batch come from several threads.
    mutable std::mutex mutex_;
    FaultMode mode_ = FaultMode::Fail;
    FaultPoint at_;
    bool persistent_ = false;
    std::function<bool(const Call&)> condition_;
    /// Calls outside every item, and all calls.
    std::uint64_t count_ = 0;
    std::uint64_t total_ = 0;
    /// Calls so far of each item, by the batch's FaultPoint::call and the item.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> itemCalls_;
    /// The last call outside every item, which settled() asks the condition about.
    Call lastOutside_;
    bool reached_ = false;
    bool crashed_ = false;
    Call faulted_;
    std::vector<Call> log_;
    std::vector<Written> written_;
    std::vector<Pending> pending_;
    std::vector<bool> kept_;
    std::vector<std::string> atPowerLoss_;
    /// Open handles of createTemporary files, to their entry in written_.
    std::map<FileHandle, std::size_t> writers_;
    /// Real handles already closed by a power loss; their later closeFile is a no-op.
    std::vector<FileHandle> closedAtCrash_;
};

}  // namespace tolvarine::testing
