#include "example_app.h"

#include <tolvarine/client.hpp>

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace example {
namespace {

namespace fs = std::filesystem;

constexpr int Failure = 2;

using Arguments = std::vector<fs::path>;

std::vector<std::string> lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// Written under another name and renamed, so that a test polling for it never reads half of it.
void writeResult(const fs::path& file, const std::string& text) {
    const fs::path temporary = file.string() + ".tmp";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
    std::error_code ec;
    fs::rename(temporary, file, ec);
}

// Stands for the application's own check of a new release: a release whose manifest begins with
// "broken", or whose signed manifest holds the application's own member "health": "broken",
// fails it.
bool releaseWorks(const fs::path& root) {
    std::ifstream manifest(root / "release.manifest.json", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(manifest), {}};
    return manifest.is_open() && !text.starts_with("broken") &&
           text.find("\"health\": \"broken\"") == std::string::npos;
}

// A new release's first start, as an application's start-up code does it: the sequence it
// confirms is the one the journal names.
int startUp(const fs::path& root, const fs::path& helper) {
    tolvarine::Client client(helper, root);
    const tolvarine::Startup startup = client.onStartup();
    std::string result = std::to_string(startup.code);
    if (startup.action == tolvarine::StartAction::ConfirmWhenHealthy && releaseWorks(root)) {
        tolvarine_state state{};
        const int read = client.readState(state);
        const int confirmed = read == TOLVARINE_OK ? client.confirm(state.next_sequence) : read;
        result.append(" ").append(std::to_string(confirmed));
    }
    writeResult(root / "example-app-result.txt", result + "\n");
    return 0;
}

// The installation this executable belongs to: the nearest directory, its own or above, that
// holds the helper beside an installed release.
std::optional<fs::path> installationRoot(const tolvarine::SelfLocation& self) {
    std::error_code ec;
    for (fs::path dir = self.directory;; dir = dir.parent_path()) {
        if (fs::exists(dir / self.helper.filename(), ec) && fs::exists(dir / "core.pak", ec))
            return dir;
        if (dir == dir.parent_path()) return std::nullopt;
    }
}

// Proves to a test that the helper started us, and where: the test compares the text with the
// root it passed as the working directory. Then starts up as an installed application does.
int announceStart(const Arguments&) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return Failure;
    std::ofstream(cwd / "example-app-started.txt", std::ios::binary)
        << tolvarine::utf8Path(cwd) << "\n";
    const std::optional<tolvarine::SelfLocation> self = tolvarine::locateSelf();
    const std::optional<fs::path> root = self ? installationRoot(*self) : std::nullopt;
    if (!root) return 0;
    return startUp(*root, *root / self->helper.filename());
}

// The release description: "previous=N", "next=N", then the five items in the plan order.
bool readRelease(const fs::path& file, std::uint64_t& previous, std::uint64_t& next,
                 std::array<tolvarine::ReleaseItem, TOLVARINE_ITEM_COUNT>& items) {
    const std::vector<std::string> text = lines(file);
    if (text.size() != 2 + items.size() || text[0].rfind("previous=", 0) != 0 ||
        text[1].rfind("next=", 0) != 0)
        return false;
    previous = std::stoull(text[0].substr(9));
    next = std::stoull(text[1].substr(5));
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::istringstream fields(text[2 + i]);
        std::string size;
        std::getline(fields, items[i].name, '|');
        std::getline(fields, items[i].stagedPath, '|');
        std::getline(fields, items[i].sha256, '|');
        std::getline(fields, size);
        items[i].size = std::stoull(size);
    }
    return true;
}

// The update step of an application: plan, check, hand over to the helper, exit.
int update(const Arguments& args) {
    if (args.size() != 4) return Failure;
    std::uint64_t previous = 0, next = 0;
    std::array<tolvarine::ReleaseItem, TOLVARINE_ITEM_COUNT> items;
    if (!readRelease(args[2], previous, next, items)) return Failure;
    tolvarine::Client client(args[0], args[1]);
    const fs::path plan = args[1] / "update.plan";
    std::string id;
    const int written = client.writePlan(plan, previous, next, items, id);
    const int verified = written == TOLVARINE_OK ? client.verifyPlan(plan) : written;
    const int started =
        verified == TOLVARINE_OK ? client.startApply(plan, 30000, args[3]) : verified;
    writeResult(args[1] / "example-app-update.txt", std::to_string(written) + " " +
                                                        std::to_string(verified) + " " +
                                                        std::to_string(started) + " " + id + "\n");
    return started == TOLVARINE_OK ? 0 : Failure;
}

int sleepFor(const Arguments& args) {
    if (args.size() != 1) return Failure;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoull(args[0].string())));
    return 0;
}

using Mode = int (*)(const Arguments&);

const std::map<std::string, Mode>& modes() {
    static const std::map<std::string, Mode> table{{"sleep", &sleepFor}, {"update", &update}};
    return table;
}

}  // namespace

int exampleMain(const std::vector<fs::path>& words) {
    if (words.size() < 2) return announceStart({});
    const auto mode = modes().find(words[1].string());
    if (mode == modes().end()) return Failure;
    return mode->second(Arguments(words.begin() + 2, words.end()));
}

}  // namespace example
