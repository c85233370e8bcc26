#include "app/version_report.h"

#include <string_view>

#include "client/self_location.h"
#include "core/file_pieces.h"
#include "core/version.h"
#include "platform/system.h"

namespace tolvarine {
namespace {

constexpr std::string_view Prefix = TOLVARINE_HELPER_VERSION_PREFIX;
constexpr std::size_t LongestVersion = 64;

bool versionCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '.' || c == '+' || c == '-';
}

// Finds the mark in a byte stream fed piece by piece, so that the file is read once in fixed
// pieces and a mark split across two of them is still found.
class MarkScanner {
public:
    /// False once the mark is found: nothing after it matters.
    bool feed(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size() && !found_; ++i) step(bytes[i]);
        return !found_;
    }
    const std::optional<std::string>& found() const { return found_; }

private:
    void step(char c) {
        if (matched_ < Prefix.size()) {
            // The prefix starts with a byte that occurs nowhere else in it, so a mismatch only
            // needs to check whether this byte starts a new match.
            matched_ = c == Prefix[matched_] ? matched_ + 1 : (c == Prefix[0] ? 1 : 0);
            return;
        }
        if (c == '\0' && !version_.empty()) found_ = version_;
        else if (versionCharacter(c) && version_.size() < LongestVersion) version_ += c;
        else {
            matched_ = c == Prefix[0] ? 1 : 0;
            version_.clear();
        }
    }

    std::size_t matched_ = 0;
    std::string version_;
    std::optional<std::string> found_;
};

}  // namespace

std::optional<std::string> readHelperVersion(System& system, const Path& helper) {
    MarkScanner scanner;
    if (!readPieces(system, helper, [&](std::string_view piece) { return scanner.feed(piece); }))
        return std::nullopt;
    return scanner.found();
}

Path helperBesideThisProgram(System& system) {
    client::SelfLocation self;
    return client::locateSelf(system, self) ? self.helper : Path();
}

std::string versionReport(System& system, const Path& helper) {
    const std::string out = "tolvarine-status " TOLVARINE_VERSION_TEXT "\n";
    if (helper.empty()) return out + "tolvarine-helper unknown (this program's path is unknown)\n";
    const std::optional<std::string> version = readHelperVersion(system, helper);
    if (!version && system.queryAttributes(helper).presence == Presence::Missing)
        return out + "tolvarine-helper unknown (no helper at " + nativeToUtf8(helper) + ")\n";
    if (!version)
        return out + "tolvarine-helper unknown (no version in " + nativeToUtf8(helper) + ")\n";
    return out + "tolvarine-helper " + *version + "\n";
}

}  // namespace tolvarine
