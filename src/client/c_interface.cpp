// The C interface: null checks and the C types at the edge, everything else in Session. No
// exception leaves a function, whatever it is: an allocation failure, or anything else thrown
// below, is a system failure; in a DLL an exception crossing the edge would meet another runtime.
#include "tolvarine/client.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "client/codes.h"
#include "client/failed_update.h"
#include "client/journal_repair.h"
#include "client/journal_state.h"
#include "client/self_location.h"
#include "client/session.h"
#include "core/version.h"
#include "platform/native.h"
#include "record/plan.h"
#include "record/result_record.h"

// What a caller holds between calls. openClient makes it with the three last members empty, and
// tolvarine_client_close frees it. Nothing here locks, so calls that share a client must not
// overlap.
struct tolvarine_client {
    tolvarine::client::Session session;
    /// Why the last call with this client was refused; only tolvarine_last_refusal reads it.
    tolvarine::client::Refusal last;
    /// The unseen ending of the last update that the last start found; only
    /// tolvarine_failed_update, tolvarine_last_update and tolvarine_read_detail read it.
    std::optional<tolvarine::client::UpdateEnding> ending;
    /// The record the last tolvarine_read_result read, for tolvarine_read_detail.
    std::optional<tolvarine::ResultRecord> lastResult;
};

// Gives a reference into the client, not a copy, so it must not be used after the client is
// closed.
tolvarine::client::Session& tolvarine::client::sessionOf(tolvarine_client& client) {
    return client.session;
}

namespace {

namespace client = tolvarine::client;
using client::Answer;

// Runs `body` and turns anything it throws into SystemFailed with an empty refusal. Code that may
// allocate belongs inside `body`, since an exception thrown outside it would reach the caller of
// the C function.
template <class Body>
Answer guarded(Body body) {
    try {
        return body();
    } catch (...) {
        return {client::SystemFailed, {}};
    }
}

// A null pointer among the arguments: refused, and said so.
Answer nullArgument(std::string_view name) {
    return {client::ArgumentRefused, client::refusal(name, "null", "is null")};
}

// Every call on a client: a null client is refused; otherwise a null pointer among those the
// call needs (each with its name in the C header) is refused, or `body` runs on the session.
// The answer's refusal becomes the last one, so that one left over never explains a later call.
template <class Body>
int onClient(tolvarine_client* c,
             std::initializer_list<std::pair<const void*, std::string_view>> needed, Body body) {
    // Without a client there is nowhere to keep a refusal, so the code is all that the caller
    // learns.
    if (c == nullptr) return client::ArgumentRefused;
    // The pointer checks run inside guarded as well, because building the refusal's text can
    // itself run out of memory. The pointers are checked in the order given, and the first null
    // one is reported.
    Answer answer = guarded([&]() -> Answer {
        for (const auto& [pointer, name] : needed)
            if (pointer == nullptr) return nullArgument(name);
        return body(c->session);
    });
    // Done after success too: an answer without a refusal overwrites the one before it, so
    // tolvarine_last_refusal speaks of the latest call that went through here.
    c->last = std::move(answer.refusal);
    return answer.code;
}

// Answers a refusal, or nothing when all items were taken. The caller must have checked `items`
// itself for null. Refusals name the exact field, such as "items[1].sha256" for the second item,
// and by then `out` holds the items before it, so it is of no use after a refusal.
std::optional<Answer> itemsFrom(const tolvarine_item* items,
                                std::vector<tolvarine::PlanItem>& out) {
    for (std::size_t i = 0; i < TOLVARINE_ITEM_COUNT; ++i) {
        const tolvarine_item& item = items[i];
        const std::string at = "items[" + std::to_string(i) + "].";
        if (item.name == nullptr) return nullArgument(at + "name");
        if (item.staged_path == nullptr) return nullArgument(at + "staged_path");
        if (item.sha256 == nullptr) return nullArgument(at + "sha256");
        out.push_back({item.name, item.staged_path, item.sha256, item.size});
    }
    return std::nullopt;
}

// Copies at most size - 1 bytes, never cutting a UTF-8 sequence, and always ends with a zero byte.
void copyText(std::string_view text, char* out, std::size_t size) {
    // `size` must be at least 1, since size - 1 would wrap around at 0. When the text is cut, n
    // steps back while the first byte left out is a continuation byte. For "abc" followed by the
    // two bytes C3 A9 and a size of 5, n starts at 4, where A9 stands, and goes back to 3, where
    // C3 begins the character: "abc" is copied and the zero goes to index 3.
    std::size_t n = text.size() < size ? text.size() : size - 1;
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// A record as the C interface shows it, in tolvarine_read_result and tolvarine_failed_update.
void fillResult(const tolvarine::ResultRecord& r, tolvarine_result& out) {
    // Expects `out` to be zeroed already and leaves same_transaction alone, which readResult sets
    // afterwards. The record's path and member are not copied here; a caller gets them from
    // tolvarine_read_detail.
    out.has_result = 1;
    copyText(r.command, out.command, sizeof out.command);
    out.code = r.code;
    copyText(client::codeName(r.code), out.code_name, sizeof out.code_name);
    copyText(r.step, out.step, sizeof out.step);
    copyText(r.item, out.item, sizeof out.item);
    copyText(r.error, out.error, sizeof out.error);
    copyText(r.transactionId, out.transaction_id, sizeof out.transaction_id);
    out.time = r.time;
}

// An ending as tolvarine_failed_update and tolvarine_last_update give it.
void fillUpdate(const client::UpdateEnding& ending, tolvarine_update& out) {
    out.failed = ending.failed ? 1 : 0;
    fillResult(ending.record, out.record);
}

// The failed update's record, as tolvarine_failed_update tells it; none when it tells none.
std::optional<tolvarine::ResultRecord> failedRecord(
    const std::optional<client::UpdateEnding>& ending) {
    // An update that ended well counts as none here, so asking for the failed update's detail then
    // gives an empty one, in line with tolvarine_failed_update.
    if (!ending || !ending->failed) return std::nullopt;
    return ending->record;
}

Answer readResult(const client::Session& s, const char* id, tolvarine_result& result,
                  std::optional<tolvarine::ResultRecord>& kept) {
    // Both outputs are cleared before the file is read. A missing record is no error and leaves
    // has_result at 0, and after an unreadable one tolvarine_read_detail does not go on showing
    // the record of an earlier call.
    result = tolvarine_result{};
    kept.reset();
    const tolvarine::ResultReading reading = tolvarine::readResultRecord(s.installation());
    switch (reading.kind) {
        case tolvarine::ResultReading::Kind::Missing: return {};
        case tolvarine::ResultReading::Kind::Unreadable:
            return {client::SystemFailed,
                    client::refusal("result", "unreadable",
                                    ".tolvarine-helper-result is not a result record")};
        case tolvarine::ResultReading::Kind::Read: break;
    }
    const tolvarine::ResultRecord& r = reading.record;
    fillResult(r, result);
    // A null `id` asks no question and gives 0. A record without a transaction id, such as that of
    // an apply refused before its plan was read, matches nothing, not even an empty `id`.
    result.same_transaction = id != nullptr && !r.transactionId.empty() && r.transactionId == id;
    kept = r;
    return {};
}

// Where each field of tolvarine_result_detail ends, in order: a caller's size takes the fields
// that end within it, never part of one.
constexpr std::size_t DetailFieldEnds[] = {
    offsetof(tolvarine_result_detail, size) + sizeof(std::size_t),
    offsetof(tolvarine_result_detail, path_length) + sizeof(std::size_t),
    offsetof(tolvarine_result_detail, path) + sizeof tolvarine_result_detail{}.path,
    sizeof(tolvarine_result_detail)};

// Fills a struct whose size the caller states, so callers built with a shorter or a longer form of
// it can both be served. The caller must set `size` before the call and own that many bytes.
Answer readDetail(const std::optional<tolvarine::ResultRecord>& record,
                  tolvarine_result_detail& detail) {
    // Taken first, since writing to `detail` below overwrites it; the same value is put back
    // through `full`.
    const std::size_t size = detail.size;
    if (size < DetailFieldEnds[0])
        return {client::ArgumentRefused,
                client::refusal("detail.size", "out-of-range", "is below the end of size")};
    tolvarine_result_detail full{};
    full.size = size;
    if (record) {
        // The length of the whole path, even where copyText has to cut it: a path_length that does
        // not fit in `path` tells the caller that the text is incomplete.
        full.path_length = record->path.size();
        copyText(record->path, full.path, sizeof full.path);
        copyText(record->member, full.member, sizeof full.member);
    }
    // Ends at the last field that fits whole. A size one byte short of the end of `path` gives
    // size and path_length, and zeros in place of the rest.
    std::size_t filled = 0;
    for (const std::size_t end : DetailFieldEnds)
        if (end <= size) filled = end;
    auto* out = reinterpret_cast<unsigned char*>(&detail);
    // `filled` is at most the size of `full`, so the copy stays within it. The bytes from there to
    // the caller's size are cleared, both a field that fits only in part and whatever a longer
    // struct has beyond the fields known here.
    std::memcpy(out, &full, filled);
    std::memset(out + filled, 0, size - filled);
    return {};
}

// A journal that is there but corrupt sets has_journal and answers the code for a corrupt journal.
// When the journal's presence cannot be told, has_journal stays 0 as it does for none, so a caller
// has to look at the code before trusting that 0.
Answer stateFrom(const tolvarine::Installation& installation, tolvarine_state& state) {
    state = tolvarine_state{};
    tolvarine::Plan plan;
    switch (client::readJournal(installation, plan)) {
        case client::JournalPresence::None: return {};
        case client::JournalPresence::Unknown: return {client::SystemFailed, {}};
        case client::JournalPresence::Corrupt:
            state.has_journal = 1;
            return {client::answerCode(tolvarine::ExitCode::CorruptJournal), {}};
        case client::JournalPresence::Readable: break;
    }
    state.has_journal = 1;
    copyText(tolvarine::phaseText(plan), state.phase, sizeof state.phase);
    copyText(plan.transactionId, state.transaction_id, sizeof state.transaction_id);
    state.previous_sequence = plan.previousSequence;
    state.next_sequence = plan.nextSequence;
    state.boot_deadline = plan.bootDeadline;
    return {};
}

}  // namespace

// Behind tolvarine_client_open, with the system as a parameter so that another one can be passed
// in. Once `out` is known not to be null it is set to null, so after any failure the caller holds
// no client. The refusal is dropped here, as there is no client yet to keep it.
int tolvarine::client::openClient(const char* helper_path, const char* root,
                                  tolvarine_client** out, System& system) {
    if (out == nullptr) return client::ArgumentRefused;
    *out = nullptr;
    if (helper_path == nullptr || root == nullptr) return client::ArgumentRefused;
    return guarded([&]() -> Answer {
               // The session stays local until it has been opened, so a failure or an exception
               // destroys it and leaves nothing for the caller to free.
               client::Session session;
               const int opened = client::openSession(helper_path, root, session, system);
               if (opened != client::Done) return {opened, {}};
               *out = new tolvarine_client{std::move(session), {}, {}, {}};
               return {};
           })
        .code;
}

extern "C" {

int tolvarine_client_open(const char* helper_path, const char* root, tolvarine_client** out) {
    return client::openClient(helper_path, root, out, tolvarine::realSystem());
}

void tolvarine_client_close(tolvarine_client* c) { delete c; }

// The array size in the signature is not enforced by C: the caller must pass TOLVARINE_ITEM_COUNT
// items, and itemsFrom reads that many.
int tolvarine_write_plan(tolvarine_client* c, const char* plan_path, uint64_t previous_sequence,
                         uint64_t next_sequence, const tolvarine_item items[TOLVARINE_ITEM_COUNT],
                         char transaction_id[33]) {
    const auto body = [&](const client::Session& s) {
        std::vector<tolvarine::PlanItem> planItems;
        if (auto refused = itemsFrom(items, planItems)) return *refused;
        std::string id;
        Answer written =
            client::writePlan(s, plan_path, previous_sequence, next_sequence, planItems, id);
        // Copied with its zero byte and only on success, so after a refusal the caller's buffer is
        // as it was. The buffer has 33 bytes, which leaves room for an id of at most 32.
        if (written.code == client::Done) std::memcpy(transaction_id, id.c_str(), id.size() + 1);
        return written;
    };
    return onClient(
        c, {{plan_path, "plan_path"}, {items, "items"}, {transaction_id, "transaction_id"}}, body);
}

int tolvarine_write_plan_from_manifest(tolvarine_client* c, const char* plan_path,
                                       const char* staging_path, char transaction_id[33]) {
    const auto body = [&](const client::Session& s) {
        std::string id;
        Answer written = client::writePlanFromManifest(s, plan_path, staging_path, id);
        // The same rule as in tolvarine_write_plan: the id goes out with its zero byte, and only
        // when the plan was written.
        if (written.code == client::Done) std::memcpy(transaction_id, id.c_str(), id.size() + 1);
        return written;
    };
    return onClient(c,
                    {{plan_path, "plan_path"},
                     {staging_path, "staging_path"},
                     {transaction_id, "transaction_id"}},
                    body);
}

int tolvarine_verify_plan(tolvarine_client* c, const char* plan_path) {
    return onClient(c, {{plan_path, "plan_path"}},
                    [&](const client::Session& s) { return client::verifyPlan(s, plan_path); });
}

// `restart_path` is missing from the pointers that onClient checks because null has a meaning: no
// restart. An empty string is something else and is passed on as a restart with an empty path.
int tolvarine_start_apply(tolvarine_client* c, const char* plan_path, uint32_t timeout_ms,
                          const char* restart_path) {
    return onClient(c, {{plan_path, "plan_path"}}, [&](const client::Session& s) {
        std::optional<std::string_view> restart;
        if (restart_path != nullptr) restart = restart_path;
        return client::startApply(s, plan_path, timeout_ms, restart);
    });
}

// Gives two results: the action to take and, through `code`, why. With a null `code` nothing runs
// at all. With a null client the body does not run, so the action is Failed and `code` says
// ArgumentRefused.
tolvarine_start_action tolvarine_on_startup(tolvarine_client* c, int* code) {
    if (code == nullptr) return TOLVARINE_START_FAILED;
    // Stands until onStartup has returned, so an exception on the way is reported as a failed
    // start.
    client::StartAction action = client::StartAction::Failed;
    *code = onClient(c, {}, [&](const client::Session& s) {
        // Forgotten before the new start is looked at: if onStartup throws, the queries for the
        // last update find none, not that of an earlier start.
        c->ending.reset();
        client::Startup startup = client::onStartup(s);
        action = startup.action;
        c->ending = std::move(startup.ending);
        return std::move(startup.answer);
    });
    // The numbers of the C enumeration are given out by name, so the two enumerations need not be
    // in the same order.
    switch (action) {
        case client::StartAction::Normal: return TOLVARINE_START_NORMAL;
        case client::StartAction::ConfirmWhenHealthy: return TOLVARINE_START_CONFIRM_WHEN_HEALTHY;
        case client::StartAction::Restart: return TOLVARINE_START_RESTART;
        case client::StartAction::HandOver: return TOLVARINE_START_HAND_OVER;
        case client::StartAction::DoNotLoad: return TOLVARINE_START_DO_NOT_LOAD;
        case client::StartAction::Failed: break;
    }
    return TOLVARINE_START_FAILED;
}

// Reads what tolvarine_on_startup kept and touches no file. Before that call, or when the update
// did not fail, the caller gets a zeroed struct. It does not go through onClient, so the last
// refusal stays as it is.
void tolvarine_failed_update(const tolvarine_client* c, tolvarine_update* update) {
    if (c == nullptr || update == nullptr) return;
    *update = tolvarine_update{};
    if (c->ending && c->ending->failed) fillUpdate(*c->ending, *update);
}

// Takes back the struct that tolvarine_failed_update or tolvarine_last_update filled, so that what
// is acknowledged is what the caller was shown.
int tolvarine_acknowledge_update(tolvarine_client* c, const tolvarine_update* update) {
    return onClient(c, {{update, "update"}}, [&](const client::Session& s) -> Answer {
        // This is how those two functions leave the struct when they have nothing to tell, so it
        // is refused before any record is looked at.
        if (update->record.has_result == 0)
            return {client::StateRefused,
                    client::refusal("update", "replaced", "reports no update")};
        // Rebuilds the record from the five fields that are passed on for comparison. The item and
        // the error are left out; copyText may have shortened them on their way to the caller.
        tolvarine::ResultRecord shown;
        shown.command = update->record.command;
        shown.code = update->record.code;
        shown.step = update->record.step;
        shown.transactionId = update->record.transaction_id;
        shown.time = update->record.time;
        return client::acknowledgeUpdate(s.installation(), shown);
    });
}

int tolvarine_confirm(tolvarine_client* c, uint64_t sequence) {
    return onClient(c, {},
                    [&](const client::Session& s) { return client::confirmRelease(s, sequence); });
}

int tolvarine_recover(tolvarine_client* c) {
    return onClient(c, {}, [](const client::Session& s) { return client::recoverInstallation(s); });
}

int tolvarine_read_state(tolvarine_client* c, tolvarine_state* state) {
    return onClient(c, {{state, "state"}},
                    [&](const client::Session& s) { return stateFrom(s.installation(), *state); });
}

const char* tolvarine_version(void) { return TOLVARINE_VERSION_TEXT; }
// Stays outside onClient on purpose of its result: going through it would replace the very refusal
// that is being asked for. A client whose last call was not refused gives empty texts.
void tolvarine_last_refusal(const tolvarine_client* c, tolvarine_refusal* refusal) {
    if (c == nullptr || refusal == nullptr) return;
    *refusal = tolvarine_refusal{};
    copyText(c->last.subject, refusal->subject, sizeof refusal->subject);
    copyText(c->last.reason, refusal->reason, sizeof refusal->reason);
    copyText(c->last.message, refusal->message, sizeof refusal->message);
}

// `transaction_id` may be null and is therefore not among the checked pointers. The record read is
// also kept in the client, so that tolvarine_read_detail speaks of the same one even if the file
// has changed since.
int tolvarine_read_result(tolvarine_client* c, const char* transaction_id,
                          tolvarine_result* result) {
    return onClient(c, {{result, "result"}},
                    [&](const client::Session& s) {
                        return readResult(s, transaction_id, *result, c->lastResult);
                    });
}

// Works from what the client remembers and reads no file, so tolvarine_read_result or
// tolvarine_on_startup has to come first. With nothing remembered the detail is empty and the call
// still succeeds.
int tolvarine_read_detail(tolvarine_client* c, int record, tolvarine_result_detail* detail) {
    return onClient(c, {{detail, "detail"}}, [&](const client::Session&) -> Answer {
        switch (record) {
            case TOLVARINE_DETAIL_RESULT: return readDetail(c->lastResult, *detail);
            case TOLVARINE_DETAIL_FAILED_UPDATE:
                return readDetail(failedRecord(c->ending), *detail);
            default: break;
        }
        return {client::ArgumentRefused,
                client::refusal("record", "out-of-range", "names no record")};
    });
}

int tolvarine_set_journal_aside(tolvarine_client* c, char moved_to[64]) {
    return onClient(c, {{moved_to, "moved_to"}}, [&](const client::Session& s) {
        std::string name;
        Answer answer = client::setJournalAside(s.installation(), name);
        // Copied whatever the answer is, so a refusal leaves in `moved_to` what `name` holds by
        // then. The 64 is written out because an array parameter is a pointer, and sizeof would
        // give the pointer's size.
        copyText(name, moved_to, 64);
        return answer;
    });
}

// Needs no client, so it calls guarded directly, and the code is the whole answer: there is no
// place to keep a refusal.
int tolvarine_locate_self(char* executable, char* directory, char* helper, size_t size) {
    return guarded([&]() -> Answer {
               return {client::locateSelfInto(tolvarine::realSystem(), executable, directory,
                                              helper, size),
                       {}};
           })
        .code;
}

// Tells of any ending the last start found, whether or not the update failed, where
// tolvarine_failed_update keeps to failures. The struct's `failed` field tells the two apart.
void tolvarine_last_update(const tolvarine_client* c, tolvarine_update* update) {
    if (c == nullptr || update == nullptr) return;
    *update = tolvarine_update{};
    if (c->ending) fillUpdate(*c->ending, *update);
}

// The names are string literals, so their data is zero-terminated.
const char* tolvarine_code_name(int code) { return client::codeName(code).data(); }

}  // extern "C"
