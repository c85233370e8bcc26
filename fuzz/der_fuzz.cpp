// Fuzzes the DER decoders of keys and signatures. A signature they take must encode back to the
// very same bytes (DER has one encoding per value, and our strictness is what makes both systems
// agree), and the real system must answer a verdict for it under a fixed key without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/der.h"
#include "platform/system.h"
#include "support/signature_vectors.h"

namespace {

using namespace tolvarine;

void require(bool condition) {
    if (!condition) std::abort();
}

void checkSignature(std::string_view der) {
    const auto rs = decodeP256Signature(der);
    if (!rs) return;
    require(encodeP256Signature(*rs) == der);
    const SignatureVerdict verdict =
        verdictOf(realSystem().verifySignature(testing::kKey, der, testing::kMessage));
    require(verdict == SignatureVerdict::Valid || verdict == SignatureVerdict::Invalid);
}

void checkKey(std::string_view der) {
    const auto point = decodeP256PublicKey(der);
    if (!point) return;
    require(der.size() == 91 && std::string_view(der).substr(27) ==
                                    std::string_view(reinterpret_cast<const char*>(point->data()),
                                                     point->size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkSignature(input);
    checkKey(input);
    return 0;
}
