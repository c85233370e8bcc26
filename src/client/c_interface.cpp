// The C interface: null checks and the C types at the edge, everything else in Session. No
// exception leaves a function: an allocation failure is a system failure.
#include "tolvarine/client.h"

#include <cstring>
#include <exception>
#include <new>

#include "base/exit_code.h"
#include "client/codes.h"
#include "client/journal_state.h"
#include "client/session.h"
#include "platform/native.h"
#include "record/plan.h"

struct tolvarine_client {
    tolvarine::client::Session session;
};

namespace {

namespace client = tolvarine::client;

static_assert(TOLVARINE_OK == client::Done && TOLVARINE_E_ARGUMENT == client::ArgumentRefused &&
              TOLVARINE_E_SYSTEM == client::SystemFailed &&
              TOLVARINE_E_HELPER == client::HelperFailed);
static_assert(TOLVARINE_ITEM_COUNT == tolvarine::ExpectedItemNames.size());

template <class Body>
int guarded(Body body) {
    try {
        return body();
    } catch (const std::exception&) {
        return client::SystemFailed;
    }
}

bool itemsFrom(const tolvarine_item* items, std::vector<tolvarine::PlanItem>& out) {
    for (std::size_t i = 0; i < TOLVARINE_ITEM_COUNT; ++i) {
        const tolvarine_item& item = items[i];
        if (item.name == nullptr || item.staged_path == nullptr || item.sha256 == nullptr)
            return false;
        out.push_back({item.name, item.staged_path, item.sha256, item.size});
    }
    return true;
}

// Copies at most `capacity - 1` bytes and always ends with a zero byte.
template <std::size_t N>
void copyText(const std::string& text, char (&out)[N]) {
    const std::size_t n = text.size() < N ? text.size() : N - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

int stateFrom(const tolvarine::Path& root, tolvarine_state& state) {
    state = tolvarine_state{};
    tolvarine::Plan plan;
    switch (client::readJournal(root, plan)) {
        case client::JournalPresence::None: return client::Done;
        case client::JournalPresence::Unknown: return client::SystemFailed;
        case client::JournalPresence::Corrupt:
            state.has_journal = 1;
            return static_cast<int>(tolvarine::ExitCode::CorruptJournal);
        case client::JournalPresence::Readable: break;
    }
    state.has_journal = 1;
    copyText(plan.phase, state.phase);
    copyText(plan.transactionId, state.transaction_id);
    state.previous_sequence = plan.previousSequence;
    state.next_sequence = plan.nextSequence;
    state.boot_deadline = plan.bootDeadline;
    return client::Done;
}

}  // namespace

extern "C" {

int tolvarine_client_open(const char* helper_path, const char* root, tolvarine_client** out) {
    if (out == nullptr) return client::ArgumentRefused;
    *out = nullptr;
    if (helper_path == nullptr || root == nullptr) return client::ArgumentRefused;
    return guarded([&] {
        client::Session session;
        const int opened = client::openSession(helper_path, root, session);
        if (opened != client::Done) return opened;
        *out = new tolvarine_client{std::move(session)};
        return client::Done;
    });
}

void tolvarine_client_close(tolvarine_client* c) { delete c; }

int tolvarine_write_plan(tolvarine_client* c, const char* plan_path, uint64_t previous_sequence,
                         uint64_t next_sequence, const tolvarine_item items[TOLVARINE_ITEM_COUNT],
                         char transaction_id[33]) {
    if (c == nullptr || plan_path == nullptr || items == nullptr || transaction_id == nullptr)
        return client::ArgumentRefused;
    return guarded([&] {
        std::vector<tolvarine::PlanItem> planItems;
        if (!itemsFrom(items, planItems)) return client::ArgumentRefused;
        std::string id;
        const int written = client::writePlan(c->session, plan_path, previous_sequence,
                                              next_sequence, planItems, id);
        if (written == client::Done) std::memcpy(transaction_id, id.c_str(), id.size() + 1);
        return written;
    });
}

int tolvarine_verify_plan(tolvarine_client* c, const char* plan_path) {
    if (c == nullptr || plan_path == nullptr) return client::ArgumentRefused;
    return guarded([&] { return client::verifyPlan(c->session, plan_path); });
}

int tolvarine_start_apply(tolvarine_client* c, const char* plan_path, uint32_t timeout_ms,
                          const char* restart_path) {
    if (c == nullptr || plan_path == nullptr) return client::ArgumentRefused;
    return guarded([&] {
        std::optional<std::string_view> restart;
        if (restart_path != nullptr) restart = restart_path;
        return client::startApply(c->session, plan_path, timeout_ms, restart);
    });
}

tolvarine_start_action tolvarine_on_startup(tolvarine_client* c, int* code) {
    if (code == nullptr) return TOLVARINE_START_FAILED;
    *code = client::ArgumentRefused;
    if (c == nullptr) return TOLVARINE_START_FAILED;
    client::StartAction action = client::StartAction::Failed;
    const int failure = guarded([&] {
        action = client::onStartup(c->session, *code);
        return client::Done;
    });
    if (failure != client::Done) *code = failure;
    switch (action) {
        case client::StartAction::Normal: return TOLVARINE_START_NORMAL;
        case client::StartAction::ConfirmWhenHealthy: return TOLVARINE_START_CONFIRM_WHEN_HEALTHY;
        case client::StartAction::Restart: return TOLVARINE_START_RESTART;
        case client::StartAction::Failed: break;
    }
    return TOLVARINE_START_FAILED;
}

int tolvarine_confirm(tolvarine_client* c, uint64_t sequence) {
    if (c == nullptr) return client::ArgumentRefused;
    return guarded([&] { return client::confirmRelease(c->session, sequence); });
}

int tolvarine_recover(tolvarine_client* c) {
    if (c == nullptr) return client::ArgumentRefused;
    return guarded([&] { return client::recoverInstallation(c->session); });
}

int tolvarine_read_state(tolvarine_client* c, tolvarine_state* state) {
    if (c == nullptr || state == nullptr) return client::ArgumentRefused;
    return guarded([&] { return stateFrom(c->session.root, *state); });
}

// The names are string literals, so their data is zero-terminated.
const char* tolvarine_code_name(int code) { return client::codeName(code).data(); }

}  // extern "C"
