/*
 * Feeds fixed inputs to three plain functions and compares what comes back: a seek-penalty
 * verdict, a device name and a core count. Each test loops over its own table of rows. Nothing
 * here asks the system, so the tests share no state and can run in any order.
 */
#include "platform/windows/volume_answers.h"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

// Wine cannot answer the seek-penalty query, so these are the answers a real Windows gives
// (DEVICE_SEEK_PENALTY_DESCRIPTOR is 12 bytes), in place of a run on one.
TEST(SeekPenaltyStandsInForWindows, TheDescriptorDecidesAndEveryFailureIsUnknown) {
    struct Case {
        const char* what;
        SeekPenaltyQuery query;
        SeekPenalty expected;
    };
    // Two of the Unknown rows carry a true incursSeekPenalty: with 8 of 12 bytes returned, the
    // flag must not turn the answer into Present.
    const Case cases[] = {
        {"solid-state disk", {true, 12, 12, false}, SeekPenalty::None},
        {"rotating disk", {true, 12, 12, true}, SeekPenalty::Present},
        {"Wine: error 50, not supported", {false, 0, 12, false}, SeekPenalty::Unknown},
        {"driver without the property: error 1", {false, 0, 12, true}, SeekPenalty::Unknown},
        {"short answer", {true, 8, 12, true}, SeekPenalty::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(seekPenaltyFromQuery(c.query), c.expected) << c.what;
}

TEST(SeekPenaltyStandsInForWindows, TheVolumeIsOpenedByItsDeviceName) {
    const std::wstring guid = L"\\\\?\\Volume{0b5c7a2e-1f3d-4c5e-9a8b-7d6e5f4a3b2c}\\";
    // With the trailing backslash the name would mean the volume's root directory; without it, the
    // volume device.
    const std::wstring guidDevice = guid.substr(0, guid.size() - 1);
    struct Case {
        std::wstring root;
        std::wstring name;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"C:\\", guid, L"\\\\.\\C:"},
        {L"\\\\?\\D:\\", guid, L"\\\\.\\D:"},
        {L"C:\\mnt\\data\\", guid, guidDevice},
        {L"\\\\server\\share\\", L"", L""},
        {L"C:\\mnt\\data\\", L"not a volume name", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(volumeDeviceName(c.root, c.name), c.expected);
}

TEST(CoresOfMask, CountsTheBitsAndNeverAnswersNone) {
    // An empty mask expects 1, not 0, and all 64 bits set expects 64.
    const std::pair<std::uint64_t, unsigned> cases[] = {
        {0, 1}, {1, 1}, {0b1010, 2}, {0xFF, 8}, {~std::uint64_t{0}, 64}};
    for (const auto& [mask, cores] : cases) EXPECT_EQ(coresOfMask(mask), cores) << mask;
}

}  // namespace
}  // namespace tolvarine
