// An application's update and start-up code in C++, with the client library.
//
//   app HELPER ROOT start SEQUENCE   at every start: finish or undo a pending update
//   app HELPER ROOT update           once release 42 is downloaded under ROOT/staging/42
#include <array>
#include <filesystem>
#include <iostream>
#include <string>

#include <tolvarine/client.hpp>

namespace fs = std::filesystem;

// The library takes UTF-8 on every system; so does this program's command line.
fs::path fromUtf8(const char* text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text)));
}

// Digests and sizes from the signed release manifest, never computed from the staged files.
const std::array<tolvarine::ReleaseItem, TOLVARINE_ITEM_COUNT> release42{{
    {"core.pak", "staging/42/core.pak",
     "9f2c4e6a8b0d1f3e5a7c9b1d3f5e7a9c0b2d4f6e8a1c3e5b7d9f0a2c4e6b8d01", 183500800},
    {"things.pak", "staging/42/things.pak",
     "1a3c5e7f9b2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a1c3e5f7b9d2a4c6e8f0b1d3e", 52428800},
    {"media.pak", "staging/42/media.pak",
     "7e1d2c3b4a5968778695a4b3c2d1e0f0e1d2c3b4a59687a6b5c4d3e2f1001122", 734003200},
    {"release.manifest.json", "staging/42/release.manifest.json",
     "d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5", 2048},
    {"release.manifest.sig", "staging/42/release.manifest.sig",
     "5b8e1f4a7d0c3e6b9f2a5d8c1e4b7f0a3d6c9e2b5f8a1d4c7e0b3f6a9d2c5e8b", 512},
}};

// Plans, checks and hands over; the caller exits at once on success.
int installUpdate(tolvarine::Client& client, const fs::path& root) {
    const fs::path plan = root / "update.plan";
    std::string id;
    int code = client.writePlan(plan, 41, 42, release42, id);
    if (code == TOLVARINE_OK) code = client.verifyPlan(plan);
    if (code == TOLVARINE_OK) code = client.startApply(plan, 30000, root / "app");
    if (code != TOLVARINE_OK) {
        std::cerr << "update not started: " << tolvarine::codeName(code) << "\n";
        return 1;
    }
    std::cout << "transaction " << id << " started; exiting\n";
    return 0;
}

int startUp(tolvarine::Client& client, std::uint64_t mySequence) {
    const tolvarine::Startup startup = client.onStartup();
    switch (startup.action) {
        case tolvarine::StartAction::Normal:
            return 0;
        case tolvarine::StartAction::ConfirmWhenHealthy:
            // ... open the main window, run the self-test: within 120 seconds ...
            return client.confirm(mySequence) == 0 ? 0 : 1;
        case tolvarine::StartAction::Restart:
            std::cout << "the previous release is back; start again\n";
            return 0;
        case tolvarine::StartAction::Failed:
            break;
    }
    std::cerr << "start-up: " << tolvarine::codeName(startup.code) << "\n";
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    tolvarine::Client client(fromUtf8(argv[1]), fromUtf8(argv[2]));
    if (!client) {
        std::cerr << "cannot open: " << tolvarine::codeName(client.code()) << "\n";
        return 2;
    }
    const std::string command = argv[3];
    if (command == "update") return installUpdate(client, fromUtf8(argv[2]));
    if (command == "start" && argc == 5) return startUp(client, std::stoull(argv[4]));
    return 2;
}
