#pragma once
// A System whose storage answers a test chooses, so that a batch of files is hashed on one thread
// or on several whatever the machine's disk and cores say.

#include "support/forwarding_system.h"

namespace tolvarine::testing {

/// How a batch's files are to be read: one after another, or at once on a few threads.
enum class Reading : std::uint8_t { OneAtATime, AtOnce };

/// "one_at_a_time" or "at_once", for test names.
inline const char* readingName(Reading reading) {
    return reading == Reading::AtOnce ? "at_once" : "one_at_a_time";
}

/// Forwards every operation but the storage questions. OneAtATime (the default): a seek penalty,
/// no page resident, one core. AtOnce: no seek penalty and eight cores, so that a release's five
/// files take five threads and the three largest of them read ahead on three more.
class StorageSystem : public ForwardingSystem {
public:
    explicit StorageSystem(System& inner = realSystem(), Reading reading = Reading::OneAtATime)
        : ForwardingSystem(inner), reading_(reading) {}
    void setReading(Reading reading) { reading_ = reading; }

    SeekPenalty querySeekPenalty(const Path&) override {
        return atOnce() ? SeekPenalty::None : SeekPenalty::Present;
    }
    Residency queryResidency(FileHandle) override { return Residency::NotResident; }
    unsigned usableCores() override { return atOnce() ? 8 : 1; }

private:
    bool atOnce() const { return reading_ == Reading::AtOnce; }
    Reading reading_;
};

}  // namespace tolvarine::testing
