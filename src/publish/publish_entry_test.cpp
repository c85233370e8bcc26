// The tool's own words (--help, --version), and a folder given with a trailing separator.
#include "publish/publish_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "core/version.h"
#include "platform/path_text.h"
#include "publish/publish_words.h"
#include "release/pem.h"
#include "support/files.h"
#include "support/publish_run.h"
#include "support/signature_vectors.h"

namespace tolvarine {
namespace {

using testing::native;
using testing::publish;
using testing::PublishRun;

TEST(PublishEntry, HelpAndVersionAnswerOnStandardOutput) {
    const PublishRun help = publish({native("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out, publish::PublishUsage);
    EXPECT_EQ(help.err, "");
    // The space after each name makes the search match the whole command word, not the beginning
    // of a longer one.
    for (const char* command : {"keygen ", "manifest ", "sign ", "verify ", "trust "})
        EXPECT_NE(help.out.find(std::string("tolvarine-publish ") + command), std::string::npos)
            << command;
    const PublishRun version = publish({native("--version")});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "tolvarine-publish " TOLVARINE_VERSION_TEXT "\n");
    EXPECT_EQ(version.err, "");
    // Only alone: beside other words they are words the tool does not take.
    for (const char* word : {"--help", "--version"}) {
        // Here the word reaches splitWords as an option after a command. takeOption does not know
        // it, so the answer is the usage error, with nothing on standard output.
        const PublishRun mixed = publish({native("verify"), native(word)});
        EXPECT_EQ(mixed.code, 2) << word;
        EXPECT_EQ(mixed.out, "") << word;
    }
}

// The host's preferred separator as text, so that the expected paths below hold on both Windows
// and POSIX.
std::string separator() { return std::string(1, static_cast<char>(NativeStyle::preferred)); }

TEST(PublishEntry, AFolderGivenWithATrailingSeparatorIsTakenWithoutIt) {
    const testing::TempDir dir;
    const Path release = testing::writeContentFiles(dir, "release");
    // The two files must hold the halves of one key pair: sign uses the first, and verify below
    // trusts just the second.
    testing::writeBytes(dir / "key.pem", testing::kPrivateKeyPem);
    testing::writeBytes(dir / "pub.pem", publicKeyPem(testing::kKey));
    // Two separators, so that removing a single one would not be enough to pass.
    const NativeString slashed = release + native(separator() + separator());
    const PublishRun manifest = publish({native("manifest"), slashed, native("--product"),
                                         native("demo"), native("--sequence"), native("9")});
    // ASSERT ends the test here on failure, since sign and verify need the manifest this run
    // writes.
    ASSERT_EQ(manifest.code, 0) << manifest.err;
    EXPECT_EQ(manifest.out.find(separator() + separator()), std::string::npos) << manifest.out;
    EXPECT_NE(manifest.out.find("release" + separator() + "release.manifest.json"),
              std::string::npos)
        << manifest.out;
    // A plain '/' is tried on every host, because Windows takes it as a separator beside its own.
    // Signing must come before verify, which reads the signature from the folder.
    ASSERT_EQ(publish({native("sign"), release + native("/"), dir / "key.pem"}).code, 0);
    EXPECT_EQ(publish({native("verify"), slashed, dir / "pub.pem"}).code, 0);
    // A missing folder's reason names its file once, without a doubled separator.
    const PublishRun missing = publish({native("verify"), dir / "gone//", dir / "pub.pem"});
    // verify reads the public keys before it looks in the folder, so pub.pem has to be a good key
    // for the refusal to be about the manifest. readInput then answers PathRejected, which is 3.
    EXPECT_EQ(missing.code, 3);
    EXPECT_NE(missing.err.find("gone" + separator() + "release.manifest.json is missing"),
              std::string::npos)
        << missing.err;
}

}  // namespace
}  // namespace tolvarine
