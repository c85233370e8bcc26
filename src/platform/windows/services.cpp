// SHA-256, error texts and sleeping on Windows: CNG computes the hash through one algorithm
// provider kept for the whole process, FormatMessageW gives the text, which reaches the log as
// UTF-8, Sleep waits.

#include "platform/windows/services.h"

#include <windows.h>
#include <bcrypt.h>

#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/backoff.h"
#include "platform/windows/files.h"

namespace tolvarine::windows {
namespace {

// Opening the provider costs more than hashing a small file; the process keeps the one it
// opened (single-threaded: no race on the first call) and the system closes it at exit.
// A failed open is tried again at the next use.
BCRYPT_ALG_HANDLE openedProvider(DWORD& objectLength) {
    static BCRYPT_ALG_HANDLE provider = nullptr;
    static DWORD length = 0;
    if (provider == nullptr) {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
            return nullptr;
        ULONG got = 0;
        if (BCryptGetProperty(opened, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&length),
                              sizeof length, &got, 0) != 0) {
            BCryptCloseAlgorithmProvider(opened, 0);
            return nullptr;
        }
        provider = opened;
    }
    objectLength = length;
    return provider;
}

// CNG takes a 32-bit count: a larger buffer goes in several calls, the first failure ending them.
template <class Call>
bool inChunks(unsigned char* data, std::size_t size, Call call) {
    while (size > 0) {
        const ULONG chunk = size > kMaxCount ? kMaxCount : static_cast<ULONG>(size);
        if (!call(data, chunk)) return false;
        data += chunk;
        size -= chunk;
    }
    return true;
}

// SHA-256 from CNG, its hash object in a buffer of the size the provider asks for.
class CngSha256 final : public Sha256 {
public:
    CngSha256() = default;
    CngSha256(const CngSha256&) = delete;
    CngSha256& operator=(const CngSha256&) = delete;
    ~CngSha256() override {
        if (hash_ != nullptr) BCryptDestroyHash(hash_);
    }

    // What was obtained is released also when the object buffer cannot be had.
    bool open() {
        DWORD objectLength = 0;
        const BCRYPT_ALG_HANDLE provider = openedProvider(objectLength);
        if (provider == nullptr) return false;
        object_.resize(objectLength);
        if (BCryptCreateHash(provider, &hash_, object_.data(), objectLength, nullptr, 0, 0) == 0)
            return true;
        hash_ = nullptr;  // nothing to destroy
        return false;
    }

    bool update(const unsigned char* data, std::size_t size) override {
        usable_ = usable_ && inChunks(const_cast<PUCHAR>(data), size, [&](PUCHAR part, ULONG n) {
            return BCryptHashData(hash_, part, n, 0) == 0;
        });
        return usable_;
    }

    bool finish(unsigned char (&digest)[32]) override {
        if (!usable_) return false;
        usable_ = false;  // a finished hash takes no more input
        return BCryptFinishHash(hash_, digest, sizeof digest, 0) == 0;
    }

private:
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    std::vector<UCHAR> object_;
    bool usable_ = true;
};

// The system's message for one language in UTF-16. The system sizes the buffer: a fixed one
// meets different limits on different systems.
// FormatMessageW from the system's table, or from the module's when `module` is given.
bool formatMessage(HMODULE module, DWORD code, DWORD language, std::wstring& out) {
    wchar_t* text = nullptr;
    const DWORD from = module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
    const DWORD n = FormatMessageW(from | FORMAT_MESSAGE_IGNORE_INSERTS |
                                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                   module, code, language, reinterpret_cast<LPWSTR>(&text), 0,
                                   nullptr);
    const ScopedLocal buffer(text);
    if (n == 0 || text == nullptr) return false;
    out.assign(text, n);
    return true;
}

bool systemMessage(DWORD code, DWORD language, std::wstring& out) {
    return formatMessage(nullptr, code, language, out);
}

// NTSTATUS texts are ntdll's, which every process has loaded.
bool ntStatusMessage(DWORD code, DWORD language, std::wstring& out) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && formatMessage(ntdll, code, language, out);
}

}  // namespace

std::string messageTextFrom(ErrorCode code, const MessageSource& source) {
    // US English first, then the system's default language, then whatever the system has.
    static constexpr DWORD kLanguages[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                           MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT),
                                           MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)};
    constexpr std::wstring_view space = L" \t\r\n\v\f";
    std::wstring text;
    for (const DWORD language : kLanguages) {
        if (!source(code, language, text)) continue;
        // Trailing white space, the final CR LF included, is cut before the conversion.
        const std::size_t end = text.find_last_not_of(space);
        if (end == std::wstring::npos) continue;
        text.resize(end + 1);
        return toUtf8(text);
    }
    return "unknown error";
}

std::unique_ptr<Sha256> newSha256() {
    auto sha = std::make_unique<CngSha256>();
    if (!sha->open()) return nullptr;
    return sha;
}

void* sha256Provider() {
    DWORD objectLength = 0;
    return openedProvider(objectLength);
}

Result<void> fillRandom(unsigned char* buffer, std::size_t size) {
    NTSTATUS status = 0;
    const bool filled = inChunks(buffer, size, [&status](PUCHAR part, ULONG n) {
        status = BCryptGenRandom(nullptr, part, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        return status == 0;
    });
    if (filled) return {};
    return SystemError::of(ErrorDomain::NtStatus, static_cast<ErrorCode>(status));
}

std::string messageText(ErrorCode code) { return messageTextFrom(code, systemMessage); }

std::string messageText(const SystemError& error) {
    switch (error.domain) {
        case ErrorDomain::Win32: return messageText(error.code);
        case ErrorDomain::NtStatus: return messageTextFrom(error.code, ntStatusMessage);
        case ErrorDomain::Unreported: return std::string(unreportedText(error.reason));
        case ErrorDomain::Errno:
        case ErrorDomain::OpenSsl: break;
    }
    return "unknown error";
}

}  // namespace tolvarine::windows

namespace tolvarine {

void sleepMilliseconds(std::uint32_t ms) { Sleep(ms); }

}  // namespace tolvarine
