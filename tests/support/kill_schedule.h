#pragma once
// Programs started side by side, each killed at a chosen moment if it still runs: crashes at
// random points of real processes, with no hook in the program under test.

#include <chrono>
#include <optional>
#include <vector>

#include "platform/native.h"

namespace tolvarine::testing {

using Microseconds = std::chrono::microseconds;

/// One program of a schedule.
struct Launch {
    Path executable;
    std::vector<NativeString> arguments;
    /// When it is started, from the start of the schedule.
    Microseconds startAfter{0};
    /// When it is killed, from its own start; never when absent.
    std::optional<Microseconds> killAfter;
};

/// How one program of a schedule ended.
struct Outcome {
    bool started = false;
    /// The kill ended it; false when it had ended by itself first.
    bool killed = false;
    /// Its exit code; meaningless when killed or not started.
    int code = -1;
    /// From its start until it was seen to end: exact for a program waited for alone, an upper
    /// bound otherwise.
    Microseconds took{0};
};

/// Starts and kills the programs at their moments, in time order, then waits for every one.
/// The outcomes are in the order of `launches`.
std::vector<Outcome> runSchedule(const std::vector<Launch>& launches);

}  // namespace tolvarine::testing
