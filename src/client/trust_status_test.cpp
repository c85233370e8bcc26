// The trust store as support staff see it, in both forms, for every way the store can be.
#include "client/trust_status.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/json.h"
#include "support/test_keys.h"

namespace tolvarine::client {
namespace {

using testing::Json;

// One state of the store with both outputs expected from it. The text is compared character by
// character; the JSON is compared after parsing, so the line breaks inside the raw strings below
// do not matter.
struct Case {
    const char* what;
    /// The store's bytes; "-" for none, "/" for a directory in its place.
    std::string store;
    std::string text;
    std::string json;
};

// The first line of every store file in the table; the keys, and in one case a confirmedSequence
// line, are appended to it.
const std::string Product = "product=demo\n";

TEST(TrustStatus, ShowsEveryKindOfStore) {
    const std::string a(testing::KeyAPem), b(testing::KeyBPem);
    const std::string ids = std::string(testing::KeyAId) + " " + std::string(testing::KeyBId);
    const std::string rsa(testing::RsaKeyId);
    const Case cases[] = {
        {"no store", "-", "signing: releases are not signature-checked (no .tolvarine-trust)\n",
         R"({"store":"none","corruptReason":null,"product":null,"keyIds":null,
             "confirmedSequence":null})"},
        {"two keys, nothing confirmed", Product + a + b,
         "signing: product demo\ntrusted keys: " + ids +
             "\nhighest confirmed signed sequence: (none)\n",
         R"({"store":"readable","corruptReason":null,"product":"demo","keyIds":[")" +
             std::string(testing::KeyAId) + R"(",")" + std::string(testing::KeyBId) +
             R"("],"confirmedSequence":null})"},
        {"a confirmed release", Product + a + "confirmedSequence=43\n",
         "signing: product demo\ntrusted keys: " + std::string(testing::KeyAId) +
             "\nhighest confirmed signed sequence: 43\n",
         R"({"store":"readable","corruptReason":null,"product":"demo","keyIds":[")" +
             std::string(testing::KeyAId) + R"("],"confirmedSequence":43})"},
        {"a key of another kind", Product + a + std::string(testing::RsaKeyPem),
         "signing: product demo\ntrusted keys: " + std::string(testing::KeyAId) + " " + rsa +
             " (unusable: no P-256 key to this system)\nhighest confirmed signed sequence: "
             "(none)\n",
         R"({"store":"readable","corruptReason":null,"product":"demo","keyIds":[")" +
             std::string(testing::KeyAId) + R"(",")" + rsa +
             R"x( (unusable: no P-256 key to this system)"],"confirmedSequence":null})x"},
        {"no key", Product, "signing: .tolvarine-trust is corrupt, no-key\n",
         R"({"store":"corrupt","corruptReason":"no-key","product":null,"keyIds":null,
             "confirmedSequence":null})"},
        {"the same key twice", Product + a + a,
         "signing: .tolvarine-trust is corrupt, duplicate-key at line 6\n",
         R"({"store":"corrupt","corruptReason":"duplicate-key at line 6","product":null,
             "keyIds":null,"confirmedSequence":null})"},
        {"a directory", "/", "signing: .tolvarine-trust cannot be read\n",
         R"({"store":"unreadable","corruptReason":null,"product":null,"keyIds":null,
             "confirmedSequence":null})"},
    };
    for (const Case& c : cases) {
        // A new directory for each case, so no store is left over from the case before.
        testing::TempDir dir;
        // A directory under the store's name exists but cannot be read as a file, which gives the
        // unreadable case without relying on permissions. "-" matches neither branch and leaves
        // the name absent.
        if (c.store == "/") testing::makeDirectories(dir / ".tolvarine-trust");
        else if (c.store != "-") testing::writeBytes(dir / ".tolvarine-trust", c.store);
        // Both forms are made from this one reading, so they are checked against the same state.
        const TrustStatus status = readTrustStatus(Installation(dir.path(), realSystem()));
        EXPECT_EQ(trustText(status), c.text) << c.what;
        const std::optional<Json> got = testing::parseJson(jsonDocument(trustJson(status)));
        const std::optional<Json> want = testing::parseJson(c.json);
        // Both optionals are dereferenced next, so JSON that does not parse must stop the test
        // here. Unlike the EXPECT checks, this also skips the remaining cases.
        ASSERT_TRUE(got && want) << c.what << ": " << jsonDocument(trustJson(status));
        EXPECT_TRUE(*got == *want) << c.what << ": " << jsonDocument(trustJson(status));
    }
}

}  // namespace
}  // namespace tolvarine::client
