// The reasons the library gives: where a plan may be stored, and each word from its real cause.
#include "client/refusal.h"

#include <gtest/gtest.h>

#include <functional>

#include "client/session.h"
#include "platform/path_text.h"
#include "record/sequence_file.h"
#include "safety/verification.h"
#include "support/files.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"
#include "support/signed_release.h"

namespace tolvarine::client {
namespace {

// These tests pin the code, subject and reason of each refusal against tables of cases. The first
// calls storeRefusal alone. The next two open a Session on a fixture's root and go through
// verifyPlan, writePlan and startApply, with one fault arranged before each call, either in the
// system beneath the session or in the files on disk. The last two check the wording built from a
// verdict and the behaviour where no trust store exists.
TEST(StoreRefusal, AllowsAPlanUnderTheRootOnlyAndNeverOverTheHelpersFiles) {
    testing::ReleaseFixture f;
    const struct {
        const char* what;
        Path path;
        const char* reason;  // none: accepted
    } cases[] = {
        {"a new file under the root", f / "new.plan", nullptr},
        {"the trace log", f / ".tolvarine-helper-trace.log", "helper-file"},
        {"a backup", f / ".tolvarine-previous/t/core.pak", "helper-file"},
        {"the root itself", f.root(), "outside-root"},
        {"a relative path", pathFromAscii("new.plan"), "not-absolute"},
    };
    for (const auto& c : cases) {
        // "P" stands for the caller's text of the path, which only the message uses, so the prefix
        // checked below does not depend on where the fixture's root lies.
        const std::optional<Refusal> refused = storeRefusal(f.installation(), c.path, "P");
        if (c.reason == nullptr) {
            EXPECT_FALSE(refused) << c.what;
            continue;
        }
        // The lines below dereference the optional, so an accepted path has to end the test here.
        ASSERT_TRUE(refused) << c.what;
        EXPECT_EQ(refused->subject, "plan_path") << c.what;
        EXPECT_EQ(refused->reason, c.reason) << c.what;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix check.
        EXPECT_EQ(refused->message.rfind("plan_path: P ", 0), 0u) << refused->message;
    }
}

// A system that fails on request: a query of one path, the secure generator, the temporary
// file, the detached start.
class Failing : public testing::ForwardingSystem {
public:
    FileInfo queryFile(const Path& p) override {
        // Each path ends with the empty string, so without the empty check a cleared field would
        // fail every query. With "media.pak" set, any path with that ending fails and the others
        // are forwarded.
        const bool refused = !unqueryable.empty() && p.ends_with(unqueryable);
        return refused ? FileInfo{} : ForwardingSystem::queryFile(p);
    }
    Result<void> secureRandom(unsigned char* b, std::size_t n) override {
        // storePlan draws the transaction id before it checks fields or staged files, so this
        // failure is answered ahead of those checks.
        return noRandom ? testing::failWith() : ForwardingSystem::secureRandom(b, n);
    }
    Result<FileHandle> createTemporary(const Path& p) override {
        return noWrite ? testing::failWith() : ForwardingSystem::createTemporary(p);
    }
    // This fails whatever the flags say, so no case can launch a real helper. The 2 comes back as
    // the error whose text startHelper puts in its message.
    Result<std::uint32_t> startDetached(const Path&, const std::vector<NativeString>&,
                                        const Path&) override {
        return testing::failWith(2);
    }

    /// The end of the paths whose query fails, whatever separators the system writes before it.
    Path unqueryable;
    bool noRandom = false, noWrite = false;
};

// Each word a refusal gives once its cause is real, and the answer that comes with it; words
// found by other suites (the C interface's, the repair's) are not repeated here.
TEST(RefusalWords, EachCauseGivesItsWord) {
    testing::ReleaseFixture f;
    Failing failing;
    Session s;
    // The session keeps a pointer to the system, so failing is declared before it and outlives it.
    // The open itself queries the helper, so it must run while no fault is set.
    ASSERT_EQ(openSession(nativeToUtf8(testing::siblingExecutable("tolvarine-helper")),
                          nativeToUtf8(f.root()), s, failing),
              Done);
    const std::string plan = nativeToUtf8(f.planPath());
    std::string id;
    // The fixture has no trust store here, so writePlan skips the staged check and gets as far as
    // creating the file.
    const auto write = [&] { return writePlan(s, plan, 1, 2, f.plan().items, id); };
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::function<Answer()> call;
        // The helper's own exit codes are written as numbers: 5 is VerifyFailed, for a staged
        // item, and 3 is PathRejected, for the plan path.
        int code;
        const char* subject;
        const char* reason;
    } cases[] = {
        {"a staged file that cannot be queried",
         [&] { failing.unqueryable = pathFromAscii("media.pak"); },
         [&] { return verifyPlan(s, plan); }, 5, "media.pak", "unreadable"},
        {"a plan file that cannot be queried",
         [&] { failing.unqueryable = pathFromAscii("update.plan"); },
         [&] { return verifyPlan(s, plan); }, 3, "plan_path", "unreadable"},
        {"an empty plan path, which names no path on any system", [] {},
         [&] { return verifyPlan(s, ""); }, ArgumentRefused, "plan_path", "not-utf8"},
        {"no random bytes", [&] { failing.noRandom = true; }, write, SystemFailed,
         "transaction_id", "no-random"},
        {"a plan that cannot be written", [&] { failing.noWrite = true; }, write, SystemFailed,
         "plan_path", "not-written"},
        {"a helper that cannot start", [] {},
         [&] { return startApply(s, plan, 1000, std::nullopt); }, HelperFailed, "helper",
         "not-started"},
        {"a root that became a link since the open",
         [&] {
             testing::makeDirectories(f / "real");
             testing::writeBytes(f / "real/update.plan", "a plan");
             // Inside the lambda a failed assertion leaves only the lambda; the case's call still
             // runs.
             ASSERT_TRUE(testing::makeSymlink(f / "real", f / "linked", true));
             // The root is swapped behind openSession's back, since opening validates it. It is
             // not put back, so this case has to stay last.
             s.root = f / "linked";
         },
         [&] { return verifyPlan(s, nativeToUtf8(f / "linked/update.plan")); }, 3, "plan_path",
         "refused"},
    };
    for (const auto& c : cases) {
        // All cases share one system, so old faults are cleared first. A leftover "update.plan",
        // for instance, would make startApply refuse the plan path before it tried the helper.
        failing.unqueryable.clear();
        failing.noRandom = failing.noWrite = false;
        c.arrange();
        const Answer answer = c.call();
        EXPECT_EQ(answer.code, c.code) << c.what;
        EXPECT_EQ(answer.refusal.subject, c.subject) << c.what;
        EXPECT_EQ(answer.refusal.reason, c.reason) << c.what << ": " << answer.refusal.message;
    }
}

// A release signed by key 0 for a store that trusts key 0, staged and planned; each case then
// breaks one rule of the signed release, the staged files still passing their own check.
const struct SignedCase {
    const char* what;
    // Runs on a release that is already staged and trusted, so it changes only what its case
    // breaks.
    std::function<void(testing::ReleaseFixture&)> stage;
    const char* subject;
    const char* reason;
} SignedCases[] = {
    {"a signature by an untrusted key",
     [](testing::ReleaseFixture& f) { testing::stageSignedBy(f, testing::testKeyPair(1)); },
     "release.manifest.sig", "release-signature"},
    {"a manifest of another product",
     [](testing::ReleaseFixture& f) {
         // The trusted key 0 signs this manifest, so the signature holds and the product name is
         // what fails.
         const std::string manifest = testing::manifestFor(f, {}, "another-product");
         testing::stageSigned(f, manifest,
                              testing::signedBy(testing::testKeyPair(0).privateKey, manifest));
     },
     "release.manifest.json", "release-product"},
    {"a plan whose media.pak differs from the manifest",
     [](testing::ReleaseFixture& f) {
         testing::writeBytes(f.stagedPath(2), "media.pak of another build");
         PlanItem& media = f.plan().items[2];
         // The new text is 26 bytes long. Size and digest must both match it, or the staged file's
         // own check would refuse before the manifest is compared.
         media.size = 26;
         ASSERT_TRUE(sha256File(realSystem(), f.stagedPath(2), media.sha256));
         // verifyPlan reads the plan from disk, so the changed item has to be written back.
         f.writePlan();
     },
     "files.media.pak.sha256", "release-manifest"},
    {"a sequence not above the installed one",
     [](testing::ReleaseFixture& f) { ASSERT_TRUE(writeSequenceFile(f.installation(), 42).ok()); },
     "sequence", "release-downgrade"},
    {"a plan not built on the installed release",
     [](testing::ReleaseFixture& f) { ASSERT_TRUE(writeSequenceFile(f.installation(), 40).ok()); },
     "previous_sequence", "release-downgrade"},
    {"a trust store that does not read",
     [](testing::ReleaseFixture& f) {
         // A store that is present but unreadable refuses the release; it does not count as having
         // no store.
         testing::writeBytes(f.installation().trustPath(), "not a store\n");
     },
     ".tolvarine-trust", "trust-store"},
};

TEST(SignedReleaseRefusal, EachCauseGivesItsWordAndNoPlanIsWritten) {
    for (const SignedCase& c : SignedCases) {
        // Each case rewrites files under the root, so each gets its own fixture.
        testing::ReleaseFixture f;
        testing::writeStore(f, {testing::testKeyPair(0).publicKeyDer});
        testing::stageSignedBy(f, testing::testKeyPair(0));
        c.stage(f);
        Session s;
        ASSERT_EQ(openSession(nativeToUtf8(testing::siblingExecutable("tolvarine-helper")),
                              nativeToUtf8(f.root()), s, realSystem()),
                  Done);
        const Answer verified = verifyPlan(s, nativeToUtf8(f.planPath()));
        EXPECT_EQ(verified.code, answerCode(ExitCode::VerifyFailed)) << c.what;
        EXPECT_EQ(verified.refusal.subject, c.subject) << c.what;
        EXPECT_EQ(verified.refusal.reason, c.reason) << c.what << ": " << verified.refusal.message;
        std::string id;
        // The same sequences and items as the plan file go in from memory, under a new name, so a
        // file there could come only from this call.
        const Answer written = writePlan(s, nativeToUtf8(f / "new.plan"), f.plan().previousSequence,
                                         f.plan().nextSequence, f.plan().items, id);
        EXPECT_EQ(written.code, verified.code) << c.what;
        // Equal messages show that writing runs the same release check as verifying.
        EXPECT_EQ(written.refusal.message, verified.refusal.message) << c.what;
        EXPECT_FALSE(testing::exists(f / "new.plan")) << c.what;
        // The caller's id is set only after the file is stored, though one was already drawn
        // inside.
        EXPECT_TRUE(id.empty()) << c.what;
    }
}

// The message carries what the typed reason holds: the numbers and products a person compares.
TEST(SignedReleaseRefusal, TheMessageSaysWhatWasComparedWithWhat) {
    const ReleaseVerdict downgrade = DowngradeRefused{"sequence", 42, 43};
    // A downgrade's message does not use the product argument, so "p" must not appear in it.
    EXPECT_EQ(signedReleaseRefusal(downgrade, "p").message,
              "sequence: the signed sequence 42 is not above 43, installed or confirmed here "
              "(release-downgrade)");
    const ReleaseVerdict product = ProductRefused{"other"};
    EXPECT_EQ(signedReleaseRefusal(product, "mine").message,
              "release.manifest.json: names the product \"other\", this installation's is "
              "\"mine\" (release-product)");
}

// Without a trust source nothing is signature-checked: an untrusted signature passes as before.
TEST(SignedReleaseRefusal, NoTrustSourceChecksNoSignature) {
    testing::ReleaseFixture f;
    // This is the staging of the untrusted key case above; the only difference is that no store is
    // written, so verifySigned returns before it looks at the signature.
    testing::stageSignedBy(f, testing::testKeyPair(1));
    Session s;
    ASSERT_EQ(openSession(nativeToUtf8(testing::siblingExecutable("tolvarine-helper")),
                          nativeToUtf8(f.root()), s, realSystem()),
              Done);
    EXPECT_EQ(verifyPlan(s, nativeToUtf8(f.planPath())).code, Done);
}

}  // namespace
}  // namespace tolvarine::client
