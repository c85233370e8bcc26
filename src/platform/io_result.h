#pragma once
// The answer of a seam operation that can fail: done, or failed with the system's error value.

#include "platform/native.h"

namespace tolvarine {

/// How an operation that changes something ended. Converts to true when it was done, so that
/// `if (!system.moveFile(a, b))` reads as before; the error value says why it was not.
class [[nodiscard]] IoResult {
public:
    /// Done.
    IoResult() = default;
    /// Failed with the system's error value; 0 for a failure that the system did not report.
    static IoResult failed(ErrorCode error) { return IoResult(error, true); }
    /// Done for 0, otherwise failed with `error`: for calls that answer an error value.
    static IoResult fromCode(ErrorCode error) { return IoResult(error, error != 0); }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    /// The system's error value; 0 when done.
    ErrorCode error() const { return error_; }

private:
    IoResult(ErrorCode error, bool failed) : error_(error), failed_(failed) {}
    ErrorCode error_ = 0;
    bool failed_ = false;
};

}  // namespace tolvarine
