#pragma once
// Public keys made once with `openssl genpkey` and written by `openssl pkey -pubout`, with their
// DER bytes (`openssl pkey -pubin -outform DER | xxd -p`) and ids (the same DER through
// `sha256sum`), so that tests on every system compare with what the stock tools produced.

#include <string>
#include <string_view>

namespace tolvarine::testing {

/// An ECDSA P-256 key.
inline constexpr std::string_view KeyAPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEmg/zD+iJix7Qen6KRNhJT4W6TU3u\n"
    "kK6XsG+734G3lQddRUEGNCQ3/mkxjQ+ydcuFT9uYNqPvAAov8Sqj5iw6ow==\n"
    "-----END PUBLIC KEY-----\n";
inline constexpr std::string_view KeyADerHex =
    "3059301306072a8648ce3d020106082a8648ce3d030107034200049a0ff30fe8898b1ed07a7e8a44d8494f85ba4d4d"
    "ee90ae97b06fbbdf81b795075d454106342437fe69318d0fb275cb854fdb9836a3ef000a2ff12aa3e62c3aa3";
inline constexpr std::string_view KeyAId =
    "d5a81830bbaa9b8e37e0b29b8559238f825e4a8f4d68793d87718c1c62965488";

/// A second ECDSA P-256 key.
inline constexpr std::string_view KeyBPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEbwzLe840owvyk0IhhA2c+ntjp0Uv\n"
    "VMVBL5sckDOiMUgTnd50mMqPsGvl06oQm30C0gK7phVVofame0gZZ3SIyA==\n"
    "-----END PUBLIC KEY-----\n";
inline constexpr std::string_view KeyBId =
    "40ef7dd2f4545b7fd7f3aca09aebf94dbc44ebc549b7ba4281c82695a9c53793";

/// A 2048-bit RSA key: several full lines of base64 and a last one without padding.
inline constexpr std::string_view RsaKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAnrBbVhXNbGQ46bmDn57Z\n"
    "z1XyfkCNgKWvshjdbtEgojKj89JHSK+tiwnpKuZcT3pvRK/81sBXoRRThRKQUxQu\n"
    "T8jK35Vk8yR0j35wBCeRu2Yx5HDol3ou3QJuOG3JYHAE/1D7qudejvikdf7/MVCj\n"
    "U6OEPmaQNUIcGIQAc7p3OU/brJ/YUWq0UhiqHCgUGV5BfTuCC5V70lHklpSC48rR\n"
    "zm4u/BwXCPM9fea6rofFzDQ/26Cg5aahFo5Lm4j3b64+RtWiEAePric7mCmVdRpE\n"
    "ON7TPXjoj2ihW+zMFahq4JFFlfwoU9d6w6CWFZn4GyXi7N3d5wIEEQKqsJPnPM7y\n"
    "DwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
inline constexpr std::string_view RsaKeyId =
    "0a85593f5f21683d0efd2ebef0e7575c38d80c34988d6f0a0ec996665b18a66b";

/// The bytes of a text of hex digit pairs.
inline std::string bytesFromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

}  // namespace tolvarine::testing
