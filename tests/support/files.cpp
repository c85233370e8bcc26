#include "support/files.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>

#include "core/installation.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace tolvarine::testing {
namespace {

Path uniqueName() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    // The counter keeps names apart within one process, even for threads asking at the same tick;
    // the random number and the clock keep separate test processes apart.
    const std::string name = "tolvarine-test-" + std::to_string(random()) + "-" +
                             std::to_string(ticks % 1000000007) + "-" + std::to_string(counter++);
    return native(name);
}

}  // namespace

NativeString native(std::string_view text) { return NativeString(text.begin(), text.end()); }

TempDir::TempDir() : TempDir(Path()) {}

TempDir::TempDir(const Path& parent) {
    std::error_code ec;
    fs::path base = parent.empty() ? fs::temp_directory_path(ec) : fs::path(parent);
    // canonical fails for a path that does not exist, and base then stays as given.
    const fs::path resolved = fs::canonical(base, ec);
    if (!ec) base = resolved;
    const fs::path dir = base / uniqueName();
    fs::create_directories(dir, ec);
    path_ = dir.native();
    while (path_.size() > 1 &&
           (path_.back() == NativeChar('/') || path_.back() == NativeChar('\\')))
        path_.pop_back();
}

TempDir::~TempDir() { removeTestTree(path_); }

Path TempDir::operator/(std::string_view relative) const {
    fs::path p(path_);
    // An absolute path would replace path_ here instead of extending it, so relative must not
    // start with '/'.
    p /= fs::path(native(relative));
    return p.make_preferred().native();
}

void writeBytes(const Path& file, std::string_view bytes) {
    std::error_code ec;
    const fs::path p(file);
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void removePlainTree(const Path& path) {
    std::error_code ec;
    fs::remove_all(fs::path(path), ec);
}

std::string readBytes(const Path& file) {
    std::error_code ec;
    // A missing file, a directory and an empty file all give the same empty string.
    if (!fs::is_regular_file(fs::path(file), ec)) return {};
    std::ifstream in(fs::path(file), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> treeWithoutHelperFiles(const Path& root) {
    const std::string result(ResultFileName), lastUpdate(LastUpdateFileName);
    std::map<std::string, std::string> files;
    const fs::path top(root);
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        const std::string name = entry.path().lexically_relative(top).generic_string();
        if (name == TraceFileName || name == LockFileName || name == result ||
            name == result + ".tmp" || name == lastUpdate || name == lastUpdate + ".tmp")
            continue;
        // A link to a directory gets "/" and is not entered, since the iterator does not follow
        // directory links by default.
        files[name] = entry.is_regular_file() ? readBytes(entry.path().native()) : "/";
    }
    return files;
}

bool exists(const Path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(fs::path(path), ec));
}

void makeDirectories(const Path& path) {
    std::error_code ec;
    fs::create_directories(fs::path(path), ec);
}

std::unique_ptr<ChildProcess> startHolder(const Path& file, std::uint64_t ms,
                                          const Path& holder, Sharing sharing) {
    const Path marker = file + native(".held");
    std::error_code ec;
    fs::remove(fs::path(marker), ec);
    std::vector<NativeString> words{file, native(std::to_string(ms)), marker};
    if (sharing == Sharing::Nothing) words.push_back(native("exclusive"));
    auto child = std::make_unique<ChildProcess>(
        holder.empty() ? siblingExecutable("tolvarine-file-holder") : holder, words);
    for (int i = 0; child->pid() != 0 && i < 1000 && !exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!exists(marker)) child.reset();
    return child;
}

void waitForExit(std::uint32_t pid) {
    for (int i = 0; i < 3000; ++i) {
        if (realSystem().waitForProcess(pid, 20) == WaitOutcome::Exited) return;
        std::uint64_t created = 0;
        Path image;
        if (realSystem().queryProcess(pid, created, image) == ProcessQuery::OpenFailed) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void waitUntilLetGo(const Path& file) {
    const Path marker = file + native(".held");
    // 6000 polls of 10 ms are one minute; running out of them returns just as a release does.
    for (int i = 0; i < 6000 && exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int runHelper(const std::vector<NativeString>& arguments) {
    return runProgram(siblingExecutable("tolvarine-helper"), arguments);
}

}  // namespace tolvarine::testing
