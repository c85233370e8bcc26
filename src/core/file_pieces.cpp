#include "core/file_pieces.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/item_context.h"

namespace tolvarine {
namespace {

// One block's read: what the system answered, held to the buffer it was given.
struct Block {
    Result<void> read;
    std::size_t got = 0;
    /// Bytes came: neither the end nor a failure.
    bool ok() const { return read.ok() && got > 0; }
};

Block readBlock(System& system, FileHandle file, std::vector<unsigned char>& buffer) {
    const Result<std::size_t> got = system.readFile(file, buffer.data(), buffer.size());
    if (!got) return {got.error(), 0};
    // A system that claims more than it was given room for is held to the buffer.
    return {{}, std::min(*got, buffer.size())};
}

bool handOn(const std::function<bool(std::string_view)>& take,
            const std::vector<unsigned char>& buffer, std::size_t got) {
    return take(std::string_view(reinterpret_cast<const char*>(buffer.data()), got));
}

// A thread that reads one block at a time into the buffer it is handed, for the item of the
// thread that started it.
class BlockReader {
public:
    BlockReader(System& system, FileHandle file)
        : system_(system), file_(file), item_(currentItem()), thread_([this] { serve(); }) {}
    ~BlockReader() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    void start(std::vector<unsigned char>& buffer) {
        {
            const std::lock_guard lock(mutex_);
            wanted_ = &buffer;
            answer_.reset();
        }
        changed_.notify_all();
    }

    Block wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return answer_.has_value() || failure_ != nullptr; });
        if (failure_ != nullptr) std::rethrow_exception(std::exchange(failure_, nullptr));
        return *answer_;
    }

private:
    void serve() {
        const ItemScope scope(item_);
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || wanted_ != nullptr; });
            if (stop_) return;
            std::vector<unsigned char>& buffer = *std::exchange(wanted_, nullptr);
            lock.unlock();
            std::optional<Block> block;
            std::exception_ptr failure;
            try {
                block = readBlock(system_, file_, buffer);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            answer_ = block;
            failure_ = failure;
            changed_.notify_all();
        }
    }

    System& system_;
    FileHandle file_;
    std::size_t item_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<unsigned char>* wanted_ = nullptr;
    std::optional<Block> answer_;
    std::exception_ptr failure_;
    bool stop_ = false;
    std::thread thread_;
};

// Each block is read on the second thread while the one before it is handed on. The reader goes
// before the buffers: its last read ends before they do. Nothing when the thread cannot be
// started.
std::optional<Result<void>> readAheadFrom(System& system, FileHandle file,
                                          const std::function<bool(std::string_view)>& take,
                                          std::size_t pieceSize) {
    std::vector<unsigned char> current(pieceSize), next(pieceSize);
    std::optional<BlockReader> reader;
    try {
        reader.emplace(system, file);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    reader->start(current);
    Block block = reader->wait();
    for (; block.ok(); block = reader->wait()) {
        current.swap(next);
        reader->start(current);
        if (!handOn(take, next, block.got)) return Result<void>{};
    }
    return block.read;
}

}  // namespace

Result<void> readPieces(System& system, const Path& file,
                        const std::function<bool(std::string_view)>& take) {
    const Result<FileHandle> opened = system.openForReading(file);
    if (!opened) return opened.error();
    const ScopedFile scoped(system, *opened);
    return readPiecesFrom(system, *opened, take);
}

Result<void> readPiecesFrom(System& system, FileHandle file,
                            const std::function<bool(std::string_view)>& take,
                            std::size_t pieceSize, ReadAhead ahead) {
    if (ahead == ReadAhead::OnASecondThread)
        if (const std::optional<Result<void>> read = readAheadFrom(system, file, take, pieceSize))
            return *read;
    std::vector<unsigned char> buffer(pieceSize);
    Block block = readBlock(system, file, buffer);
    for (; block.ok(); block = readBlock(system, file, buffer))
        if (!handOn(take, buffer, block.got)) return {};
    return block.read;
}

}  // namespace tolvarine
