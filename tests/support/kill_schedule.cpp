/*
 * Flattens the launches into one time-ordered list of start and kill events, plays it on the
 * calling thread, then waits for the children in launch order. Children, start times and outcomes
 * sit in parallel vectors indexed by launch, so an event carries only that index.
 */
#include "support/kill_schedule.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "support/files.h"

namespace tolvarine::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Event {
    Microseconds at;
    std::size_t launch;
    bool kill;
};

// For a launch with killAfter 0 the start is pushed before its kill and the stable sort keeps them
// so; the kill needs the child that the start creates.
std::vector<Event> events(const std::vector<Launch>& launches) {
    std::vector<Event> out;
    for (std::size_t i = 0; i < launches.size(); ++i) {
        out.push_back({launches[i].startAfter, i, false});
        if (launches[i].killAfter)
            out.push_back({launches[i].startAfter + *launches[i].killAfter, i, true});
    }
    // A start and a kill at the same moment: the start first.
    std::stable_sort(out.begin(), out.end(),
                     [](const Event& a, const Event& b) { return a.at < b.at; });
    return out;
}

Microseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<Microseconds>(Clock::now() - start);
}

}  // namespace

std::vector<Outcome> runSchedule(const std::vector<Launch>& launches) {
    std::vector<std::unique_ptr<ChildProcess>> children(launches.size());
    std::vector<Clock::time_point> started(launches.size());
    std::vector<Outcome> outcomes(launches.size());
    const Clock::time_point begin = Clock::now();
    for (const Event& e : events(launches)) {
        // Sleeps to an absolute moment, so a slow spawn or kill does not push back later events; a
        // moment already past returns at once.
        std::this_thread::sleep_until(begin + e.at);
        const Launch& launch = launches[e.launch];
        if (!e.kill) {
            started[e.launch] = Clock::now();
            children[e.launch] = std::make_unique<ChildProcess>(launch.executable,
                                                                launch.arguments);
            continue;
        }
        outcomes[e.launch].killed = children[e.launch]->kill();
        outcomes[e.launch].took = since(started[e.launch]);
    }
    for (std::size_t i = 0; i < launches.size(); ++i) {
        Outcome& o = outcomes[i];
        o.started = children[i]->pid() != 0;
        // A child already reaped by its kill returns from here without blocking.
        o.code = children[i]->wait();
        if (!launches[i].killAfter) o.took = since(started[i]);
    }
    return outcomes;
}

}  // namespace tolvarine::testing
