#include "sample_app.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/text.h"
#include "platform/system.h"
#include "support/files.h"

namespace tolvarine::sample {
namespace {

constexpr int Failure = 2;

using Arguments = std::vector<NativeString>;

// The lines of a small text file, LF or CR LF ended.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

// Written under another name and renamed, so that a test polling for it never reads half of it.
void writeResult(const std::string& text) {
    const Path temporary = testing::native("sample-app-result.txt.tmp");
    testing::writeBytes(temporary, text);
    std::error_code ec;
    std::filesystem::rename(temporary, testing::native("sample-app-result.txt"), ec);
}

// Plays a new release's first start as "sample-app-mode.txt" asks: line 1 "confirm" or
// "no-confirm", line 2 the helper's full path (UTF-8), line 3 the sequence to confirm. The helper
// is given this process's own id, as an application gives it.
int bootHandshake(const Path& root, const std::string& modeText) {
    const std::vector<std::string> mode = lines(modeText);
    Path helper;
    if (mode.size() < 2 || !pathFromUtf8(mode[1], helper)) return Failure;
    const bool confirming = mode[0] == "confirm" && mode.size() >= 3;
    if (!confirming && mode[0] != "no-confirm") return Failure;
    const NativeString pid = testing::native(std::to_string(system().currentProcessId()));
    const auto word = [](std::string_view text) { return testing::native(text); };
    std::string result = std::to_string(testing::runProgram(
        helper, {word("prepare-boot"), word("--root"), root, word("--pid"), pid}));
    if (confirming) {
        const int confirmed =
            testing::runProgram(helper, {word("confirm"), word("--root"), root,
                                         word("--sequence"), word(mode[2]), word("--pid"), pid});
        result.append(" ").append(std::to_string(confirmed));
    }
    writeResult(result.append("\n"));
    return 0;
}

// Proves to a test that the helper started us, and where: the test compares the text with the
// root it passed as the working directory.
int announceStart(const Arguments&) {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return Failure;
    testing::writeBytes(testing::native("sample-app-started.txt"),
                        nativeToUtf8(cwd.native()) + "\n");
    const Path modeFile = testing::native("sample-app-mode.txt");
    if (!testing::exists(modeFile)) return 0;
    return bootHandshake(cwd.native(), testing::readBytes(modeFile));
}

int sleepFor(const Arguments& args) {
    std::uint64_t ms = 0;
    if (args.size() != 1 || !parseUnsigned64(nativeToUtf8(args[0]), ms)) return Failure;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
}

// Plays a scanner or sync client that keeps a file open for a moment.
int holdFor(const Arguments& args) {
    std::uint64_t ms = 0;
    if (args.size() != 3 || !parseUnsigned64(nativeToUtf8(args[1]), ms)) return Failure;
    return testing::holdFile(args[0], ms, args[2]) ? 0 : Failure;
}

using Mode = int (*)(const Arguments&);

// Each mode gets the words after its own name.
const std::map<std::string, Mode>& modes() {
    static const std::map<std::string, Mode> table{
        {"sleep", &sleepFor},
        {"hold", &holdFor},
    };
    return table;
}

}  // namespace

int sampleAppMain(const std::vector<NativeString>& words) {
    if (words.size() < 2) return announceStart({});
    const auto mode = modes().find(nativeToUtf8(words[1]));
    if (mode == modes().end()) return Failure;
    return mode->second(Arguments(words.begin() + 2, words.end()));
}

}  // namespace tolvarine::sample
