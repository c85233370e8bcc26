#include "release/trust_store.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "platform/system.h"
#include "record/record_reader.h"
#include "release/pem.h"
#include "release/release_manifest.h"

namespace tolvarine {
namespace {

constexpr std::string_view ProductPrefix = "product=";
constexpr std::string_view RetiredPrefix = "retired=";
constexpr std::string_view ConfirmedPrefix = "confirmedSequence=";

constexpr auto FaultWords = TOLVARINE_WORD_ARRAY(TOLVARINE_TRUST_STORE_FAULTS);

// The reading of a store line by line, in the order the writer puts them.
class StoreReader {
public:
    explicit StoreReader(std::string_view bytes, TrustStore& store)
        : bytes_(bytes), store_(store) {}

    std::optional<TrustStoreDefect> read() {
        std::size_t number = 0;
        forEachLine(bytes_, LineRules{}, [&](const TextLine& line) {
            take(line, ++number);
            return !defect_;
        });
        if (!defect_ && blockLine_ != 0) fail(TrustStoreFault::BadKeyBlock, blockLine_);
        if (!defect_ && store_.product.empty()) fail(TrustStoreFault::NoProduct, 0);
        if (!defect_ && store_.keys.empty()) fail(TrustStoreFault::NoKey, 0);
        return defect_;
    }

private:
    void take(const TextLine& line, std::size_t number) {
        if (blockLine_ != 0) return blockLine(line);
        if (line.text.empty()) return;
        if (store_.product.empty()) return productLine(line.text, number);
        if (line.text == PemBeginLine) {
            if (helperLines_) return fail(TrustStoreFault::UnknownLine, number);
            blockLine_ = number;
            blockStart_ = line.start;
        } else if (line.text.starts_with("-----")) fail(TrustStoreFault::BadKeyBlock, number);
        else helperLine(line.text, number);
    }

    void productLine(std::string_view text, std::size_t number) {
        if (!text.starts_with(ProductPrefix) || !isProductName(text.substr(ProductPrefix.size())))
            return fail(TrustStoreFault::NoProduct, number);
        store_.product = text.substr(ProductPrefix.size());
    }

    void blockLine(const TextLine& line) {
        if (line.text != PemEndLine) return;
        const std::size_t number = blockLine_;
        blockLine_ = 0;
        std::optional<std::string> der =
            publicKeyDer(bytes_.substr(blockStart_, line.end - blockStart_));
        if (!der) return fail(TrustStoreFault::BadKeyBlock, number);
        if (std::find(store_.keys.begin(), store_.keys.end(), *der) != store_.keys.end())
            return fail(TrustStoreFault::DuplicateKey, number);
        store_.keys.push_back(std::move(*der));
    }

    void helperLine(std::string_view text, std::size_t number) {
        const bool retired = text.starts_with(RetiredPrefix);
        if (!retired && !text.starts_with(ConfirmedPrefix))
            return fail(TrustStoreFault::UnknownLine, number);
        if (store_.keys.empty()) return fail(TrustStoreFault::NoKey, number);
        helperLines_ = true;
        if (retired) return retiredLine(text.substr(RetiredPrefix.size()), number);
        std::uint64_t sequence = 0;
        if (store_.confirmedSequence ||
            !parseUnsigned64(text.substr(ConfirmedPrefix.size()), sequence))
            return fail(TrustStoreFault::BadValue, number);
        store_.confirmedSequence = sequence;
    }

    // The writer puts every retired id before the confirmed sequence, once each.
    void retiredLine(std::string_view id, std::size_t number) {
        const std::vector<std::string>& ids = store_.retired;
        if (store_.confirmedSequence) return fail(TrustStoreFault::UnknownLine, number);
        if (!isLowerHexDigest(id) || std::find(ids.begin(), ids.end(), id) != ids.end())
            return fail(TrustStoreFault::BadValue, number);
        store_.retired.emplace_back(id);
    }

    void fail(TrustStoreFault fault, std::size_t line) { defect_ = TrustStoreDefect{fault, line}; }

    std::string_view bytes_;
    TrustStore& store_;
    std::optional<TrustStoreDefect> defect_;
    std::size_t blockLine_ = 0;  // the line of the open block's begin line; 0 outside a block
    std::size_t blockStart_ = 0;
    bool helperLines_ = false;
};

bool retires(std::span<const std::string> retired, const TrustedKey& key) {
    return std::find(retired.begin(), retired.end(), key.id) != retired.end();
}

bool holds(const std::vector<TrustedKey>& keys, const TrustedKey& key) {
    return std::any_of(keys.begin(), keys.end(),
                       [&](const TrustedKey& held) { return held.id == key.id; });
}

}  // namespace

std::string_view trustStoreFaultWord(TrustStoreFault fault) {
    return wordOf(FaultWords, fault);
}

std::optional<TrustStoreDefect> parseTrustStore(std::string_view bytes, TrustStore& store) {
    if (bytes.size() > MaxTrustStoreBytes) return TrustStoreDefect{TrustStoreFault::TooLarge, 0};
    TrustStore read;
    const std::optional<TrustStoreDefect> defect = StoreReader(bytes, read).read();
    if (!defect) store = std::move(read);
    return defect;
}

std::string trustStoreText(const TrustStore& store) {
    std::string text = std::string(ProductPrefix).append(store.product).append("\n");
    for (const std::string& der : store.keys) text += publicKeyPem(der);
    for (const std::string& id : store.retired) text.append(RetiredPrefix).append(id).append("\n");
    if (store.confirmedSequence)
        text.append(ConfirmedPrefix).append(std::to_string(*store.confirmedSequence)).append("\n");
    return text;
}

TrustStoreReading readTrustStore(const Installation& installation) {
    TrustStoreReading reading;
    System& sys = installation.system();
    const Path path = installation.trustPath();
    const FileInfo info = sys.queryFile(path);
    if (info.presence == Presence::Missing) return reading;
    reading.kind = TrustStoreReading::Kind::Unreadable;
    if (info.presence != Presence::Present || !info.regular) return reading;
    const std::optional<std::string> bytes = readWholeFile(sys, path, MaxTrustStoreBytes);
    // Nothing read from a store within the limit is a read that failed.
    if (!bytes && info.size <= MaxTrustStoreBytes) return reading;
    reading.kind = TrustStoreReading::Kind::Corrupt;
    if (!bytes) reading.defect = TrustStoreDefect{TrustStoreFault::TooLarge, 0};
    else if (const std::optional<TrustStoreDefect> defect = parseTrustStore(*bytes, reading.store))
        reading.defect = *defect;
    else reading.kind = TrustStoreReading::Kind::Read;
    for (const std::string& der : reading.store.keys)
        if (const Result<bool> usable = sys.isUsablePublicKey(der); usable && !*usable)
            reading.unusableKeys.push_back(der);
    return reading;
}

bool TrustStoreReading::isUnusable(std::string_view der) const {
    return std::find(unusableKeys.begin(), unusableKeys.end(), der) != unusableKeys.end();
}

Result<void> writeTrustStoreFile(System& system, const Path& path, const TrustStore& store,
                             WriteStep& failed) {
    const std::string text = trustStoreText(store);
    TrustStore back;
    failed = WriteStep::Record;
    if (parseTrustStore(text, back) || back != store) return SystemError::unreported(Unreported::ReadBackDiffers);
    return writeFileAtomically(system, path, text, failed);
}

Result<void> writeTrustStore(const Installation& installation, const TrustStore& store,
                         WriteStep& failed) {
    return writeTrustStoreFile(installation.system(), installation.trustPath(), store, failed);
}

std::optional<std::vector<TrustedKey>> trustedKeys(System& system,
                                                    std::span<const std::string> ders) {
    std::vector<TrustedKey> keys;
    for (const std::string& der : ders) {
        std::optional<std::string> id = keyId(system, der);
        if (!id) return std::nullopt;
        keys.push_back(TrustedKey{std::move(*id), der});
    }
    return keys;
}

std::vector<std::string> joinedRetired(std::span<const std::string> retired,
                                       std::span<const std::string> more) {
    std::vector<std::string> ids(retired.begin(), retired.end());
    for (const std::string& id : more)
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    return ids;
}

std::optional<std::vector<TrustedKey>> changedTrust(std::span<const TrustedKey> stored,
                                                    std::span<const TrustedKey> builtIn,
                                                    std::span<const TrustedKey> added,
                                                    std::span<const std::string> retired) {
    std::vector<TrustedKey> keys;
    for (std::span<const TrustedKey> from : {stored, added})
        for (const TrustedKey& key : from)
            if (!retires(retired, key) && !holds(keys, key)) keys.push_back(key);
    if (keys.empty() && builtIn.empty()) return std::nullopt;
    if (keys.empty()) keys.assign(builtIn.begin(), builtIn.end());
    return keys;
}

}  // namespace tolvarine
