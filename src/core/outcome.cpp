/*
 * Builds answers in layers: failed adds the error to what at fills in, and about adds the path.
 */
#include "core/outcome.h"

#include <utility>

#include "platform/path_text.h"

namespace tolvarine {

Outcome Outcome::at(ExitCode code, Step step, std::string item) {
    Outcome outcome;
    outcome.code = code;
    outcome.step = step;
    outcome.item = std::move(item);
    return outcome;
}

Outcome Outcome::failed(ExitCode code, Step step, const SystemError& error, std::string item) {
    Outcome outcome = at(code, step, std::move(item));
    outcome.error = error;
    return outcome;
}

// Callable only on an rvalue, so the answer's strings are moved on, not copied.
Outcome Outcome::about(const Path& where) && {
    path = displayedPath(where);
    return std::move(*this);
}

}  // namespace tolvarine
