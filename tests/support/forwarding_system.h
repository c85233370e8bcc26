#pragma once
// A System that hands every call to another one; tests derive from it and override the one or
// two operations they need to fail or observe.

#include "platform/system.h"

namespace tolvarine::testing {

/// The error of a double that fails an operation on purpose (5 is EIO and ERROR_ACCESS_DENIED);
/// any Result takes it.
inline SystemError failWith(ErrorCode error = 5) { return SystemError::native(error); }

/// Done when `done`, else failWith(error): for a double that fails by a condition.
inline Result<void> doneIf(bool done, ErrorCode error = 5) {
    return done ? Result<void>{} : failWith(error);
}

/// Forwards every operation to `inner` (the real System by default).
class ForwardingSystem : public System {
public:
    explicit ForwardingSystem(System& inner = realSystem()) : inner_(inner) {}

#define SEAM_OP(Group, Return, name, Name, Parameters, Arguments, subject, Kind) \
    Return name Parameters override { return inner_.name Arguments; }
#include "platform/operations.def"

protected:
    System& inner() { return inner_; }

private:
    // Not owned: nothing here deletes it, and being a reference it cannot be pointed at another
    // System later.
    System& inner_;
};

/// Every replacement of the file at `target` fails at its rename, so the file keeps what it held
/// (a journal write that does not land).
class ReplaceFails : public ForwardingSystem {
public:
    explicit ReplaceFails(Path target) : target_(std::move(target)) {}
    Result<void> replaceFile(const Path& from, const Path& to) override {
        return to == target_ ? failWith() : ForwardingSystem::replaceFile(from, to);
    }

private:
    Path target_;
};

}  // namespace tolvarine::testing
