#pragma once
// A System that hands every call to another one; tests derive from it and override the one or
// two operations they need to fail or observe.

#include "platform/system.h"

namespace tolvarine::testing {

/// The answer of a double that fails an operation on purpose (5 is EIO and ERROR_ACCESS_DENIED).
inline IoResult failWith(ErrorCode error = 5) { return IoResult::failed(error); }

/// Done when `done`, else failWith(error): for a double that fails by a condition.
inline IoResult doneIf(bool done, ErrorCode error = 5) {
    return done ? IoResult{} : failWith(error);
}

/// Forwards every operation to `inner` (the real System by default).
class ForwardingSystem : public System {
public:
    explicit ForwardingSystem(System& inner = realSystem()) : inner_(inner) {}

    Attributes queryAttributes(const Path& p) override { return inner_.queryAttributes(p); }
    FileInfo queryFile(const Path& p) override { return inner_.queryFile(p); }
    FinalPath finalPath(const Path& p) override { return inner_.finalPath(p); }
    IoResult openForReading(const Path& p, FileHandle& f) override {
        return inner_.openForReading(p, f);
    }
    IoResult openForHolding(const Path& p, FileHandle& f) override {
        return inner_.openForHolding(p, f);
    }
    IoResult readFile(FileHandle f, unsigned char* b, std::size_t c, std::size_t& got) override {
        return inner_.readFile(f, b, c, got);
    }
    IoResult createTemporary(const Path& p, FileHandle& f) override {
        return inner_.createTemporary(p, f);
    }
    IoResult writeFile(FileHandle f, std::string_view bytes) override {
        return inner_.writeFile(f, bytes);
    }
    IoResult flushFile(FileHandle f) override { return inner_.flushFile(f); }
    void closeFile(FileHandle f) override { inner_.closeFile(f); }
    void appendToFile(const Path& p, std::string_view bytes) override {
        inner_.appendToFile(p, bytes);
    }
    IoResult deleteFile(const Path& p) override { return inner_.deleteFile(p); }
    IoResult replaceFile(const Path& from, const Path& to) override {
        return inner_.replaceFile(from, to);
    }
    IoResult createDirectory(const Path& p) override { return inner_.createDirectory(p); }
    IoResult moveFile(const Path& from, const Path& to) override {
        return inner_.moveFile(from, to);
    }
    IoResult moveHeldFile(FileHandle f, const Path& from, const Path& to) override {
        return inner_.moveHeldFile(f, from, to);
    }
    IoResult flushDirectory(const Path& p) override { return inner_.flushDirectory(p); }
    IoResult copyFile(const Path& from, const Path& to) override {
        return inner_.copyFile(from, to);
    }
    IoResult flushFileAt(const Path& p) override { return inner_.flushFileAt(p); }
    IoResult removeTree(const Path& p) override { return inner_.removeTree(p); }
    bool listDirectory(const Path& p, std::vector<Path>& names) override {
        return inner_.listDirectory(p, names);
    }
    bool freeSpace(const Path& p, std::uint64_t& bytes) override {
        return inner_.freeSpace(p, bytes);
    }
    LockResult lockFile(const Path& p, std::uint32_t ms, FileHandle& lock) override {
        return inner_.lockFile(p, ms, lock);
    }
    void unlockFile(FileHandle lock) override { inner_.unlockFile(lock); }
    WaitOutcome waitForProcess(std::uint32_t pid, std::uint32_t ms) override {
        return inner_.waitForProcess(pid, ms);
    }
    ProcessQuery queryProcess(std::uint32_t pid, std::uint64_t& created, Path& image) override {
        return inner_.queryProcess(pid, created, image);
    }
    StartResult startProcess(const Path& exe, const Path& dir) override {
        return inner_.startProcess(exe, dir);
    }
    std::uint32_t currentProcessId() override { return inner_.currentProcessId(); }
    FileHolder findHolder(const std::vector<Path>& paths) override {
        return inner_.findHolder(paths);
    }
    StartResult startDetached(const Path& exe, const std::vector<NativeString>& args,
                              const Path& dir) override {
        return inner_.startDetached(exe, args, dir);
    }
    bool runToExit(const Path& exe, const std::vector<NativeString>& args,
                   std::uint32_t& exitCode) override {
        return inner_.runToExit(exe, args, exitCode);
    }
    bool secureRandom(unsigned char* buffer, std::size_t size) override {
        return inner_.secureRandom(buffer, size);
    }
    std::int64_t currentTime() override { return inner_.currentTime(); }
    std::unique_ptr<Sha256> createSha256() override { return inner_.createSha256(); }
    std::string errorText(ErrorCode code) override { return inner_.errorText(code); }
    SeekPenalty querySeekPenalty(const Path& p) override { return inner_.querySeekPenalty(p); }
    Residency queryResidency(FileHandle f) override { return inner_.queryResidency(f); }
    unsigned usableCores() override { return inner_.usableCores(); }
    bool adviseSequential(FileHandle f) override { return inner_.adviseSequential(f); }
    SignatureCheck verifySignature(std::string_view key, std::string_view signature,
                                   std::string_view message) override {
        return inner_.verifySignature(key, signature, message);
    }
    FileIdentity openIdentity(FileHandle f) override { return inner_.openIdentity(f); }
    FileIdentity entryIdentity(const Path& p) override { return inner_.entryIdentity(p); }

protected:
    System& inner() { return inner_; }

private:
    System& inner_;
};

/// Every replacement of the file at `target` fails at its rename, so the file keeps what it held
/// (a journal write that does not land).
class ReplaceFails : public ForwardingSystem {
public:
    explicit ReplaceFails(Path target) : target_(std::move(target)) {}
    IoResult replaceFile(const Path& from, const Path& to) override {
        return to == target_ ? failWith() : ForwardingSystem::replaceFile(from, to);
    }

private:
    Path target_;
};

}  // namespace tolvarine::testing
