// The log's format and the crash states chosen from it.
#include "crash_fs/block_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "support/files.h"

namespace tolvarine::crashfs {
namespace {

// One letter per record, using the values of RecordKind. Offsets and data can stay empty because
// crashStates looks only at the kinds.
std::vector<Record> shape(std::string_view kinds) {
    std::vector<Record> records;
    for (const char k : kinds) records.push_back(Record{static_cast<RecordKind>(k), 0, {}});
    return records;
}

std::vector<std::string> names(const std::vector<CrashState>& states) {
    std::vector<std::string> out;
    for (const CrashState& s : states) out.push_back(s.name);
    return out;
}

TEST(BlockLog, ReadsBackWhatWasWrittenAndRefusesACutRecord) {
    testing::TempDir dir;
    const std::string path = dir / "log";
    std::FILE* log = std::fopen(path.c_str(), "wb");
    ASSERT_NE(log, nullptr);
    // The offset needs more than 32 bits and the data holds a zero byte, so a narrowed offset or a
    // string cut at the zero would show.
    writeRecord(log, RecordKind::Write, 0x123456789ull, std::string("ab\0c", 4));
    writeRecord(log, RecordKind::Barrier, 0, {});
    writeRecord(log, RecordKind::Mark, 0, "start");
    std::fclose(log);
    std::vector<Record> records;
    ASSERT_TRUE(readLog(path, records));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].offset, 0x123456789ull);
    EXPECT_EQ(records[0].bytes, std::string("ab\0c", 4));
    EXPECT_EQ(records[1].kind, RecordKind::Barrier);
    EXPECT_EQ(findMark(records, "start"), 2u);
    EXPECT_EQ(findMark(records, "end"), 3u);
    // The first record takes 13 + 4 = 17 bytes, so 20 bytes end three bytes into the barrier's
    // header.
    testing::writeBytes(path, testing::readBytes(path).substr(0, 20));
    records.clear();
    EXPECT_FALSE(readLog(path, records));
}

TEST(StateSelection, EveryBarrierAndEveryPrefixBetweenThem) {
    // The barriers are records 2 and 6, so the epochs are the writes 0-1, 3-5 and 7.
    const std::vector<Record> records = shape("WWFWWWFW");
    StateSelection every;
    every.everyPrefix = true;
    const std::vector<CrashState> states = crashStates(records, 0, records.size(), every);
    EXPECT_EQ(names(states),
              (std::vector<std::string>{"barrier 0", "prefix 0+1", "barrier 1", "prefix 1+1",
                                        "prefix 1+2", "barrier 2", "end"}));
    // "prefix 1+2": everything up to the barrier at 2 is durable, then the first two writes of the
    // next epoch.
    EXPECT_EQ(states[4].durableEnd, 3u);
    EXPECT_EQ(states[4].extra, (std::vector<std::size_t>{3, 4}));
    EXPECT_EQ(states[5].durableEnd, 7u);
    // No barrier follows write 7, so it stays in extra and durableEnd remains 7.
    EXPECT_EQ(states[6].extra, (std::vector<std::size_t>{7}));
}

// Writes after a barrier may reach the disk in any order: a small epoch gets every subset, each
// once, in log order and never crossing the next barrier; a large one a seeded sample.
TEST(StateSelection, SubsetsOfAnEpochAreCompleteWhenFewAndRepeatableWhenSampled) {
    // The writes are records 1 to 3. Their 6 partial subsets fit the limit of 16, so all are
    // enumerated.
    const std::vector<Record> small = shape("FWWWF");
    StateSelection selection;
    selection.subsetsPerEpoch = 16;
    const std::vector<CrashState> states = crashStates(small, 0, small.size(), selection);
    std::set<std::vector<std::size_t>> seen;
    for (const CrashState& s : states) {
        EXPECT_TRUE(std::is_sorted(s.extra.begin(), s.extra.end())) << s.name;
        for (const std::size_t i : s.extra) EXPECT_TRUE(i >= s.durableEnd && i < 4) << s.name;
        // durableEnd 1 picks the states after the first barrier. The middle prefix {1} is also one
        // of the subsets, so a missed repeat would fail here.
        if (s.durableEnd == 1) {
            EXPECT_TRUE(seen.insert(s.extra).second) << s.name;
        }
    }
    // Of the eight subsets of three writes, the empty one is barrier 1 and the full one barrier 2.
    EXPECT_EQ(seen.size(), 7u);

    // This epoch has far more subsets than the limit of four, so they are drawn at random, and two
    // calls must draw alike.
    const std::vector<Record> large = shape("FWWWWWWWWWWWWWWWWWWWWWWWWF");
    selection.subsetsPerEpoch = 4;
    const std::vector<CrashState> once = crashStates(large, 0, large.size(), selection);
    const std::vector<CrashState> again = crashStates(large, 0, large.size(), selection);
    ASSERT_EQ(once.size(), again.size());
    for (std::size_t i = 0; i < once.size(); ++i) EXPECT_EQ(once[i].extra, again[i].extra);
    // At most four subsets, plus barriers 0, 1 and 2 and the middle prefix; "end" repeats barrier
    // 2 and is dropped.
    EXPECT_LE(once.size(), 4u + 4u);
}

}  // namespace
}  // namespace tolvarine::crashfs
