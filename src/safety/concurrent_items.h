#pragma once
// Running one task per item of a plan on a few threads, with the answer one thread would give:
// the first item in plan order that fails decides, whatever finishes first.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/system.h"

namespace tolvarine {

/// Never more threads than this for one batch, whatever the cores.
inline constexpr std::size_t MaxItemThreads = 8;

/// Tells a running task whether an item before it in plan order has failed, so that its own
/// answer no longer counts and it may stop early.
class Cancellation {
public:
    explicit Cancellation(const std::function<bool()>& cancelled) : cancelled_(cancelled) {}
    bool operator()() const { return cancelled_(); }

private:
    const std::function<bool()>& cancelled_;
};

/// One item's work, at its index in plan order. `run` answers true when the item passed; it keeps
/// its own verdict and its own buffer, and is called at most once, on any thread, inside an
/// ItemScope of its index.
struct ItemTask {
    std::uint64_t size = 0;
    std::function<bool(const Cancellation&)> run;
};

/// Starts a thread running `work`; may throw std::system_error when the system refuses.
using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

/// std::thread itself.
std::thread startStandardThread(std::function<void()> work);

/// The order the tasks are taken up in: the largest first, ties in plan order.
std::vector<std::size_t> largestFirst(const std::vector<ItemTask>& tasks);

/// Runs the tasks and answers the index of the first one in plan order that failed, or
/// tasks.size() when all passed. With `threads` of 1 or less they run on the caller's thread in
/// plan order, stopping at the first failure. Otherwise on up to min(threads, tasks) threads, the
/// caller's among them, taken up largest first; a failure leaves every task after it in plan order
/// not started (a running one is told through its Cancellation) and every task before it running
/// to its answer. A thread that cannot be started leaves its share to the threads that run, the
/// caller's at least. An exception of a task (std::bad_alloc) is raised on the caller's thread once
/// every thread has ended.
std::size_t runItems(const std::vector<ItemTask>& tasks, std::size_t threads,
                     const ThreadStarter& start = startStandardThread);

/// What the system says about reading a batch's files at once.
struct ReadConditions {
    SeekPenalty seekPenalty = SeekPenalty::Unknown;
    /// Every page of every file is in the page cache.
    bool everyPageResident = false;
    unsigned cores = 1;
};

/// Asks `system`, in this order: the cores, and nothing more when there is one; the seek penalty
/// of the volume of `volumePath`; unless it is None, the residency of each of `files` (open from
/// openForReading) until one is not resident.
ReadConditions readConditions(System& system, const Path& volumePath,
                              const std::vector<FileHandle>& files);

/// The threads to run `items` tasks that read files on: 1 (one file after another, as a single
/// thread reads them) unless reading them at once cannot make a disk seek between them (no seek
/// penalty, or every page already in memory); then min(items, cores, MaxItemThreads).
std::size_t itemThreads(const ReadConditions& conditions, std::size_t items);

/// The tasks (positions in `tasks`) that read their file ahead on a second thread while they hash
/// it: as many as the cores left over by the batch's `threads` allow (within MaxItemThreads), the
/// largest first; in a batch on one thread, where one file is read at a time, every task once a
/// second core is there.
std::vector<std::size_t> readersAhead(const std::vector<ItemTask>& tasks, std::size_t threads,
                                      unsigned cores);

}  // namespace tolvarine
