#include "safety/concurrent_items.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <numeric>
#include <system_error>

#include "core/item_context.h"

namespace tolvarine {
namespace {

// What the threads of one batch share: the tasks in taking-up order, the next one to take, the
// first failure in plan order so far, and the exception of the earliest task that raised one.
class Batch {
public:
    explicit Batch(const std::vector<ItemTask>& tasks)
        : tasks_(tasks), order_(largestFirst(tasks)), firstFailed_(tasks.size()) {}

    // Every thread of the batch takes up tasks here until none is left.
    void work() {
        for (std::size_t slot = next_++; slot < order_.size(); slot = next_++) {
            const std::size_t item = order_[slot];
            // A failure before it in plan order decides already: its answer would not count.
            if (item > firstFailed_.load()) continue;
            runOne(item);
        }
    }

    // The answer once every thread has ended; raises the exception of the deciding task.
    std::size_t answer() {
        const std::size_t first = firstFailed_.load();
        if (raised_ != nullptr && raisedBy_ == first) std::rethrow_exception(raised_);
        return first;
    }

private:
    void runOne(std::size_t item) {
        const std::function<bool()> cancelled = [this, item] { return firstFailed_.load() < item; };
        bool passed = false;
        try {
            const ItemScope scope(item);
            passed = tasks_[item].run(Cancellation(cancelled));
        } catch (...) {
            keepRaised(item, std::current_exception());
        }
        if (!passed) lowerFirstFailed(item);
    }

    void keepRaised(std::size_t item, std::exception_ptr raised) {
        const std::lock_guard lock(mutex_);
        if (raised_ != nullptr && raisedBy_ < item) return;
        raised_ = std::move(raised);
        raisedBy_ = item;
    }

    void lowerFirstFailed(std::size_t item) {
        std::size_t seen = firstFailed_.load();
        while (item < seen && !firstFailed_.compare_exchange_weak(seen, item)) {
        }
    }

    const std::vector<ItemTask>& tasks_;
    const std::vector<std::size_t> order_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> firstFailed_;
    std::mutex mutex_;
    std::exception_ptr raised_;
    std::size_t raisedBy_ = 0;
};

// Joins every started thread, on every way out, so that none outlives the batch it works on.
struct Helpers {
    std::vector<std::thread> threads;
    ~Helpers() {
        for (std::thread& t : threads) t.join();
    }
};

std::size_t runInPlanOrder(const std::vector<ItemTask>& tasks) {
    const std::function<bool()> never = [] { return false; };
    for (std::size_t item = 0; item < tasks.size(); ++item) {
        const ItemScope scope(item);
        if (!tasks[item].run(Cancellation(never))) return item;
    }
    return tasks.size();
}

}  // namespace

std::thread startStandardThread(std::function<void()> work) { return std::thread(std::move(work)); }

std::vector<std::size_t> largestFirst(const std::vector<ItemTask>& tasks) {
    std::vector<std::size_t> order(tasks.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return tasks[a].size > tasks[b].size; });
    return order;
}

std::size_t runItems(const std::vector<ItemTask>& tasks, std::size_t threads,
                     const ThreadStarter& start) {
    const std::size_t count = std::min(threads, tasks.size());
    if (count <= 1) return runInPlanOrder(tasks);
    Batch batch(tasks);
    {
        Helpers helpers;
        helpers.threads.reserve(count - 1);
        // The caller's thread is one of the batch's: a thread the system refuses leaves its share
        // to those that run.
        try {
            while (helpers.threads.size() + 1 < count) {
                std::thread started = start([&batch] { batch.work(); });
                if (!started.joinable()) break;
                helpers.threads.push_back(std::move(started));
            }
        } catch (const std::system_error&) {
        }
        batch.work();
    }
    return batch.answer();
}

ReadConditions readConditions(System& system, const Path& volumePath,
                              const std::vector<FileHandle>& files) {
    ReadConditions conditions;
    conditions.cores = system.usableCores();
    // One core reads one file at a time whatever the volume: the questions would cost the time of
    // a scan of every file's pages for nothing.
    if (conditions.cores <= 1) return conditions;
    conditions.seekPenalty = system.querySeekPenalty(volumePath);
    if (conditions.seekPenalty != SeekPenalty::None)
        conditions.everyPageResident =
            !files.empty() && std::all_of(files.begin(), files.end(), [&](FileHandle file) {
                return system.queryResidency(file) == Residency::Resident;
            });
    return conditions;
}

std::size_t itemThreads(const ReadConditions& conditions, std::size_t items) {
    const bool noSeeking =
        conditions.seekPenalty == SeekPenalty::None || conditions.everyPageResident;
    if (!noSeeking || items <= 1 || conditions.cores <= 1) return 1;
    return std::min({items, static_cast<std::size_t>(conditions.cores), MaxItemThreads});
}

std::vector<std::size_t> readersAhead(const std::vector<ItemTask>& tasks, std::size_t threads,
                                      unsigned cores) {
    const std::size_t budget = std::min(static_cast<std::size_t>(cores), MaxItemThreads);
    const std::size_t running = std::max<std::size_t>(std::min(threads, tasks.size()), 1);
    if (budget <= running) return {};
    std::vector<std::size_t> order = largestFirst(tasks);
    if (running > 1) order.resize(std::min(order.size(), budget - running));
    return order;
}

}  // namespace tolvarine
