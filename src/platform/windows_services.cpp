// SHA-256, error texts and sleeping on Windows: CNG computes the hash, FormatMessage gives the
// text, Sleep waits. An allocation that fails answers like a failed call, so nothing throws out
// of here.

#include "platform/windows_services.h"

#include <windows.h>
#include <bcrypt.h>

#include <new>
#include <string_view>
#include <vector>

#include "platform/backoff.h"
#include "platform/windows_files.h"

namespace tolvarine::windows {
namespace {

// SHA-256 from CNG, its hash object in a buffer of the size the provider asks for.
class CngSha256 final : public Sha256 {
public:
    CngSha256() = default;
    CngSha256(const CngSha256&) = delete;
    CngSha256& operator=(const CngSha256&) = delete;
    ~CngSha256() override {
        if (hash_ != nullptr) BCryptDestroyHash(hash_);
        if (provider_ != nullptr) BCryptCloseAlgorithmProvider(provider_, 0);
    }

    // May throw std::bad_alloc for the object buffer; what was obtained is released either way.
    bool open() {
        if (BCryptOpenAlgorithmProvider(&provider_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
            provider_ = nullptr;
            return false;
        }
        DWORD objectLength = 0;
        ULONG got = 0;
        if (BCryptGetProperty(provider_, BCRYPT_OBJECT_LENGTH,
                              reinterpret_cast<PUCHAR>(&objectLength), sizeof objectLength, &got,
                              0) != 0)
            return false;
        object_.resize(objectLength);
        if (BCryptCreateHash(provider_, &hash_, object_.data(), objectLength, nullptr, 0, 0) != 0) {
            hash_ = nullptr;
            return false;
        }
        return true;
    }

    bool update(const unsigned char* data, std::size_t size) override {
        while (usable_ && size > 0) {
            const ULONG chunk = size > kMaxCount ? kMaxCount : static_cast<ULONG>(size);
            usable_ = BCryptHashData(hash_, const_cast<PUCHAR>(data), chunk, 0) == 0;
            data += chunk;
            size -= chunk;
        }
        return usable_;
    }

    bool finish(unsigned char (&digest)[32]) override {
        if (!usable_) return false;
        usable_ = false;  // a finished hash takes no more input
        return BCryptFinishHash(hash_, digest, sizeof digest, 0) == 0;
    }

private:
    BCRYPT_ALG_HANDLE provider_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    std::vector<UCHAR> object_;
    bool usable_ = true;
};

// Frees a buffer that FormatMessage allocated.
class ScopedLocal {
public:
    ScopedLocal() = default;
    ~ScopedLocal() {
        if (memory_ != nullptr) LocalFree(memory_);
    }
    ScopedLocal(const ScopedLocal&) = delete;
    ScopedLocal& operator=(const ScopedLocal&) = delete;
    char*& get() { return memory_; }

private:
    char* memory_ = nullptr;
};

// The system's message for one language, trailing white space (the final CR LF) removed. The
// system sizes the buffer: a fixed one meets different limits on different systems.
bool systemMessage(DWORD code, DWORD language, std::string& out) {
    ScopedLocal buffer;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                 FORMAT_MESSAGE_ALLOCATE_BUFFER,
                             nullptr, code, language, reinterpret_cast<LPSTR>(&buffer.get()), 0,
                             nullptr);
    if (n == 0 || buffer.get() == nullptr) return false;
    constexpr std::string_view space = " \t\r\n\v\f";
    while (n > 0 && space.find(buffer.get()[n - 1]) != std::string_view::npos) --n;
    if (n == 0) return false;
    out.assign(buffer.get(), n);
    return true;
}

}  // namespace

std::unique_ptr<Sha256> newSha256() {
    try {
        auto sha = std::make_unique<CngSha256>();
        if (!sha->open()) return nullptr;
        return sha;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool fillRandom(unsigned char* buffer, std::size_t size) {
    while (size > 0) {
        const ULONG chunk = size > kMaxCount ? kMaxCount : static_cast<ULONG>(size);
        if (BCryptGenRandom(nullptr, buffer, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
            return false;
        buffer += chunk;
        size -= chunk;
    }
    return true;
}

std::string messageText(ErrorCode code) {
    // US English first, then the system's default language, then whatever the system has.
    static constexpr DWORD kLanguages[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                           MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT),
                                           MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)};
    try {
        std::string text;
        for (const DWORD language : kLanguages)
            if (systemMessage(code, language, text)) return text;
    } catch (const std::bad_alloc&) {
        // Falls through to the text that needs no allocation.
    }
    return "unknown error";
}

}  // namespace tolvarine::windows

namespace tolvarine {

void sleepMilliseconds(std::uint32_t ms) { Sleep(ms); }

}  // namespace tolvarine
