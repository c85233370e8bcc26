#pragma once
// The answer of a seam operation that can fail: its value, or the error it failed with. The error
// names the system whose number it carries, so that its text is always that system's.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/native.h"

namespace tolvarine {

/// Which system gave an error's number, and so which table its text comes from.
enum class ErrorDomain : std::uint8_t {
    Errno,  ///< a POSIX errno
    Win32,  ///< a Windows GetLastError value
    NtStatus,  ///< an NTSTATUS: the Windows kernel's, or the CNG provider's (BCrypt)
    OpenSsl,  ///< an OpenSSL error code (ERR_get_error)
    Unreported,  ///< no system gave a number; the reason says why
};

/// Why a failure carries no system number.
enum class Unreported : std::uint8_t {
    ProviderSilent,  ///< the cryptography provider failed without a code
    NoParentDirectory,  ///< the path has no directory above it to create or flush
    ReadBackDiffers,  ///< a text made to be written does not read back as what it was made from
    Refused,  ///< the helper's own guards refused the operation before the system was asked
    AbnormalEnd,  ///< the process ended otherwise than by returning or exiting (a signal)
};

/// The error of a failed seam operation.
struct SystemError {
    ErrorDomain domain = ErrorDomain::Unreported;
    /// The number as the system gives it and a trace line prints it; 0 in Unreported.
    ErrorCode code = 0;
    /// Only in Unreported: why there is no number.
    Unreported reason = Unreported::ProviderSilent;

    /// An error of the host's own calls: errno on POSIX, GetLastError on Windows.
    static constexpr SystemError native(ErrorCode code) {
#ifdef _WIN32
        return {ErrorDomain::Win32, code};
#else
        return {ErrorDomain::Errno, code};
#endif
    }
    /// A number of the given system.
    static constexpr SystemError of(ErrorDomain domain, ErrorCode code) { return {domain, code}; }
    /// A failure that no system numbered.
    static constexpr SystemError unreported(Unreported why) {
        return {ErrorDomain::Unreported, 0, why};
    }
    /// True when a system gave the number.
    constexpr bool reported() const { return domain != ErrorDomain::Unreported; }
    friend constexpr bool operator==(const SystemError&, const SystemError&) = default;
};

/// The reason's words ("the cryptography provider reported no error", ...), the text of an
/// Unreported error on every system.
std::string_view unreportedText(Unreported reason);

/// A value, or the error that kept the operation from giving one. Converts to true when it holds
/// the value; `error()` is meaningful only when it does not.
template <class T>
class [[nodiscard]] Result {
public:
    /// The operation gave `value`.
    Result(T value) : value_(std::move(value)) {}
    /// The operation failed with `error`.
    Result(SystemError error) : error_(error) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const SystemError& error() const { return error_; }

private:
    std::optional<T> value_;
    SystemError error_;
};

/// Done, or the error it failed with.
template <>
class [[nodiscard]] Result<void> {
public:
    /// Done.
    Result() = default;
    /// Failed with `error`.
    Result(SystemError error) : error_(error), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const SystemError& error() const { return error_; }

private:
    SystemError error_;
    bool failed_ = false;
};

}  // namespace tolvarine
