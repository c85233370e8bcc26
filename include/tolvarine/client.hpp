// The C++ form of the client library (tolvarine/client.h): a Client that closes itself, paths as
// std::filesystem::path, actions as an enum class. Every call answers what the C function
// answers; nothing throws but std::bad_alloc.
#ifndef TOLVARINE_CLIENT_HPP
#define TOLVARINE_CLIENT_HPP

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tolvarine/client.h"

namespace tolvarine {

/// Every code the calls answer: the helper's exit codes and the library's own (negative).
enum class Code : int {
    Ok = TOLVARINE_OK,
    UsageError = TOLVARINE_USAGE_ERROR,
    PathRejected = TOLVARINE_PATH_REJECTED,
    WaitFailed = TOLVARINE_WAIT_FAILED,
    VerifyFailed = TOLVARINE_VERIFY_FAILED,
    IoFailed = TOLVARINE_IO_FAILED,
    ReentrantBootRolledBack = TOLVARINE_REENTRANT_BOOT_ROLLED_BACK,
    ConfirmRejected = TOLVARINE_CONFIRM_REJECTED,
    CorruptJournal = TOLVARINE_CORRUPT_JOURNAL,
    BootAttemptArmed = TOLVARINE_BOOT_ATTEMPT_ARMED,
    Busy = TOLVARINE_BUSY,
    BootAttemptInProgress = TOLVARINE_BOOT_ATTEMPT_IN_PROGRESS,
    ArgumentRefused = TOLVARINE_E_ARGUMENT,
    SystemFailed = TOLVARINE_E_SYSTEM,
    HelperFailed = TOLVARINE_E_HELPER,
    StateRefused = TOLVARINE_E_STATE,
};

/// An answer compared with a Code: `client.confirm(42) == tolvarine::Code::Ok`.
constexpr bool operator==(int answer, Code code) { return answer == static_cast<int>(code); }

/// What the application does after Client::onStartup.
enum class StartAction {
    Normal = TOLVARINE_START_NORMAL,
    ConfirmWhenHealthy = TOLVARINE_START_CONFIRM_WHEN_HEALTHY,
    Restart = TOLVARINE_START_RESTART,
    Failed = TOLVARINE_START_FAILED,
    HandOver = TOLVARINE_START_HAND_OVER,
    DoNotLoad = TOLVARINE_START_DO_NOT_LOAD,
};

/// One content file of the release, as tolvarine_item.
struct ReleaseItem {
    std::string name;
    std::string stagedPath;
    std::string sha256;
    std::uint64_t size = 0;
};

/// The answer of onStartup: the action, the last helper answer, and the last update when it
/// failed and is not acknowledged yet (`failedUpdate.failed` 1), as tolvarine_failed_update.
struct Startup {
    StartAction action = StartAction::Failed;
    int code = TOLVARINE_E_ARGUMENT;
    tolvarine_update failedUpdate{};
    /// The last update's ending, whatever it was, until acknowledged, as tolvarine_last_update:
    /// `lastUpdate.record.has_result` 0 when there is nothing to tell.
    tolvarine_update lastUpdate{};
};

/// The name of a code, as tolvarine_code_name.
inline std::string codeName(int code) { return tolvarine_code_name(code); }
inline std::string codeName(Code code) { return tolvarine_code_name(static_cast<int>(code)); }

/// Why the last call was refused, as tolvarine_refusal; all empty after one that was not.
struct Refusal {
    std::string subject;
    std::string reason;
    std::string message;
};

/// Which record Client::readDetail tells about.
enum class DetailOf {
    Result = TOLVARINE_DETAIL_RESULT,
    FailedUpdate = TOLVARINE_DETAIL_FAILED_UPDATE,
};

/// What a record says beyond tolvarine_result, as tolvarine_read_detail gives it.
struct ResultDetail {
    /// The file or directory the step failed on, with the system's own separator; "" for none.
    std::string path;
    /// True when `path` was cut to the C field.
    bool pathCut = false;
    /// The signed manifest's member the step is about ("files.things.pak.sha256"); "" for none.
    std::string member;
};

/// The library's version, as tolvarine_version.
inline std::string version() { return tolvarine_version(); }

/// A path as the UTF-8 text the C interface takes.
inline std::string utf8Path(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

/// One installation served by one helper; closed when it goes out of scope.
class Client {
public:
    /// Opens the client; `code()` then says whether it worked (TOLVARINE_OK).
    Client(const std::filesystem::path& helper, const std::filesystem::path& root)
        : code_(tolvarine_client_open(utf8Path(helper).c_str(), utf8Path(root).c_str(), &c_)) {}
    ~Client() { tolvarine_client_close(c_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Client(Client&& other) noexcept : c_(other.c_), code_(other.code_) { other.c_ = nullptr; }
    Client& operator=(Client&& other) noexcept {
        std::swap(c_, other.c_);
        std::swap(code_, other.code_);
        return *this;
    }

    /// The answer of the open; the other calls answer TOLVARINE_E_ARGUMENT when it failed.
    int code() const { return code_; }
    explicit operator bool() const { return c_ != nullptr; }

    /// Writes the plan; on TOLVARINE_OK `transactionId` holds the fresh id.
    int writePlan(const std::filesystem::path& plan, std::uint64_t previous, std::uint64_t next,
                  const std::array<ReleaseItem, TOLVARINE_ITEM_COUNT>& items,
                  std::string& transactionId) {
        tolvarine_item raw[TOLVARINE_ITEM_COUNT];
        for (std::size_t i = 0; i < items.size(); ++i)
            raw[i] = {items[i].name.c_str(), items[i].stagedPath.c_str(), items[i].sha256.c_str(),
                      items[i].size};
        char id[33] = {};
        const int code = tolvarine_write_plan(c_, utf8Path(plan).c_str(), previous, next, raw, id);
        if (code == TOLVARINE_OK) transactionId = id;
        return code;
    }
    /// Writes the plan of the signed release staged in `staging` (relative to the root, '/'
    /// separated) from its manifest; on TOLVARINE_OK `transactionId` holds the fresh id.
    int writePlanFromManifest(const std::filesystem::path& plan, const std::string& staging,
                              std::string& transactionId) {
        char id[33] = {};
        const int code = tolvarine_write_plan_from_manifest(c_, utf8Path(plan).c_str(),
                                                            staging.c_str(), id);
        if (code == TOLVARINE_OK) transactionId = id;
        return code;
    }
    /// The checks apply makes; lastRefusal() names the content file at fault.
    int verifyPlan(const std::filesystem::path& plan) {
        return tolvarine_verify_plan(c_, utf8Path(plan).c_str());
    }
    /// Starts apply detached; the application exits once this answers TOLVARINE_OK.
    int startApply(const std::filesystem::path& plan, std::uint32_t timeoutMs,
                   const std::optional<std::filesystem::path>& restart = std::nullopt) {
        const std::string restartText = restart ? utf8Path(*restart) : std::string();
        return tolvarine_start_apply(c_, utf8Path(plan).c_str(), timeoutMs,
                                     restart ? restartText.c_str() : nullptr);
    }
    Startup onStartup() {
        Startup startup;
        startup.action = static_cast<StartAction>(tolvarine_on_startup(c_, &startup.code));
        tolvarine_failed_update(c_, &startup.failedUpdate);
        tolvarine_last_update(c_, &startup.lastUpdate);
        return startup;
    }
    /// Marks the ending a start reported (failedUpdate or lastUpdate) seen, as
    /// tolvarine_acknowledge_update.
    int acknowledgeUpdate(const tolvarine_update& update) {
        return tolvarine_acknowledge_update(c_, &update);
    }
    int confirm(std::uint64_t sequence) { return tolvarine_confirm(c_, sequence); }
    int recover() { return tolvarine_recover(c_); }
    int readState(tolvarine_state& state) { return tolvarine_read_state(c_, &state); }

    /// Why the last call was refused (which argument or content file, and why).
    Refusal lastRefusal() const {
        tolvarine_refusal raw{};
        tolvarine_last_refusal(c_, &raw);
        return {raw.subject, raw.reason, raw.message};
    }
    /// The result record; `transactionId` empty asks about no transaction.
    int readResult(tolvarine_result& result, const std::string& transactionId = {}) {
        return tolvarine_read_result(c_, transactionId.empty() ? nullptr : transactionId.c_str(),
                                     &result);
    }
    /// The path and manifest member of the record the last readResult read, or of the failed
    /// update the last onStartup found; `detail` is set on TOLVARINE_OK only.
    int readDetail(DetailOf of, ResultDetail& detail) {
        tolvarine_result_detail raw{};
        raw.size = sizeof raw;
        const int code = tolvarine_read_detail(c_, static_cast<int>(of), &raw);
        if (code == TOLVARINE_OK)
            detail = {raw.path, raw.path_length >= sizeof raw.path, raw.member};
        return code;
    }
    /// Sets a journal the helper refuses aside; on TOLVARINE_OK `movedTo` holds its new name.
    int setJournalAside(std::string& movedTo) {
        char name[64] = {};
        const int code = tolvarine_set_journal_aside(c_, name);
        if (code == TOLVARINE_OK) movedTo = name;
        return code;
    }

private:
    tolvarine_client* c_ = nullptr;
    int code_;
};

// ---- Finding the installation from the application's own executable ----

/// This process's executable, the directory that holds it, and the helper in that directory, as
/// tolvarine_locate_self gives them.
struct SelfLocation {
    std::filesystem::path executable;
    std::filesystem::path directory;
    std::filesystem::path helper;
};

/// Where this process's executable lies; std::nullopt when the system cannot tell.
inline std::optional<SelfLocation> locateSelf() {
    // A Windows path of 32767 UTF-16 units takes at most three bytes per unit in UTF-8.
    constexpr std::size_t size = 3 * 32768;
    std::string executable(size, '\0'), directory(size, '\0'), helper(size, '\0');
    if (tolvarine_locate_self(executable.data(), directory.data(), helper.data(), size) !=
        TOLVARINE_OK)
        return std::nullopt;
    const auto path = [](const std::string& text) {
        const std::string bytes = text.c_str();
        return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
    };
    return SelfLocation{path(executable), path(directory), path(helper)};
}

}  // namespace tolvarine

#endif
