#include "core/file_pieces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>

#include "core/item_context.h"
#include "support/forwarding_system.h"

namespace tolvarine {
namespace {

// A file of `content` read through the seam, whatever the handle: it notes each read's thread
// and item, and fails (or throws) from read number `failAt` on.
class ScriptedFile : public testing::ForwardingSystem {
public:
    explicit ScriptedFile(std::string content) : content_(std::move(content)) {}

    Result<std::size_t> readFile(FileHandle, unsigned char* buffer,
                                 std::size_t capacity) override {
        const std::lock_guard lock(mutex_);
        threads.insert(std::this_thread::get_id());
        items.insert(currentItem());
        if (++reads >= failAt) {
            if (throws) throw std::bad_alloc();
            return testing::failWith();
        }
        const std::size_t got = std::min(capacity, content_.size() - offset_);
        std::memcpy(buffer, content_.data() + offset_, got);
        offset_ += got;
        return got;
    }

    std::size_t failAt = SIZE_MAX;
    bool throws = false;
    std::size_t reads = 0;
    std::set<std::thread::id> threads;
    std::set<std::size_t> items;

private:
    std::mutex mutex_;
    std::string content_;
    std::size_t offset_ = 0;
};

constexpr ReadAhead BothWays[] = {ReadAhead::No, ReadAhead::OnASecondThread};

// What the caller's thread was handed, as one text, taking at most `takes` pieces; `error` is
// the answer's error.
std::string handedOn(ScriptedFile& file, ReadAhead ahead, std::size_t takes = SIZE_MAX,
                     ErrorCode* error = nullptr) {
    std::string seen;
    std::size_t taken = 0;
    const std::thread::id caller = std::this_thread::get_id();
    const Result<void> read = readPiecesFrom(
        file, 0,
        [&](std::string_view piece) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            EXPECT_LE(piece.size(), 4u);
            seen.append(piece);
            return ++taken < takes;
        },
        4, ahead);
    if (error != nullptr) *error = read ? 0 : read.error().code;
    return seen;
}

// Read ahead, the same pieces come in the same order to the caller's thread, read by one other
// thread working for the caller's item; the short last piece and the end are the same.
TEST(ReadPiecesFrom, ReadingAheadHandsOnTheSamePiecesReadOnOneOtherThread) {
    for (const ReadAhead ahead : BothWays) {
        ScriptedFile file("0123456789");
        const ItemScope scope(3);
        ErrorCode error = 1;
        EXPECT_EQ(handedOn(file, ahead, SIZE_MAX, &error), "0123456789");
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(file.reads, 4u);  // three pieces and the end
        EXPECT_EQ(file.items, std::set<std::size_t>{3});
        EXPECT_EQ(file.threads.count(std::this_thread::get_id()), ahead == ReadAhead::No ? 1u : 0u);
        EXPECT_EQ(file.threads.size(), 1u);
    }
}

// A read error ends the reading where it happened and is the answer: what came before it is not
// the whole file. A refused piece ends the reading with at most one block read past it, and is no
// failure.
TEST(ReadPiecesFrom, AnErrorOrARefusalEndsTheFileTheSameWayEitherWay) {
    for (const ReadAhead ahead : BothWays) {
        ScriptedFile failing("0123456789");
        failing.failAt = 3;
        ErrorCode error = 0;
        EXPECT_EQ(handedOn(failing, ahead, SIZE_MAX, &error), "01234567");
        EXPECT_EQ(error, 5u);
        EXPECT_EQ(failing.reads, 3u);

        ScriptedFile refused("0123456789");
        EXPECT_EQ(handedOn(refused, ahead, 1, &error), "0123");
        EXPECT_EQ(error, 0u);
        EXPECT_GE(refused.reads, 1u);
        EXPECT_LE(refused.reads, ahead == ReadAhead::No ? 1u : 2u);
    }
}

// An exception of a read on the second thread is the caller's, as it would be without it.
TEST(ReadPiecesFrom, AReadsExceptionReachesTheCaller) {
    for (const ReadAhead ahead : BothWays) {
        ScriptedFile file("0123456789");
        file.failAt = 2;
        file.throws = true;
        EXPECT_THROW(handedOn(file, ahead), std::bad_alloc);
    }
}

}  // namespace
}  // namespace tolvarine
