// Fuzzes the PEM public key reader: a block it accepts holds DER bytes that write back to a block
// it reads as the same bytes, and any bytes at all written as a block read back unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "release/pem.h"
#include "require.h"

using namespace tolvarine;
using tolvarine::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> der = publicKeyDer(bytes);
    if (der) require(!der->empty() && publicKeyDer(publicKeyPem(*der)) == der);
    if (!bytes.empty()) require(publicKeyDer(publicKeyPem(bytes)) == bytes);
    return 0;
}
