#include "support/fault_system.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/path_text.h"

namespace tolvarine::testing {
namespace {

constexpr ErrorCode FailureCode = 5;

constexpr std::array<std::string_view, 34> OperationNames{
    "queryAttributes", "queryFile",      "finalPath",       "openForReading", "readFile",
    "createTemporary", "writeFile",      "flushFile",       "closeFile",      "appendToFile",
    "deleteFile",      "replaceFile",    "createDirectory", "moveFile",       "flushDirectory",
    "copyFile",        "removeTree",     "freeSpace",       "lockFile",       "unlockFile",
    "waitForProcess",  "queryProcess",   "startProcess",
    "currentProcessId", "currentTime",   "createSha256",    "sha256Update",   "sha256Finish",
    "errorText",       "findHolder",     "startDetached",   "runToExit",      "secureRandom",
    "listDirectory"};
// Every operation has its name, in the order of the enumeration.
static_assert(OperationNames.size() == static_cast<std::size_t>(Operation::ListDirectory) + 1);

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

std::string describe(const Call& call) {
    std::string text = std::to_string(call.number) + " " + std::string(operationName(call.op));
    if (!call.path.empty()) text.append(" ").append(nativeToUtf8(call.path));
    if (!call.to.empty()) text.append(" -> ").append(nativeToUtf8(call.to));
    return text;
}

FaultSystem::FaultSystem(System& inner) : inner_(inner) {}

FaultSystem::~FaultSystem() = default;

void FaultSystem::arm(FaultMode mode, std::uint64_t n, bool persistent) {
    mode_ = mode;
    at_ = n;
    persistent_ = persistent;
}

void FaultSystem::crashAfter(FaultMode mode, std::function<bool(const Call&)> condition) {
    mode_ = mode;
    at_ = 0;
    persistent_ = false;
    condition_ = std::move(condition);
}

std::uint64_t FaultSystem::firstCall(Operation op) const {
    const auto it =
        std::find_if(log_.begin(), log_.end(), [op](const Call& c) { return c.op == op; });
    return it == log_.end() ? 0 : it->number;
}

bool FaultSystem::admit(Operation op, const Path& path, const Path& to) {
    ++count_;
    log_.push_back(Call{count_, op, path, to});
    if (crashed_) return false;
    if (at_ != 0 && count_ == at_) {
        reached_ = true;
        faulted_ = log_.back();
        if (mode_ != FaultMode::Fail) crash();
        return false;
    }
    return !(at_ != 0 && count_ > at_ && mode_ == FaultMode::Fail && persistent_);
}

bool FaultSystem::faultsNow() const { return reached_ && faulted_.number == count_; }

// The moment of a power loss: what was written but never flushed is gone. The real handles of
// such files are closed first, since on Windows an open handle without sharing would keep the
// rollback from opening the file.
void FaultSystem::crash() {
    crashed_ = true;
    if (mode_ != FaultMode::PowerLoss) return;
    undoUnflushedMoves();
    for (std::size_t i = 0; i < written_.size(); ++i) {
        Written& w = written_[i];
        if (!w.dirty || w.path.empty()) continue;
        for (auto it = writers_.begin(); it != writers_.end();) {
            if (it->second != i) {
                ++it;
                continue;
            }
            inner_.closeFile(it->first);
            closedAtCrash_.push_back(it->first);
            it = writers_.erase(it);
        }
        FileHandle h{};
        if (!inner_.createTemporary(w.path, h)) continue;
        if (!w.flushed.empty()) (void)inner_.writeFile(h, w.flushed);
        (void)inner_.flushFile(h);
        inner_.closeFile(h);
        w.dirty = false;
    }
}

// The disk never learnt of a move whose directories were not both flushed: the file is found
// where it was before.
void FaultSystem::undoUnflushedMoves() {
    for (auto it = moves_.rbegin(); it != moves_.rend(); ++it) {
        if (it->fromFlushed && it->toFlushed) continue;
        if (inner_.queryFile(it->to).presence != Presence::Present ||
            inner_.queryFile(it->from).presence != Presence::Missing)
            continue;
        if (inner_.moveFile(it->to, it->from)) renamed(it->to, it->from);
    }
    moves_.clear();
}

// A crash armed by a condition begins at the call after the one that met it.
void FaultSystem::settled() {
    if (condition_ && condition_(log_.back())) {
        condition_ = nullptr;
        at_ = count_ + 1;
    }
}

void FaultSystem::renamed(const Path& from, const Path& to) {
    if (from == to) return;
    dropTracking(to);
    for (Written& w : written_)
        if (w.path == from) w.path = to;
}

void FaultSystem::dropTracking(const Path& path) {
    for (Written& w : written_)
        if (w.path == path || startsWith(w.path, path + NativeChar('/')) ||
            startsWith(w.path, path + NativeChar('\\')))
            w.path.clear();
}

void FaultSystem::emptyFile(const Path& path) {
    FileHandle h{};
    if (inner_.createTemporary(path, h)) inner_.closeFile(h);
}

Attributes FaultSystem::queryAttributes(const Path& path) {
    if (!admit(Operation::QueryAttributes, path)) return Attributes{};
    return inner_.queryAttributes(path);
}

FileInfo FaultSystem::queryFile(const Path& path) {
    if (!admit(Operation::QueryFile, path)) return FileInfo{};
    return inner_.queryFile(path);
}

FinalPath FaultSystem::finalPath(const Path& path) {
    if (!admit(Operation::FinalPath, path)) return FinalPath{};
    return inner_.finalPath(path);
}

bool FaultSystem::openForReading(const Path& path, FileHandle& file) {
    return admit(Operation::OpenForReading, path) && inner_.openForReading(path, file);
}

bool FaultSystem::readFile(FileHandle file, unsigned char* buffer, std::size_t capacity,
                           std::size_t& got) {
    if (!admit(Operation::ReadFile)) {
        got = 0;
        return false;
    }
    return inner_.readFile(file, buffer, capacity, got);
}

bool FaultSystem::createTemporary(const Path& path, FileHandle& file) {
    if (!admit(Operation::CreateTemporary, path) || !inner_.createTemporary(path, file))
        return false;
    dropTracking(path);
    written_.push_back(Written{path, {}, {}, true});
    writers_[file] = written_.size() - 1;
    settled();
    return true;
}

bool FaultSystem::writeFile(FileHandle file, std::string_view bytes) {
    if (!admit(Operation::WriteFile)) {
        // A process killed in the middle of a write leaves what had reached the file.
        if (faultsNow() && mode_ == FaultMode::Crash)
            (void)inner_.writeFile(file, bytes.substr(0, bytes.size() / 2));
        return false;
    }
    if (!inner_.writeFile(file, bytes)) return false;
    if (const auto it = writers_.find(file); it != writers_.end()) {
        written_[it->second].data.append(bytes);
        written_[it->second].dirty = true;
    }
    settled();
    return true;
}

bool FaultSystem::flushFile(FileHandle file) {
    if (!admit(Operation::FlushFile) || !inner_.flushFile(file)) return false;
    if (const auto it = writers_.find(file); it != writers_.end()) {
        written_[it->second].flushed = written_[it->second].data;
        written_[it->second].dirty = false;
    }
    settled();
    return true;
}

void FaultSystem::closeFile(FileHandle file) {
    (void)admit(Operation::CloseFile);
    if (const auto it = std::find(closedAtCrash_.begin(), closedAtCrash_.end(), file);
        it != closedAtCrash_.end()) {
        closedAtCrash_.erase(it);
        return;
    }
    writers_.erase(file);
    inner_.closeFile(file);
}

void FaultSystem::appendToFile(const Path& path, std::string_view bytes) {
    if (!admit(Operation::AppendToFile, path)) return;
    inner_.appendToFile(path, bytes);
    settled();
}

ErrorCode FaultSystem::deleteFile(const Path& path) {
    if (!admit(Operation::DeleteFile, path)) return FailureCode;
    const ErrorCode code = inner_.deleteFile(path);
    if (code == 0) {
        dropTracking(path);
        settled();
    }
    return code;
}

bool FaultSystem::replaceFile(const Path& from, const Path& to) {
    if (!admit(Operation::ReplaceFile, from, to) || !inner_.replaceFile(from, to)) return false;
    renamed(from, to);
    settled();
    return true;
}

bool FaultSystem::createDirectory(const Path& path) {
    if (!admit(Operation::CreateDirectory, path) || !inner_.createDirectory(path)) return false;
    settled();
    return true;
}

bool FaultSystem::moveFile(const Path& from, const Path& to) {
    if (!admit(Operation::MoveFile, from, to) || !inner_.moveFile(from, to)) return false;
    renamed(from, to);
    moves_.push_back(Move{from, to});
    settled();
    return true;
}

bool FaultSystem::flushDirectory(const Path& directory) {
    if (!admit(Operation::FlushDirectory, directory) || !inner_.flushDirectory(directory))
        return false;
    for (Move& m : moves_) {
        m.fromFlushed = m.fromFlushed || parentPath(m.from) == directory;
        m.toFlushed = m.toFlushed || parentPath(m.to) == directory;
    }
    std::erase_if(moves_, [](const Move& m) { return m.fromFlushed && m.toFlushed; });
    settled();
    return true;
}

ErrorCode FaultSystem::copyFile(const Path& from, const Path& to) {
    if (!admit(Operation::CopyFile, from, to)) {
        // Cut short, by a full disk or by the crash, a copy has already truncated its target.
        if (faultsNow()) emptyFile(to);
        return FailureCode;
    }
    const ErrorCode code = inner_.copyFile(from, to);
    if (code == 0) {
        dropTracking(to);
        settled();
    }
    return code;
}

bool FaultSystem::removeTree(const Path& path) {
    if (!admit(Operation::RemoveTree, path) || !inner_.removeTree(path)) return false;
    dropTracking(path);
    settled();
    return true;
}

bool FaultSystem::listDirectory(const Path& directory, std::vector<Path>& names) {
    return admit(Operation::ListDirectory, directory) && inner_.listDirectory(directory, names);
}

bool FaultSystem::freeSpace(const Path& path, std::uint64_t& bytes) {
    return admit(Operation::FreeSpace, path) && inner_.freeSpace(path, bytes);
}

LockOutcome FaultSystem::lockFile(const Path& path, std::uint32_t timeoutMs, FileHandle& lock) {
    if (!admit(Operation::LockFile, path)) return LockOutcome::Failed;
    return inner_.lockFile(path, timeoutMs, lock);
}

// Like closeFile: a lock taken must still be let go, so that the next run can take it.
void FaultSystem::unlockFile(FileHandle lock) {
    (void)admit(Operation::UnlockFile);
    inner_.unlockFile(lock);
}

WaitOutcome FaultSystem::waitForProcess(std::uint32_t pid, std::uint32_t timeoutMs) {
    if (!admit(Operation::WaitForProcess)) return WaitOutcome::Failed;
    return inner_.waitForProcess(pid, timeoutMs);
}

ProcessQuery FaultSystem::queryProcess(std::uint32_t pid, std::uint64_t& created, Path& image) {
    if (!admit(Operation::QueryProcess)) return ProcessQuery::OpenFailed;
    return inner_.queryProcess(pid, created, image);
}

StartResult FaultSystem::startProcess(const Path& executable, const Path& workingDirectory) {
    if (!admit(Operation::StartProcess, executable)) return StartResult{false, 0, FailureCode};
    return inner_.startProcess(executable, workingDirectory);
}

std::uint32_t FaultSystem::currentProcessId() {
    (void)admit(Operation::CurrentProcessId);
    return inner_.currentProcessId();
}

FileHolder FaultSystem::findHolder(const std::vector<Path>& paths) {
    if (!admit(Operation::FindHolder, paths.empty() ? Path{} : paths.front())) return {};
    return inner_.findHolder(paths);
}

StartResult FaultSystem::startDetached(const Path& executable,
                                       const std::vector<NativeString>& arguments,
                                       const Path& workingDirectory) {
    if (!admit(Operation::StartDetached, executable)) return StartResult{false, 0, FailureCode};
    return inner_.startDetached(executable, arguments, workingDirectory);
}

bool FaultSystem::runToExit(const Path& executable, const std::vector<NativeString>& arguments,
                            std::uint32_t& exitCode) {
    if (!admit(Operation::RunToExit, executable)) return false;
    return inner_.runToExit(executable, arguments, exitCode);
}

bool FaultSystem::secureRandom(unsigned char* buffer, std::size_t size) {
    if (!admit(Operation::SecureRandom)) return false;
    return inner_.secureRandom(buffer, size);
}

std::int64_t FaultSystem::currentTime() {
    (void)admit(Operation::CurrentTime);
    return inner_.currentTime();
}

std::unique_ptr<Sha256> FaultSystem::createSha256() {
    if (!admit(Operation::CreateSha256)) return nullptr;
    std::unique_ptr<Sha256> real = inner_.createSha256();
    if (!real) return nullptr;
    return std::make_unique<FaultSha256>(*this, std::move(real));
}

std::string FaultSystem::errorText(ErrorCode code) {
    if (!admit(Operation::ErrorText)) return "unknown error";
    return inner_.errorText(code);
}

}  // namespace tolvarine::testing
