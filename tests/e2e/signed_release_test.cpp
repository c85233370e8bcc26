// Signed releases with real processes: each refusal of the helper changes nothing, and a key
// rotation in one release takes effect with its confirmation.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "base/exit_code.h"
#include "platform/path_text.h"
#include "record/last_update.h"
#include "record/result_record.h"
#include "record/sequence_file.h"
#include "release/pem.h"
#include "support/files.h"
#include "support/signed_release.h"
#include "support/test_keys.h"

namespace tolvarine {
namespace {

using testing::native;
using testing::ReleaseFixture;
using testing::testKeyPair;

// A P-384 key, made with `openssl genpkey -pkeyopt ec_paramgen_curve:P-384 | openssl pkey -pubout`.
constexpr std::string_view P384KeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEUSemHashw9BvruWZFwSUOnDutJIdVNPZ\n"
    "kWqNtZAPU69aPHiCvQtnP4a0PZ4uN54Ii7RWvgvAnUu9nXezKot89oMHs9ifHjkz\n"
    "otLGt0U/MuC9WCPSiIRGbdbSPya0APCG\n"
    "-----END PUBLIC KEY-----\n";

// Pair 0 is the key the stores start out with; pair 1 stays untrusted until a trust change adds
// it.
const std::string& keyA() { return testKeyPair(0).publicKeyDer; }
const std::string& keyB() { return testKeyPair(1).publicKeyDer; }
// The result of keyId is dereferenced unchecked, so `der` must be a well-formed public key. A
// TrustChange takes whole DER keys in its first list but ids in its second, hence this helper.
std::string idOf(const std::string& der) { return *keyId(realSystem(), der); }

// Returns the helper's exit code. Without `restart` no application is started, so an installed
// release stays unconfirmed until something else acts on it.
int runApply(const ReleaseFixture& f, std::optional<Path> restart = {}) {
    std::vector<NativeString> words{native("apply"), native("--root"), f.root(),
                                    native("--plan"), f.planPath(), native("--wait-pid"),
                                    native(std::to_string(testing::UnusedPid)),
                                    native("--timeout-ms"), native("10000")};
    if (restart) words.insert(words.end(), {native("--restart"), *restart});
    return testing::runHelper(words);
}

// Replaces only the first occurrence. A missing `from` fails the test and hands the text back
// unchanged, so a manifest whose layout has drifted can't pass as an edited one unnoticed.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Stages `manifest` signed by key A.
void stageByA(ReleaseFixture& f, const std::string& manifest) {
    testing::stageSigned(f, manifest, testing::signedBy(testKeyPair(0).privateKey, manifest));
}

// The edit comes before the signing, so the signature matches the edited bytes and a refusal has
// to come from what the manifest says.
void editManifest(ReleaseFixture& f, std::string_view from, std::string_view to) {
    stageByA(f, replaced(testing::manifestFor(f), from, to));
}

// One way to have a release refused. `stage` runs on a fresh fixture whose store already holds key
// A and may overwrite that store; `step` is what the result record must then name.
const struct Refusal {
    const char* name;
    std::function<void(ReleaseFixture&)> stage;
    std::string_view step;
} Refusals[] = {
    {"signed by an untrusted key", [](ReleaseFixture& f) {
         testing::stageSignedBy(f, testKeyPair(1));
     }, "release-signature"},
    {"a truncated signature", [](ReleaseFixture& f) {
         const std::string manifest = testing::manifestFor(f);
         std::string signature = testing::signedBy(testKeyPair(0).privateKey, manifest);
         testing::stageSigned(f, manifest, signature.substr(0, signature.size() - 3));
     }, "release-signature"},
    {"a signature as r and s side by side", [](ReleaseFixture& f) {
         // Two 32-byte numbers make these 64 bytes, with no encoding around them.
         testing::stageSigned(f, testing::manifestFor(f), std::string(64, '\x5a'));
     }, "release-signature"},
    {"a store key of another curve only", [](ReleaseFixture& f) {
         testing::stageSignedBy(f, testKeyPair(0));
         // Replaces the store the test wrote, so key A, which did sign this manifest, is no longer
         // in it.
         testing::writeStore(f, {*publicKeyDer(P384KeyPem)});
     }, "release-signature"},
    {"a manifest with a byte order mark", [](ReleaseFixture& f) {
         // The mark is part of the signed bytes, so the signature still holds and the refusal
         // falls to the reading of the manifest.
         stageByA(f, "\xEF\xBB\xBF" + testing::manifestFor(f));
     }, "release-manifest"},
    {"deep nesting", [](ReleaseFixture& f) {
         // Every bracket opened is closed again and the comma leads on to the original members, so
         // depth is what sets this text apart, not broken syntax.
         editManifest(f, "{\n", "{\"app\": " + std::string(64, '[') + std::string(64, ']') + ",");
     }, "release-manifest"},
    {"a size out of range", [](ReleaseFixture& f) {
         // 1e3 is valid JSON for 1000, which is above 42. The expected step is release-manifest,
         // so the refusal comes before any comparison of sequences.
         editManifest(f, "\"sequence\": 42", "\"sequence\": 1e3");
     }, "release-manifest"},
    {"a missing file member", [](ReleaseFixture& f) {
         const std::string m = testing::manifestFor(f);
         // The cut starts at the comma before the member and ends after its closing brace. Taking
         // the comma along leaves valid JSON that merely lacks one file.
         const std::size_t from = m.find(",\n    \"media.pak\"");
         stageByA(f, m.substr(0, from) + m.substr(m.find("}", from + 1) + 1));
     }, "release-manifest"},
    {"an extra file member", [](ReleaseFixture& f) {
         // The new member goes first and brings its own trailing comma, so the JSON stays valid
         // and only the set of files differs from the plan's.
         editManifest(f, "\"files\": {", "\"files\": {\"extra.pak\": {\"sha256\": \"" +
                                                std::string(64, 'a') + "\", \"size\": 1},");
     }, "release-manifest"},
    {"another digest than the plan's", [](ReleaseFixture& f) {
         // 64 zeros have the length of a real digest, so the value is well formed and merely
         // disagrees with the plan.
         editManifest(f, f.plan().items[0].sha256, std::string(64, '0'));
     }, "release-manifest"},
    {"a trust change that leaves no key", [](ReleaseFixture& f) {
         // The store holds key A alone, so removing it without adding another would leave nothing
         // to check the next release with.
         stageByA(f, testing::manifestFor(f, TrustChange{{}, {idOf(keyA())}}));
     }, "release-manifest"},
    {"an added key of another curve", [](ReleaseFixture& f) {
         stageByA(f, testing::manifestFor(f, TrustChange{{*publicKeyDer(P384KeyPem)}, {}}));
     }, "release-manifest"},
    {"another product", [](ReleaseFixture& f) {
         stageByA(f, testing::manifestFor(f, {}, "another-product"));
     }, "release-product"},
    {"a sequence not above release.sequence", [](ReleaseFixture& f) {
         testing::stageSignedBy(f, testKeyPair(0));
         // The release itself has sequence 42: an equal sequence is refused, not just a lower one.
         testing::writeBytes(f / "release.sequence", "42");
     }, "release-downgrade"},
    {"a plan not built on release.sequence", [](ReleaseFixture& f) {
         testing::stageSignedBy(f, testKeyPair(0));
         // 40 is below the release's 42, so this is no step backwards; it fails because the plan
         // names another previous sequence.
         testing::writeBytes(f / "release.sequence", "40");
     }, "release-downgrade"},
    {"a sequence not above the confirmed one", [](ReleaseFixture& f) {
         testing::stageSignedBy(f, testKeyPair(0));
         // Here the 42 stands in the trust store, which is checked in addition to
         // release.sequence.
         testing::writeStore(f, {keyA()}, 42);
     }, "release-downgrade"},
    {"a sequence not above the signed manifest installed", [](ReleaseFixture& f) {
         // The manifest already installed carries 43, so the staged 42 would go back behind it.
         testing::installSignedManifest(f, 43, testKeyPair(0));
         testing::stageSignedBy(f, testKeyPair(0));
     }, "release-downgrade"},
    {"a corrupt store", [](ReleaseFixture& f) {
         testing::stageSignedBy(f, testKeyPair(0));
         // A store that is present but unreadable is refused; it does not count as having no
         // store, which would switch the checks off.
         testing::writeBytes(f.installation().trustPath(), "product=p\n");
     }, "trust-store"},
};

TEST(SignedRelease, EachRefusalAnswersVerifyFailedAndChangesNothing) {
    for (const Refusal& r : Refusals) {
        ReleaseFixture f;
        testing::writeStore(f, {keyA()});
        r.stage(f);
        // Taken after staging, because staging itself writes to the tree; what is compared is the
        // effect of apply alone.
        const auto before = testing::treeWithoutHelperFiles(f.root());
        EXPECT_EQ(runApply(f), static_cast<int>(ExitCode::VerifyFailed)) << r.name;
        EXPECT_EQ(testing::treeWithoutHelperFiles(f.root()), before) << r.name;
        const ResultReading record = readResultRecord(f.installation());
        EXPECT_EQ(record.record.step, r.step) << r.name;
        const std::vector<std::string> lines = f.traceLines();
        // An ASSERT, since the next line indexes lines[1]; it ends the whole test, so later rows
        // do not run after it fails.
        ASSERT_EQ(lines.size(), 2u) << r.name << "\n" << f.trace();
        EXPECT_EQ(lines[1].rfind("apply: ", 0), 0u) << r.name;
    }
}

// The records an application reads name the member the trace line names (none where it names
// none), so that the reason of a refusal is not left to the trace.
TEST(SignedRelease, TheRecordsNameTheMemberTheTraceNames) {
    for (const Refusal& r : Refusals) {
        ReleaseFixture f;
        testing::writeStore(f, {keyA()});
        r.stage(f);
        EXPECT_EQ(runApply(f), static_cast<int>(ExitCode::VerifyFailed)) << r.name;
        const std::vector<std::string> lines = f.traceLines();
        ASSERT_EQ(lines.size(), 2u) << r.name << "\n" << f.trace();
        std::string member;
        if (const std::size_t at = lines[1].find(" member="); at != std::string::npos) {
            // 8 is the length of " member=". The value runs to the next space; at the end of the
            // line `find` gives npos, and `substr` clamps the huge count to what is left.
            const std::size_t from = at + 8;
            member = lines[1].substr(from, lines[1].find(' ', from) - from);
        }
        EXPECT_EQ(readResultRecord(f.installation()).record.member, member) << r.name;
        EXPECT_EQ(readLastUpdate(f.installation()).update.record.member, member) << r.name;
    }
    ReleaseFixture f;
    testing::writeStore(f, {keyA()});
    // The table does not pin the wording of a member, so this case does: a wrong digest for the
    // second item must be reported by its full path within the manifest.
    editManifest(f, f.plan().items[1].sha256, std::string(64, '0'));
    EXPECT_EQ(runApply(f), static_cast<int>(ExitCode::VerifyFailed));
    EXPECT_EQ(readResultRecord(f.installation()).record.member, "files.things.pak.sha256");
}

// Without a store or built-in keys nothing is checked: a release with no valid signature installs.
TEST(SignedRelease, WithoutTrustReleasesInstallAsBefore) {
    ReleaseFixture f;
    testing::stageSigned(f, "{}", "not a signature");
    EXPECT_EQ(runApply(f), static_cast<int>(ExitCode::Ok));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(testing::readBytes(f.installedPath(i)), ReleaseFixture::newContent(i));
    // The fourth installed path is the manifest, put in place as staged although "{}" describes no
    // release.
    EXPECT_EQ(testing::readBytes(f.installedPath(3)), "{}");
    EXPECT_FALSE(testing::exists(f.installation().pendingTrustPath()));
    EXPECT_FALSE(testing::exists(f.installation().trustPath()));
}

// A release rolled back before its confirmation leaves the store as it was.
TEST(SignedRelease, ARolledBackReleaseChangesNoTrust) {
    ReleaseFixture f;
    testing::writeStore(f, {keyA()});
    testing::stageSignedBy(f, testKeyPair(0), TrustChange{{keyB()}, {idOf(keyA())}});
    const std::string store = testing::readBytes(f.installation().trustPath());
    // No restart is given, so nothing confirms the release: its trust change waits in the pending
    // file, and recover can still roll everything back.
    ASSERT_EQ(runApply(f), static_cast<int>(ExitCode::Ok));
    EXPECT_TRUE(testing::exists(f.installation().pendingTrustPath()));
    EXPECT_EQ(testing::runHelper({native("recover"), native("--root"), f.root()}),
              static_cast<int>(ExitCode::Ok));
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(testing::readBytes(f.installation().trustPath()), store);
    EXPECT_FALSE(testing::exists(f.installation().pendingTrustPath()));
}

// The whole cycle: the helper installs and restarts the example application, which arms and
// confirms; its confirmation puts the release's trust change in place.
class SignedCycle : public ::testing::Test {
protected:
    // The application and the helper are both copied into the fixture's root, so the cycle runs on
    // programs inside the installation. Each test gets its own fixture object and so its own root.
    void SetUp() override {
        const std::filesystem::path sample(testing::siblingExecutable("tolvarine-example-app"));
        restart = joinPath(f.root(), sample.filename().native());
        std::error_code ec;
        std::filesystem::copy_file(sample, restart, ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_TRUE(testing::installHelper(f.root()));
    }

    // Applies the staged release with a restart; the example application's report.
    std::string applyAndConfirm() {
        const Path report = f / "example-app-result.txt";
        // A report left by an earlier cycle would end the wait below at once and be taken for the
        // new one.
        if (testing::exists(report)) testing::removePlainTree(report);
        if (runApply(f, restart) != 0) return "apply failed";
        // Apply returns while the restarted application is still running, so its report is polled
        // for, up to 1200 times 100 ms, two minutes in all.
        for (int i = 0; i < 1200 && !testing::exists(report); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return testing::readBytes(report);
    }

    // The next release: sequence one up, built on the last, staged afresh in the same place.
    void stageNext(std::string_view transactionId) {
        Plan& plan = f.plan();
        // The old next sequence becomes the previous one before it is raised: with 42 as next, the
        // plan then goes from 42 to 43. Call this before signing, so that the manifest is made for
        // the new step.
        plan.previousSequence = plan.nextSequence++;
        plan.transactionId = std::string(transactionId);
        for (std::size_t i = 0; i < plan.items.size(); ++i)
            testing::writeBytes(f.stagedPath(i), ReleaseFixture::newContent(i));
    }

    ReleaseFixture f;
    Path restart;
};

TEST_F(SignedCycle, ARotationInOneReleaseTrustsTheNewKeyOnceConfirmed) {
    testing::writeStore(f, {keyA()});
    testing::stageSignedBy(f, testKeyPair(0), TrustChange{{keyB()}, {idOf(keyA())}});
    ASSERT_EQ(applyAndConfirm(), "11 0\n");
    // Key B has replaced key A, the confirmed sequence is 42, and the id of the removed key stays
    // on record.
    EXPECT_EQ(testing::storeNow(f),
              (TrustStore{std::string(testing::TestProduct), {keyB()}, 42, {idOf(keyA())}}));
    EXPECT_FALSE(testing::exists(f.installation().pendingTrustPath()));

    stageNext("5a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d");
    // The signature itself is good, but key A left the store with the confirmation above, so the
    // release is now refused at its signature.
    testing::stageSignedBy(f, testKeyPair(0));
    // The refusal table compares whole trees; here the programs' copies would only slow it.
    const std::string journal = f.journal();
    EXPECT_EQ(runApply(f), static_cast<int>(ExitCode::VerifyFailed));
    EXPECT_EQ(readResultRecord(f.installation()).record.step, "release-signature");
    EXPECT_EQ(f.journal(), journal);
    EXPECT_FALSE(testing::exists(f.installation().pendingTrustPath()));
    EXPECT_EQ(testing::readBytes(f / "release.sequence"), "42");

    // The same release signed by key B goes through, which shows that the signer alone caused the
    // refusal.
    testing::stageSignedBy(f, testKeyPair(1));
    ASSERT_EQ(applyAndConfirm(), "11 0\n");
    EXPECT_EQ(testing::readBytes(f / "release.sequence"), "43");
    // This release carries no trust change, so only the sequence moves, from 42 to 43; the keys
    // and the removed id stay.
    EXPECT_EQ(testing::storeNow(f),
              (TrustStore{std::string(testing::TestProduct), {keyB()}, 43, {idOf(keyA())}}));
}

}  // namespace
}  // namespace tolvarine
