#include "support/fault_system.h"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>

#include "core/item_context.h"
#include "platform/path_text.h"

namespace tolvarine::testing {
namespace {

constexpr ErrorCode FailureCode = 5;
constexpr SystemError Failed = SystemError::native(FailureCode);

constexpr std::string_view OperationNames[] = {
#define SEAM_OP(Group, Return, name, Name, Parameters, Arguments, subject, Kind) #name,
#include "platform/operations.def"
    "sha256Update", "sha256Finish"};

template <class T>
constexpr bool IsResult = false;
template <class T>
constexpr bool IsResult<Result<T>> = true;

// What a faulted call answers, by the type of its answer: the system's failure. A Result fails
// with FailureCode; a query answers Presence::Failed, an unknown identity or no holder (its
// default); the storage hints say Unknown, a count of cores the least there can be.
template <class Answer>
Answer failure() {
    if constexpr (IsResult<Answer>) return SystemError::native(FailureCode);
    else if constexpr (std::is_same_v<Answer, WaitOutcome>) return WaitOutcome::Failed;
    else if constexpr (std::is_same_v<Answer, ProcessQuery>) return ProcessQuery::OpenFailed;
    else if constexpr (std::is_same_v<Answer, std::string>) return "unknown error";
    else if constexpr (std::is_same_v<Answer, SeekPenalty>) return SeekPenalty::Unknown;
    else if constexpr (std::is_same_v<Answer, Residency>) return Residency::Unknown;
    else if constexpr (std::is_same_v<Answer, unsigned>) return 1u;
    else return Answer{};
}

// Counts the two calls of a computation like every other call, so that a provider failing in
// the middle of a file is one of the enumerated faults.
class FaultSha256 : public Sha256 {
public:
    FaultSha256(FaultSystem& owner, std::unique_ptr<Sha256> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    bool update(const unsigned char* data, std::size_t size) override {
        return owner_.admit(Operation::Sha256Update) && inner_->update(data, size);
    }
    bool finish(unsigned char (&digest)[32]) override {
        return owner_.admit(Operation::Sha256Finish) && inner_->finish(digest);
    }

private:
    FaultSystem& owner_;
    std::unique_ptr<Sha256> inner_;
};

bool startsWith(const Path& path, const Path& prefix) {
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string_view faultModeName(FaultMode mode) {
    switch (mode) {
        case FaultMode::Fail: return "Fail";
        case FaultMode::Crash: return "Crash";
        case FaultMode::PowerLoss: return "PowerLoss";
    }
    return "unknown";
}

std::string_view operationName(Operation op) {
    return OperationNames[static_cast<std::size_t>(op)];
}
// Every operation has its name, in the order of the enumeration.
static_assert(std::size(OperationNames) == static_cast<std::size_t>(Operation::Sha256Finish) + 1);

std::string describe(const FaultPoint& point) {
    std::string text = std::to_string(point.call);
    if (point.item != 0)
        text += " item " + std::to_string(point.item - 1) + " call " + std::to_string(point.within);
    return text;
}

std::string describe(const Call& call) {
    std::string text = describe(call.point()) + " " + std::string(operationName(call.op));
    if (!call.path.empty()) text.append(" ").append(nativeToUtf8(call.path));
    if (!call.to.empty()) text.append(" -> ").append(nativeToUtf8(call.to));
    return text;
}

FaultSystem::FaultSystem(System& inner) : inner_(inner) {}

FaultSystem::~FaultSystem() = default;

void FaultSystem::arm(FaultMode mode, std::uint64_t n, bool persistent) {
    arm(mode, FaultPoint{n, 0, 0}, persistent);
}

void FaultSystem::arm(FaultMode mode, const FaultPoint& point, bool persistent) {
    const std::lock_guard lock(mutex_);
    mode_ = mode;
    at_ = point;
    persistent_ = persistent;
}

void FaultSystem::crashAfter(FaultMode mode, std::function<bool(const Call&)> condition) {
    const std::lock_guard lock(mutex_);
    mode_ = mode;
    at_ = {};
    persistent_ = false;
    condition_ = std::move(condition);
}

std::uint64_t FaultSystem::firstCall(Operation op) const {
    const std::lock_guard lock(mutex_);
    const auto it =
        std::find_if(log_.begin(), log_.end(), [op](const Call& c) { return c.op == op; });
    return it == log_.end() ? 0 : it->number;
}

bool FaultSystem::admit(Operation op, const Path& path, const Path& to) {
    const std::lock_guard lock(mutex_);
    const Call call = record(op, path, to);
    if (crashed_) return passesCrash(call.point());
    const bool armed = at_.call != 0;
    if (armed && call.point() == at_) {
        reached_ = true;
        faulted_ = call;
        if (mode_ != FaultMode::Fail) crash();
        return false;
    }
    return !(armed && at_ < call.point() && mode_ == FaultMode::Fail && persistent_);
}

// A call inside an item takes its number from its own item's count, which no other thread
// touches in between, never from the shared sequence.
Call FaultSystem::record(Operation op, const Path& path, const Path& to) {
    Call call{0, op, path, to};
    ++total_;
    if (const std::size_t item = currentItem(); item == NoItem) {
        call.number = ++count_;
        lastOutside_ = call;
    } else {
        call.number = count_;
        call.item = static_cast<std::uint64_t>(item) + 1;
        call.within = ++itemCalls_[{count_, call.item}];
    }
    const auto at = std::upper_bound(
        log_.begin(), log_.end(), call.point(),
        [](const FaultPoint& p, const Call& c) { return p < c.point(); });
    log_.insert(at, call);
    return call;
}

// One thread would have made the calls of the batch's earlier items before the crash.
bool FaultSystem::passesCrash(const FaultPoint& point) const {
    return faulted_.item != 0 && point.item != 0 && point.call == faulted_.number &&
           point < faulted_.point();
}

bool FaultSystem::faultsNow() const {
    return reached_ && faulted_.item == 0 && faulted_.number == count_;
}

void FaultSystem::cutPower() {
    const std::lock_guard lock(mutex_);
    if (crashed_) return;
    mode_ = FaultMode::PowerLoss;
    reached_ = true;
    faulted_ = Call{count_ + 1, Operation::QueryAttributes, {}, {}};
    crash();
}

// The moment of a power loss: what no flush covered is gone, or the chosen part of it.
void FaultSystem::crash() {
    crashed_ = true;
    if (mode_ != FaultMode::PowerLoss) return;
    closeWriters();
    losePending();
    for (Written& w : written_) {
        if (!w.dirty || w.path.empty()) continue;
        putBytes(w.path, w.flushed);
        w.dirty = false;
    }
}

// The real handles are closed first: on Windows an open handle without sharing would keep the
// rollback from opening or moving the file.
void FaultSystem::closeWriters() {
    for (const auto& [handle, index] : writers_) {
        inner_.closeFile(handle);
        closedAtCrash_.push_back(handle);
    }
    writers_.clear();
}

// Every pending change is taken back, the latest first, which gives the disk as the flushes left
// it; the kept ones are then made again in their order.
void FaultSystem::losePending() {
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) takeBack(*it);
    atPowerLoss_.clear();
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const Pending& change = pending_[i];
        const bool keep = i < kept_.size() && kept_[i];
        if (keep) makeAgain(change);
        atPowerLoss_.push_back(std::string(keep ? "kept " : "lost ") +
                               describe(Call{0, change.op, change.from, change.to}).substr(2));
    }
    pending_.clear();
}

void FaultSystem::takeBack(const Pending& change) {
    switch (change.op) {
        case Operation::DeleteFile:
            if (change.before && inner_.queryFile(change.from).presence == Presence::Missing)
                putBytes(change.from, *change.before);
            return;
        case Operation::CopyFile:
            emptyFile(change.to);
            return;
        default:  // a move or a replacing rename
            if (inner_.queryFile(change.to).presence != Presence::Present ||
                inner_.queryFile(change.from).presence != Presence::Missing)
                return;
            if (!inner_.moveFile(change.to, change.from)) return;
            renamed(change.to, change.from);
            if (change.before) putBytes(change.to, *change.before);
    }
}

void FaultSystem::makeAgain(const Pending& change) {
    if (change.op == Operation::DeleteFile) {
        if (inner_.deleteFile(change.from)) dropTracking(change.from);
        return;
    }
    if (inner_.queryFile(change.from).presence != Presence::Present) return;
    if (change.op == Operation::CopyFile) {
        (void)inner_.copyFile(change.from, change.to);
    } else if (inner_.moveFile(change.from, change.to)) {
        renamed(change.from, change.to);
    }
}

// What the disk holds for `path` as far as flushes go: a file still written unflushed counts
// with its flushed bytes. Read through the inner System, uncounted.
std::optional<std::string> FaultSystem::durableBytes(const Path& path) {
    for (const Written& w : written_)
        if (w.path == path && w.dirty) return w.flushed;
    const Result<FileHandle> h = inner_.openForReading(path);
    if (!h) return std::nullopt;
    std::string bytes;
    unsigned char buffer[4096];
    for (;;) {
        const Result<std::size_t> got = inner_.readFile(*h, buffer, sizeof buffer);
        if (!got || *got == 0) break;
        bytes.append(reinterpret_cast<const char*>(buffer), *got);
    }
    inner_.closeFile(*h);
    return bytes;
}

void FaultSystem::putBytes(const Path& path, const std::string& bytes) {
    const Result<FileHandle> h = inner_.createTemporary(path);
    if (!h) return;
    if (!bytes.empty()) (void)inner_.writeFile(*h, bytes);
    (void)inner_.flushFile(*h);
    inner_.closeFile(*h);
}

void FaultSystem::addPending(Operation op, const Path& from, const Path& to,
                             std::optional<std::string> before) {
    Pending change{op, from, to, std::move(before)};
    // A deletion has one directory to flush, a copy none: its file is flushed by path.
    change.toFlushed = op == Operation::DeleteFile;
    change.fromFlushed = op == Operation::CopyFile;
    pending_.push_back(std::move(change));
}

// A crash armed by a condition begins at the call after the one that met it.
void FaultSystem::settled() {
    if (condition_ && condition_(lastOutside_)) {
        condition_ = nullptr;
        at_ = FaultPoint{count_ + 1, 0, 0};
    }
}

void FaultSystem::renamed(const Path& from, const Path& to) {
    if (from == to) return;
    dropTracking(to);
    for (Written& w : written_)
        if (w.path == from) w.path = to;
    // An unflushed copy's data travels with its file: a copy renamed into place is still lost.
    for (Pending& p : pending_)
        if (p.op == Operation::CopyFile && p.to == from) p.to = to;
}

void FaultSystem::dropTracking(const Path& path) {
    for (Written& w : written_)
        if (w.path == path || startsWith(w.path, path + NativeChar('/')) ||
            startsWith(w.path, path + NativeChar('\\')))
            w.path.clear();
}

void FaultSystem::emptyFile(const Path& path) {
    if (const Result<FileHandle> h = inner_.createTemporary(path)) inner_.closeFile(*h);
}






Result<std::size_t> FaultSystem::readFile(FileHandle file, unsigned char* buffer,
                                          std::size_t capacity) {
    if (!admit(Operation::ReadFile)) return Failed;
    return inner_.readFile(file, buffer, capacity);
}

Result<FileHandle> FaultSystem::createTemporary(const Path& path) {
    if (!admit(Operation::CreateTemporary, path)) return Failed;
    const std::lock_guard lock(mutex_);
    const Result<FileHandle> result = inner_.createTemporary(path);
    if (!result) return result;
    dropTracking(path);
    written_.push_back(Written{path, {}, {}, true});
    writers_[*result] = written_.size() - 1;
    settled();
    return result;
}

Result<void> FaultSystem::writeFile(FileHandle file, std::string_view bytes) {
    const bool admitted = admit(Operation::WriteFile);
    const std::lock_guard lock(mutex_);
    if (!admitted) {
        // A process killed in the middle of a write leaves what had reached the file.
        if (faultsNow() && mode_ == FaultMode::Crash)
            (void)inner_.writeFile(file, bytes.substr(0, bytes.size() / 2));
        return Failed;
    }
    const Result<void> result = inner_.writeFile(file, bytes);
    if (!result) return result;
    if (const auto it = writers_.find(file); it != writers_.end()) {
        written_[it->second].data.append(bytes);
        written_[it->second].dirty = true;
    }
    settled();
    return result;
}

Result<void> FaultSystem::flushFile(FileHandle file) {
    const bool admitted = admit(Operation::FlushFile);
    const std::lock_guard lock(mutex_);
    if (!admitted) return Failed;
    const Result<void> result = inner_.flushFile(file);
    if (!result) return result;
    if (const auto it = writers_.find(file); it != writers_.end()) {
        written_[it->second].flushed = written_[it->second].data;
        written_[it->second].dirty = false;
    }
    settled();
    return result;
}

void FaultSystem::closeFile(FileHandle file) {
    (void)admit(Operation::CloseFile);
    const std::lock_guard lock(mutex_);
    if (const auto it = std::find(closedAtCrash_.begin(), closedAtCrash_.end(), file);
        it != closedAtCrash_.end()) {
        closedAtCrash_.erase(it);
        return;
    }
    writers_.erase(file);
    inner_.closeFile(file);
}

void FaultSystem::appendToFile(const Path& path, std::string_view bytes) {
    const bool admitted = admit(Operation::AppendToFile, path);
    const std::lock_guard lock(mutex_);
    if (!admitted) return;
    inner_.appendToFile(path, bytes);
    settled();
}

Result<void> FaultSystem::deleteFile(const Path& path) {
    const bool admitted = admit(Operation::DeleteFile, path);
    const std::lock_guard lock(mutex_);
    if (!admitted) return Failed;
    std::optional<std::string> before = durableBytes(path);
    const Result<void> result = inner_.deleteFile(path);
    if (result) {
        dropTracking(path);
        addPending(Operation::DeleteFile, path, {}, std::move(before));
        settled();
    }
    return result;
}

Result<void> FaultSystem::replaceFile(const Path& from, const Path& to) {
    const bool admitted = admit(Operation::ReplaceFile, from, to);
    const std::lock_guard lock(mutex_);
    if (!admitted) return Failed;
    std::optional<std::string> before = durableBytes(to);
    const Result<void> result = inner_.replaceFile(from, to);
    if (!result) return result;
    renamed(from, to);
    addPending(Operation::ReplaceFile, from, to, std::move(before));
    settled();
    return result;
}

Result<void> FaultSystem::createDirectory(const Path& path) {
    const bool admitted = admit(Operation::CreateDirectory, path);
    const std::lock_guard lock(mutex_);
    if (!admitted) return Failed;
    const Result<void> result = inner_.createDirectory(path);
    if (result) settled();
    return result;
}

Result<void> FaultSystem::moveFile(const Path& from, const Path& to) {
    return tracedMove(Operation::MoveFile, from, to,
                      [&] { return inner_.moveFile(from, to); });
}

// Pending until both directories are flushed, and taken back by path, exactly like moveFile.
Result<void> FaultSystem::moveHeldFile(FileHandle file, const Path& from, const Path& to) {
    return tracedMove(Operation::MoveHeldFile, from, to,
                      [&] { return inner_.moveHeldFile(file, from, to); });
}

Result<void> FaultSystem::tracedMove(Operation op, const Path& from, const Path& to,
                                     const std::function<Result<void>()>& move) {
    const bool admitted = admit(op, from, to);
    const std::lock_guard lock(mutex_);
    if (!admitted) return Failed;
    std::optional<std::string> before = durableBytes(to);
    const Result<void> result = move();
    if (!result) return result;
    renamed(from, to);
    addPending(op, from, to, std::move(before));
    settled();
    return result;
}

Result<void> FaultSystem::flushDirectory(const Path& directory) {
    const bool admitted = admit(Operation::FlushDirectory, directory);
    const std::lock_guard lock(mutex_);
    if (!admitted) return Failed;
    const Result<void> result = inner_.flushDirectory(directory);
    if (!result) return result;
    for (Pending& p : pending_) {
        if (p.op == Operation::CopyFile) continue;
        p.fromFlushed = p.fromFlushed || parentPath(p.from) == directory;
        p.toFlushed = p.toFlushed || parentPath(p.to) == directory;
    }
    std::erase_if(pending_, [](const Pending& p) { return p.fromFlushed && p.toFlushed; });
    settled();
    return result;
}

Result<void> FaultSystem::copyFile(const Path& from, const Path& to) {
    const bool admitted = admit(Operation::CopyFile, from, to);
    const std::lock_guard lock(mutex_);
    if (!admitted) {
        // Cut short, by a full disk or by the crash, a copy has already truncated its target.
        if (faultsNow()) emptyFile(to);
        return Failed;
    }
    const Result<void> result = inner_.copyFile(from, to);
    if (result) {
        dropTracking(to);
        addPending(Operation::CopyFile, from, to, std::nullopt);
        settled();
    }
    return result;
}

Result<void> FaultSystem::flushFileAt(const Path& path) {
    const bool admitted = admit(Operation::FlushFileAt, path);
    const std::lock_guard lock(mutex_);
    if (!admitted) return Failed;
    const Result<void> result = inner_.flushFileAt(path);
    if (!result) return result;
    std::erase_if(pending_,
                  [&](const Pending& p) { return p.op == Operation::CopyFile && p.to == path; });
    settled();
    return result;
}

Result<void> FaultSystem::removeTree(const Path& path) {
    const bool admitted = admit(Operation::RemoveTree, path);
    const std::lock_guard lock(mutex_);
    if (!admitted) return Failed;
    const Result<void> result = inner_.removeTree(path);
    if (!result) return result;
    dropTracking(path);
    settled();
    return result;
}














std::unique_ptr<Sha256> FaultSystem::createSha256() {
    if (!admit(Operation::CreateSha256)) return nullptr;
    std::unique_ptr<Sha256> real = inner_.createSha256();
    if (!real) return nullptr;
    return std::make_unique<FaultSha256>(*this, std::move(real));
}

// The operations that answer a failure and change nothing a crash could lose, and those that
// cannot fail, are only counted and gated; the others are written above.
#define SEAM_FAULT_Asks(Return, name, Name, Parameters, Arguments, subject) \
    Return FaultSystem::name Parameters {                                    \
        if (!admit(Operation::Name, subject)) return failure<Return>();      \
        return inner_.name Arguments;                                        \
    }
#define SEAM_FAULT_Never(Return, name, Name, Parameters, Arguments, subject) \
    Return FaultSystem::name Parameters {                                     \
        (void)admit(Operation::Name, subject);                                \
        return inner_.name Arguments;                                         \
    }
#define SEAM_FAULT_Changes(...)
#define SEAM_FAULT_Tracked(...)
#define SEAM_OP(Group, Return, name, Name, Parameters, Arguments, subject, Kind) \
    SEAM_FAULT_##Kind(Return, name, Name, Parameters, Arguments, subject)
#include "platform/operations.def"
#undef SEAM_FAULT_Asks
#undef SEAM_FAULT_Never
#undef SEAM_FAULT_Changes
#undef SEAM_FAULT_Tracked

}  // namespace tolvarine::testing
