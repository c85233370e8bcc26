// An application's update and start-up code in C++, with the client library. The application is
// installed directly in its root, beside the helper, and finds both from its own path.
//
//   app                  at every start (the helper restarts it so): finish or undo an update
//   app update RELEASE   once a release is downloaded and staged under the root. RELEASE is its
//                        trusted description: "PREVIOUS NEXT", then one line per content file in
//                        the plan order, "NAME STAGED_PATH SHA256 SIZE"
#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <tolvarine/client.hpp>

namespace fs = std::filesystem;

// A downloaded release. Its digests and sizes come from its signed description, never from the
// staged files themselves.
struct Release {
    std::uint64_t previous = 0, next = 0;
    std::array<tolvarine::ReleaseItem, TOLVARINE_ITEM_COUNT> items;
};

bool readRelease(const fs::path& file, Release& release) {
    std::ifstream in(file);
    in >> release.previous >> release.next;
    for (tolvarine::ReleaseItem& item : release.items)
        in >> item.name >> item.stagedPath >> item.sha256 >> item.size;
    return static_cast<bool>(in);
}

// Plans, checks and hands over, naming this executable as the one to restart; the caller exits
// at once on success.
int installUpdate(tolvarine::Client& client, const tolvarine::SelfLocation& self,
                  const fs::path& releaseFile) {
    Release release;
    if (!readRelease(releaseFile, release)) {
        std::cerr << "cannot read " << releaseFile << "\n";
        return 1;
    }
    const fs::path plan = self.directory / "update.plan";
    std::string id;
    int code = client.writePlan(plan, release.previous, release.next, release.items, id);
    if (code == TOLVARINE_OK) code = client.verifyPlan(plan);
    if (code == TOLVARINE_OK) code = client.startApply(plan, 30000, self.executable);
    if (code != TOLVARINE_OK) {
        std::cerr << "update not started: " << tolvarine::codeName(code) << "\n";
        return 1;
    }
    std::cout << "transaction " << id << " started; exiting\n";
    return 0;
}

// Stands for the application's own check of a new release: load the content, open the main
// window, run the self-test. Here a release whose manifest begins with "broken" fails it.
bool releaseWorks(const fs::path& root) {
    std::ifstream manifest(root / "release.manifest.json", std::ios::binary);
    std::string head;
    return manifest.is_open() && !(std::getline(manifest, head) && head.starts_with("broken"));
}

// A failed update is told at each start until the user has seen it; the old release is whole.
void reportFailedUpdate(tolvarine::Client& client, const tolvarine_update& update) {
    if (!update.failed) return;
    const tolvarine_result& r = update.record;
    std::cout << "the update did not install: " << r.code_name << " at step " << r.step
              << (r.item[0] != '\0' ? ", item " : "") << r.item << "\n";
    if (client.acknowledgeUpdate(update) != TOLVARINE_OK)
        std::cerr << "not acknowledged; the next start tells it again\n";
}

// A new release on trial confirms, within 120 seconds, once it works; the sequence it confirms
// is the one the journal says is being installed.
int startUp(tolvarine::Client& client, const fs::path& root) {
    const tolvarine::Startup startup = client.onStartup();
    tolvarine_state state{};
    switch (startup.action) {
        case tolvarine::StartAction::Normal:
            reportFailedUpdate(client, startup.failedUpdate);
            return 0;
        case tolvarine::StartAction::ConfirmWhenHealthy:
            if (!releaseWorks(root)) {
                std::cerr << "the new release does not work; the next start undoes it\n";
                return 1;
            }
            if (client.readState(state) != TOLVARINE_OK) return 1;
            return client.confirm(state.next_sequence) == 0 ? 0 : 1;
        case tolvarine::StartAction::Restart:
            std::cout << "the previous release is back; start again\n";
            return 0;
        case tolvarine::StartAction::HandOver:
            // A real application passes its command line to the running copy here.
            std::cout << "another copy is starting the new release; handing over to it\n";
            return 0;
        case tolvarine::StartAction::DoNotLoad:
            std::cerr << "the installation is a mix of two releases; a later start repairs it\n";
            return 1;
        case tolvarine::StartAction::Failed:
            break;
    }
    std::cerr << "start-up: " << tolvarine::codeName(startup.code) << "\n";
    return 1;
}

int main(int argc, char** argv) {
    const std::optional<tolvarine::SelfLocation> self = tolvarine::locateSelf();
    if (!self) return 2;
    tolvarine::Client client(self->helper, self->directory);
    if (!client) {
        std::cerr << "no helper beside this program: " << tolvarine::codeName(client.code())
                  << "\n";
        return 2;
    }
    if (argc == 1) return startUp(client, self->directory);
    if (argc == 3 && std::string(argv[1]) == "update") return installUpdate(client, *self, argv[2]);
    std::cerr << "usage: app | app update RELEASE\n";
    return 2;
}
