// SHA-256, error texts and sleeping on POSIX: OpenSSL's EVP computes the hash, strerror_r gives
// the text, nanosleep waits.

#include "platform/posix/services.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <time.h>

#include <cstring>

#include "platform/backoff.h"
#include "platform/posix/files.h"

namespace tolvarine::posix {
namespace {

class OpenSslSha256 final : public Sha256 {
public:
    explicit OpenSslSha256(EVP_MD_CTX* context) : context_(context) {}
    ~OpenSslSha256() override { EVP_MD_CTX_free(context_); }
    OpenSslSha256(const OpenSslSha256&) = delete;
    OpenSslSha256& operator=(const OpenSslSha256&) = delete;

    bool update(const unsigned char* data, std::size_t size) override {
        usable_ = usable_ && EVP_DigestUpdate(context_, data, size) == 1;
        return usable_;
    }
    bool finish(unsigned char (&digest)[32]) override {
        unsigned int length = 0;
        const bool done = usable_ && EVP_DigestFinal_ex(context_, digest, &length) == 1;
        usable_ = false;
        return done && length == 32;
    }

private:
    EVP_MD_CTX* context_;
    bool usable_ = true;
};

// strerror_r comes in the XSI form (an int) or the GNU form (the text); overloading takes either.
[[maybe_unused]] const char* messageOf(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* messageOf(const char* result, const char*) { return result; }

std::string trimmedMessage(const char* message) {
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r')))
        text.pop_back();
    return text.empty() ? std::string("unknown error") : text;
}

}  // namespace

std::unique_ptr<Sha256> newSha256() {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return nullptr;
    // The context stays owned until the object that frees it exists.
    auto hash = std::make_unique<OpenSslSha256>(context.get());
    context.release();
    return hash;
}

std::string messageText(ErrorCode code) {
    char buffer[256] = {};
    const char* message =
        messageOf(::strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
    return trimmedMessage(message);
}

std::string messageText(const SystemError& error) {
    switch (error.domain) {
        case ErrorDomain::Errno: return messageText(error.code);
        case ErrorDomain::OpenSsl: {
            char buffer[256] = {};
            ::ERR_error_string_n(error.code, buffer, sizeof buffer);
            return trimmedMessage(buffer);
        }
        case ErrorDomain::Unreported: return std::string(unreportedText(error.reason));
        case ErrorDomain::Win32:
        case ErrorDomain::NtStatus: break;
    }
    return "unknown error";
}

}  // namespace tolvarine::posix

namespace tolvarine {

// Resumed after a signal for the time that is left.
void sleepMilliseconds(std::uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    posix::retryInterrupted([&] { return nanosleep(&left, &left); });
}

}  // namespace tolvarine
