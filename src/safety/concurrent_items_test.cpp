#include "safety/concurrent_items.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>

#include "core/item_context.h"
#include "support/forwarding_system.h"

namespace tolvarine {
namespace {

using namespace std::chrono_literals;

// A fake item: how long it works, whether it passes, and what became of it.
struct Fake {
    // Becomes the task's size; the rows set it against the plan order, so that a late item can be
    // taken up before an early one.
    std::uint64_t size;
    int sleepMs;
    bool passes;
};

struct Outcome {
    std::size_t answer;
    std::vector<int> ran;  // 1 when the task ran to its answer, 0 when never started
};

// Each task also checks that currentItem() gives its own index on whichever thread runs it. The
// fakes ignore cancellation, so one that has started always reaches its answer.
Outcome runFakes(const std::vector<Fake>& fakes, std::size_t threads,
                 const ThreadStarter& start = startStandardThread) {
    // Tasks on several threads write here, hence atomics; they cannot be moved, so the vector gets
    // its full size at once, with every element zero.
    std::vector<std::atomic<int>> ran(fakes.size());
    std::vector<ItemTask> tasks;
    for (std::size_t i = 0; i < fakes.size(); ++i)
        tasks.push_back({fakes[i].size, [&, i](const Cancellation&) {
                             EXPECT_EQ(currentItem(), i);
                             const std::chrono::milliseconds pause(fakes[i].sleepMs);
                             std::this_thread::sleep_for(pause);
                             // Set after the pause, so a 1 means the task got through its work and
                             // not merely that it began.
                             ran[i] = 1;
                             return fakes[i].passes;
                         }});
    // The tasks refer to locals of this function, so runItems must be done with them before it
    // returns; the flags are read only after that.
    Outcome outcome{runItems(tasks, threads, start), {}};
    for (const std::atomic<int>& r : ran) outcome.ran.push_back(r.load());
    return outcome;
}

// Whatever finishes first, the first failing item in plan order decides; every item before it
// runs to its answer; what follows it may be left unstarted.
TEST(RunItems, TheFirstFailureInPlanOrderDecidesWhateverFinishesFirst) {
    struct Case {
        const char* what;
        std::vector<Fake> fakes;
        std::size_t threads;
        std::size_t answer;
    };
    // In the second row item 1 fails at once and item 0 only after 60 ms, yet the answer is 0. In
    // the third, item 2 fails while item 1 is still working, and the answer waits for item 1 to
    // pass before it settles on 2.
    const Case cases[] = {
        {"all pass", {{5, 5, true}, {9, 1, true}, {1, 0, true}}, 3, 3},
        {"a later failure finishes first", {{9, 60, false}, {1, 0, false}}, 2, 0},
        {"a slow pass before a quick failure",
         {{1, 1, true}, {9, 60, true}, {5, 0, false}, {2, 0, true}}, 2, 2},
        {"one thread, plan order", {{1, 0, true}, {9, 0, false}, {5, 0, false}}, 1, 1},
        {"more threads than items", {{3, 5, true}, {2, 5, false}}, 8, 1},
        {"no items", {}, 4, 0},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runFakes(c.fakes, c.threads);
        EXPECT_EQ(outcome.answer, c.answer) << c.what;
        // The deciding item itself must have run too. When all pass, the answer equals the item
        // count, and the second condition keeps the index in range.
        for (std::size_t i = 0; i <= c.answer && i < c.fakes.size(); ++i)
            EXPECT_EQ(outcome.ran[i], 1) << c.what << ": item " << i << " before the answer";
    }
}

// Item 0 holds one thread; item 2 fails on the other, so items 3 and 4, after it in plan order,
// are never started, while item 0 and item 1 still run to their answers.
TEST(RunItems, AFailureCancelsOnlyTheItemsAfterIt) {
    // By size the two threads take items 0 and 2 first. Item 1 is the smallest, so it is still
    // waiting when item 2 fails, and must run all the same because it comes earlier in the plan.
    const Outcome outcome = runFakes(
        {{100, 80, true}, {1, 0, true}, {90, 0, false}, {50, 0, true}, {40, 0, true}}, 2);
    EXPECT_EQ(outcome.answer, 2u);
    EXPECT_EQ(outcome.ran, (std::vector<int>{1, 1, 1, 0, 0}));
}

TEST(RunItems, ARunningTaskAfterAFailureIsToldItsAnswerNoLongerCounts) {
    std::atomic<bool> toldToStop{false};
    const std::vector<ItemTask> tasks{
        {1, [](const Cancellation&) {
             std::this_thread::sleep_for(20ms);
             return false;
         }},
        {9, [&](const Cancellation& cancelled) {
             // The deadline turns a cancellation that does not arrive into a failed expectation
             // instead of a test that hangs.
             const auto until = std::chrono::steady_clock::now() + 10s;
             while (!cancelled() && std::chrono::steady_clock::now() < until)
                 std::this_thread::sleep_for(1ms);
             toldToStop = cancelled();
             return true;
         }}};
    EXPECT_EQ(runItems(tasks, 2), 0u);
    EXPECT_TRUE(toldToStop);
}

// Items 0 and 3 run at once with item 2, which fails: item 3, after it, is told its answer no
// longer counts; item 0 and item 1, before it, are never told so while they run.
TEST(RunItems, OnlyTheItemsAfterAFailureAreToldTheirAnswerNoLongerCounts) {
    std::atomic<bool> laterTold{false};
    std::vector<std::atomic<bool>> told(4);
    const auto until = std::chrono::steady_clock::now() + 10s;
    const std::vector<ItemTask> tasks{
        {100, [&](const Cancellation& cancelled) {
             // Still running after the failure: it has been seen once item 3 was told.
             while (!laterTold && std::chrono::steady_clock::now() < until) {
                 if (cancelled()) told[0] = true;
                 std::this_thread::sleep_for(1ms);
             }
             if (cancelled()) told[0] = true;
             return true;
         }},
        {1, [&](const Cancellation& cancelled) {
             told[1] = cancelled();
             return true;
         }},
        {80, [](const Cancellation&) {
             std::this_thread::sleep_for(10ms);
             return false;
         }},
        {90, [&](const Cancellation& cancelled) {
             while (!cancelled() && std::chrono::steady_clock::now() < until)
                 std::this_thread::sleep_for(1ms);
             told[3] = cancelled();
             laterTold = told[3].load();
             return true;
         }}};
    EXPECT_EQ(runItems(tasks, 3), 2u);
    EXPECT_FALSE(told[0]);
    EXPECT_FALSE(told[1]);
    EXPECT_TRUE(told[3]);
}

TEST(RunItems, ThreadsTheSystemRefusesLeaveTheirShareToTheCallersThread) {
    int refused = 0;
    const ThreadStarter refuseAll = [&](std::function<void()>) -> std::thread {
        // Counts the attempts: the expectation below allows one refusal only, so runItems must
        // stop asking for threads after the first.
        ++refused;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::thread::id> where(4);
    std::vector<ItemTask> tasks;
    for (std::size_t i = 0; i < where.size(); ++i)
        tasks.push_back({i, [&, i](const Cancellation&) {
                             where[i] = std::this_thread::get_id();
                             // Item 2 decides, so item 3 may be left unstarted; the last loop
                             // therefore checks items 0 to 2 only.
                             return i != 2;
                         }});
    EXPECT_EQ(runItems(tasks, 4, refuseAll), 2u);
    EXPECT_EQ(refused, 1);
    for (std::size_t i = 0; i <= 2; ++i) EXPECT_EQ(where[i], caller) << i;
}

TEST(RunItems, TheThreadCountIsABoundAndEveryThreadWorksAtOnce) {
    std::mutex m;
    std::condition_variable changed;
    // Both counts are guarded by m.
    int running = 0, most = 0;
    std::vector<ItemTask> tasks;
    for (std::size_t i = 0; i < 6; ++i)
        tasks.push_back({6 - i, [&](const Cancellation&) {
                             std::unique_lock lock(m);
                             // The peak is taken under the lock, and wait_for gives the lock up so
                             // that other tasks can raise the count. If the third task leaves
                             // before the first two look again, they wait for another task or the
                             // timeout, but the peak of 3 is already recorded.
                             most = std::max(most, ++running);
                             changed.notify_all();
                             // Each waits for a second one to be running, or a little while.
                             changed.wait_for(lock, 200ms, [&] { return running >= 3; });
                             --running;
                             return true;
                         }});
    EXPECT_EQ(runItems(tasks, 3), 6u);
    // Equality checks both halves of the test: more than 3 would break the bound, fewer would mean
    // that a thread stood idle.
    EXPECT_EQ(most, 3);
}

TEST(RunItems, AnExceptionOfTheDecidingTaskReachesTheCaller) {
    const std::vector<ItemTask> tasks{
        {1, [](const Cancellation&) { return true; }},
        {2, [](const Cancellation&) -> bool { throw std::bad_alloc(); }},
        {3, [](const Cancellation&) { return false; }}};
    // Item 1 throws and item 2 fails; item 1 comes first in the plan, so its exception is the
    // outcome whichever ends first.
    EXPECT_THROW((void)runItems(tasks, 3), std::bad_alloc);
    const std::vector<ItemTask> earlierFailure{
        {1, [](const Cancellation&) { return false; }},
        {9, [](const Cancellation&) -> bool {
             std::this_thread::sleep_for(10ms);
             throw std::bad_alloc();
         }}};
    // Here the exception comes from an item after the deciding one, so it is dropped and the plain
    // answer 0 is returned.
    EXPECT_EQ(runItems(earlierFailure, 2), 0u);
}

TEST(LargestFirst, OrdersBySizeTiesInPlanOrder) {
    std::vector<ItemTask> tasks;
    for (const std::uint64_t size : {183500800u, 2048u, 734003200u, 52428800u, 2048u, 512u})
        tasks.push_back({size, {}});
    // The two items of 2048 bytes, at 1 and 4, keep their plan order between the larger item 3 and
    // the smaller item 5.
    EXPECT_EQ(largestFirst(tasks), (std::vector<std::size_t>{2, 0, 3, 1, 4, 5}));
}

// Without a seek penalty, or with every page resident, the expected count is the smallest of
// cores, items and MaxItemThreads: 4 cores and 5 items give 4, 16 cores give 5. Otherwise it is 1,
// and an unknown penalty counts like a present one.
TEST(ItemThreads, ConcurrentOnlyWhereReadingAtOnceCannotMakeADiskSeek) {
    const struct {
        SeekPenalty penalty;
        bool resident;
        unsigned cores;
        std::size_t items, threads;
    } cases[] = {
        {SeekPenalty::None, false, 4, 5, 4},     {SeekPenalty::None, false, 16, 5, 5},
        {SeekPenalty::None, false, 64, 20, MaxItemThreads},
        {SeekPenalty::Present, true, 4, 5, 4},   {SeekPenalty::Unknown, true, 2, 5, 2},
        {SeekPenalty::Present, false, 4, 5, 1},  {SeekPenalty::Unknown, false, 4, 5, 1},
        {SeekPenalty::None, false, 1, 5, 1},     {SeekPenalty::None, false, 4, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(itemThreads({c.penalty, c.resident, c.cores}, c.items), c.threads)
            << static_cast<int>(c.penalty) << " " << c.resident << " " << c.cores;
}

// Cores the batch leaves over read its largest files ahead; one file at a time, every file is
// read ahead once a second core is there; never more threads than cores or MaxItemThreads.
TEST(ReadersAhead, TheCoresLeftOverReadTheLargestFilesAhead) {
    std::vector<ItemTask> tasks;
    for (const std::uint64_t size : {183500800u, 52428800u, 734003200u, 2048u, 512u})
        tasks.push_back({size, {}});
    using Positions = std::vector<std::size_t>;
    // With 5 threads on 7 cores two are left over, so the two largest files are expected, at
    // positions 2 and 0. The leftover is not the only limit: 5 threads on 15 cores leave ten, yet
    // three files are expected.
    const struct {
        std::size_t threads;
        unsigned cores;
        Positions ahead;
    } cases[] = {
        {5, 15, {2, 0, 1}}, {5, 7, {2, 0}},     {4, 4, {}},   {2, 2, {}}, {5, 5, {}},
        {8, 15, {2, 0, 1}}, {1, 2, {2, 0, 1, 3, 4}}, {1, 1, {}}, {0, 4, {2, 0, 1, 3, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readersAhead(tasks, c.threads, c.cores), c.ahead)
            << c.threads << " threads, " << c.cores << " cores";
}

// The answers a volume gives, and the calls they take: residency is asked only where the volume
// itself cannot rule out seeking, and only until one file is not resident; on one core nothing
// but the cores is asked.
class VolumeAnswers : public testing::ForwardingSystem {
public:
    SeekPenalty penalty = SeekPenalty::Unknown;
    std::vector<Residency> residency;
    std::vector<FileHandle> asked;
    SeekPenalty querySeekPenalty(const Path&) override { return penalty; }
    Residency queryResidency(FileHandle file) override {
        asked.push_back(file);
        // The handle doubles as the index, so a test must list a residency for each file that may
        // be asked about.
        return residency[static_cast<std::size_t>(file)];
    }
    unsigned usableCores() override { return cores; }
    unsigned cores = 6;
};

TEST(ReadConditions, AsksResidencyOnlyWhereTheVolumeCannotRuleOutSeeking) {
    VolumeAnswers system;
    system.penalty = SeekPenalty::None;
    ReadConditions c = readConditions(system, pathFromAscii("r"), {0, 1});
    EXPECT_EQ(c.seekPenalty, SeekPenalty::None);
    EXPECT_TRUE(system.asked.empty());
    EXPECT_EQ(c.cores, 6u);
    system.penalty = SeekPenalty::Present;
    // File 1 is not resident, which settles the answer, so file 2 must not be asked.
    system.residency = {Residency::Resident, Residency::NotResident, Residency::Resident};
    c = readConditions(system, pathFromAscii("r"), {0, 1, 2});
    EXPECT_FALSE(c.everyPageResident);
    EXPECT_EQ(system.asked, (std::vector<FileHandle>{0, 1}));
    system.residency = {Residency::Resident, Residency::Resident};
    EXPECT_TRUE(readConditions(system, pathFromAscii("r"), {0, 1}).everyPageResident);
    // An unknown residency counts as not resident.
    system.residency = {Residency::Unknown};
    EXPECT_FALSE(readConditions(system, pathFromAscii("r"), {0}).everyPageResident);
    system.asked.clear();
    system.cores = 1;
    system.residency = {Residency::Resident, Residency::Resident};
    c = readConditions(system, pathFromAscii("r"), {0, 1});
    EXPECT_TRUE(system.asked.empty());
    // The fake would still answer Present, so Unknown here shows that the volume was not asked.
    EXPECT_EQ(c.seekPenalty, SeekPenalty::Unknown);
    EXPECT_EQ(c.cores, 1u);
}

}  // namespace
}  // namespace tolvarine
