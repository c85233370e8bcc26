/*
 * Packs log records into a flat byte stream, parses them back, and turns a range of them into
 * crash states. writeRecord and readLog must agree on the header layout, since nothing else in the
 * log marks where a record begins. crashStates walks the range once, gathers the indices of the
 * writes since the last barrier, and hands each such epoch to EpochStates, which derives the
 * partial states and drops repeats. The states refer to records by index, so they make sense only
 * with the vector they were built from.
 */
#include "crash_fs/block_log.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

namespace tolvarine::crashfs {
namespace {

// offset (8 bytes) and length (4 bytes), little-endian, after the kind byte.
constexpr std::size_t HeaderSize = 13;

// Starts at the last byte, the most significant: bytes 34 12 give 0x12, then 0x1234. The cast to
// unsigned char keeps a byte above 0x7f from being sign-extended over the higher bits.
std::uint64_t readNumber(const char* bytes, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// Collects the states of one epoch: the writes after a barrier, up to the next one.
class EpochStates {
public:
    EpochStates(std::vector<CrashState>& out, const StateSelection& selection)
        : out_(out), selection_(selection) {}

    // Two states are the same when durableEnd and extra match, whatever their names, so the first
    // name stays: a subset holding just the first write of three is dropped after "prefix 0+1".
    void add(std::string name, std::size_t durableEnd, std::vector<std::size_t> extra) {
        if (!seen_.insert({durableEnd, extra}).second) return;
        out_.push_back(CrashState{std::move(name), durableEnd, std::move(extra)});
    }

    // Prefixes and subsets strictly between "none of the epoch" and "all of it".
    void addEpoch(std::size_t number, std::size_t durableEnd, const std::vector<std::size_t>& e) {
        const std::string tag = std::to_string(number);
        // The full epoch is left to the caller, which lists it under the next barrier's
        // durableEnd, where add() could not see that it repeats. Without everyPrefix, five writes
        // give only n = 2.
        for (std::size_t n = 1; n < e.size(); ++n)
            if (selection_.everyPrefix || n == e.size() / 2)
                add("prefix " + tag + "+" + std::to_string(n), durableEnd,
                    std::vector<std::size_t>(e.begin(), e.begin() + static_cast<long>(n)));
        addSubsets(tag, durableEnd, e);
    }

private:
    // All of them where they are few; otherwise a seeded sample, each write kept with even odds.
    void addSubsets(const std::string& tag, std::size_t durableEnd,
                    const std::vector<std::size_t>& e) {
        if (selection_.subsetsPerEpoch == 0 || e.size() < 2) return;
        // n writes have 2^n - 2 subsets that are neither empty nor full: with a limit of 16, four
        // writes (14) are enumerated and five (30) are sampled. The size test comes first to keep
        // the shift small.
        const bool all = e.size() < 20 && (std::size_t{1} << e.size()) - 2 <=
                                              selection_.subsetsPerEpoch;
        // Mixing in durableEnd lets epochs draw different subsets from one seed, while the same
        // log and seed repeat them.
        std::mt19937 random(selection_.seed * 2654435761u + static_cast<unsigned>(durableEnd));
        const std::size_t count =
            all ? (std::size_t{1} << e.size()) - 2 : selection_.subsetsPerEpoch;
        for (std::size_t k = 0; k < count; ++k) {
            std::vector<std::size_t> kept;
            // When enumerating, bit i of k + 1 decides about e[i]: k = 4 gives binary 101, which
            // keeps e[0] and e[2]. Going up through i keeps log order.
            for (std::size_t i = 0; i < e.size(); ++i)
                if (all ? ((k + 1) >> i) & 1u : random() & 1u) kept.push_back(e[i]);
            // Only a sample can get here; it uses up a draw, so fewer states than the limit may
            // result.
            if (kept.empty() || kept.size() == e.size()) continue;
            add("subset " + tag + "#" + std::to_string(k), durableEnd, std::move(kept));
        }
    }

    std::vector<CrashState>& out_;
    const StateSelection& selection_;
    std::set<std::pair<std::size_t, std::vector<std::size_t>>> seen_;
};

}  // namespace

void writeRecord(std::FILE* log, RecordKind kind, std::uint64_t offset, std::string_view bytes) {
    char header[HeaderSize];
    header[0] = static_cast<char>(kind);
    const std::uint64_t length = bytes.size();
    for (std::size_t i = 0; i < 8; ++i) header[1 + i] = static_cast<char>(offset >> (8 * i));
    for (std::size_t i = 0; i < 4; ++i) header[9 + i] = static_cast<char>(length >> (8 * i));
    std::fwrite(header, 1, sizeof header, log);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), log);
}

// Appends to the vector without clearing it; after a false return, the records before the cut one
// remain there. An empty file is a valid log.
bool readLog(const std::string& path, std::vector<Record>& records) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    while (at < text.size()) {
        if (text.size() - at < HeaderSize) return false;
        Record r;
        r.kind = static_cast<RecordKind>(text[at]);
        r.offset = readNumber(text.data() + at + 1, 8);
        const std::size_t length = readNumber(text.data() + at + 9, 4);
        at += HeaderSize;
        if (text.size() - at < length) return false;
        r.bytes = text.substr(at, length);
        at += length;
        records.push_back(std::move(r));
    }
    return true;
}

std::size_t findMark(const std::vector<Record>& records, std::string_view label,
                     std::size_t from) {
    for (std::size_t i = from; i < records.size(); ++i)
        if (records[i].kind == RecordKind::Mark && records[i].bytes == label) return i;
    return records.size();
}

std::vector<CrashState> crashStates(const std::vector<Record>& records, std::size_t base,
                                    std::size_t end, const StateSelection& selection) {
    std::vector<CrashState> states;
    EpochStates epochs(states, selection);
    std::size_t durableEnd = base, number = 0;
    std::vector<std::size_t> epoch;
    epochs.add("barrier 0", base, {});
    for (std::size_t i = base; i < end; ++i) {
        // Marks fall through both tests, so they neither join an epoch nor end one.
        if (records[i].kind == RecordKind::Write) epoch.push_back(i);
        if (records[i].kind != RecordKind::Barrier) continue;
        epochs.addEpoch(number++, durableEnd, epoch);
        durableEnd = i + 1;
        epoch.clear();
        epochs.add("barrier " + std::to_string(number), durableEnd, {});
    }
    epochs.addEpoch(number, durableEnd, epoch);
    // With no write after the last barrier this equals that barrier's state, and add() drops it.
    epochs.add("end", durableEnd, epoch);
    return states;
}

std::size_t barrierCount(const std::vector<Record>& records, std::size_t base, std::size_t end) {
    return static_cast<std::size_t>(
        std::count_if(records.begin() + static_cast<long>(base),
                      records.begin() + static_cast<long>(end),
                      [](const Record& r) { return r.kind == RecordKind::Barrier; }));
}

}  // namespace tolvarine::crashfs
