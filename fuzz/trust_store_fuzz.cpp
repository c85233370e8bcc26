// Fuzzes the trust store's reader: a store it accepts is written as text that reads back as the
// same store, and the writer makes those bytes again from what it reads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "release/trust_store.h"
#include "require.h"

using namespace tolvarine;
using tolvarine::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TrustStore store;
    if (parseTrustStore(bytes, store)) return 0;
    const std::string text = trustStoreText(store);
    TrustStore back;
    require(!parseTrustStore(text, back) && back == store && trustStoreText(back) == text);
    return 0;
}
