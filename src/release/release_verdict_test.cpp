// Every way a verdict is said, from the one verdict: the trace line and the record's step and
// item, the application's subject and sentence, and the publisher's line and exit code.
#include "release/release_verdict.h"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

// One refusal and what the functions of the header must answer for it. `name` is no input: it
// labels a failed expectation, since a single test walks the whole table.
struct Said {
    const char* name;
    ReleaseVerdict verdict;
    // Expected from releaseStep and again inside releaseOutcome, so the two cannot drift apart for
    // a row.
    Step step;
    // The signed file at fault, not the member inside it: a wrong digest at
    // "files.things.pak.sha256" is still recorded against "release.manifest.json", and the
    // SignatureRefused rows alone expect "release.manifest.sig".
    const char* item;
    // Keeps the member as the verdict spells it, "previousSequence" included, and keeps an empty
    // one too: a refusal of the whole manifest reads "member= fault=byte-order-mark".
    const char* trace;
    // The verdict's member where it holds a non-empty one, else the signed file: "files" stays
    // "files", while an empty member gives "release.manifest.json". "previousSequence" is the one
    // respelled, as "previous_sequence".
    const char* subject;
    // The sentence that follows the subject, with "mine" as the installation's product. Its
    // closing bracket holds the fault's word, or "release-product" and "release-downgrade" for the
    // two verdicts that carry no fault.
    const char* why;
    ExitCode publisherCode;
    // Differs is worded from the member's last part: "files.media.pak.size" becomes "media.pak:
    // its size differs from files.media.pak in the manifest". The other mismatches keep word and
    // member, as in "no-key-left at trust.retire", and an empty member drops the "at".
    const char* publisherLine;
};

// Each refusing alternative of ReleaseVerdict has at least one row. DowngradeRefused needs two,
// because `member` decides what the pair of numbers means: "sequence" 42 had to pass 43, while
// "previousSequence" 40 had to equal 41.
const Said Cases[] = {
    {"an invalid signature", SignatureRefused{SignatureFault::Invalid, 0}, Step::ReleaseSignature,
     "release.manifest.sig", "apply: release signature refused, verdict=invalid",
     "release.manifest.sig", "no trusted key verifies it over release.manifest.json (invalid)",
     ExitCode::VerifyFailed, "release.manifest.sig: no key given verifies the manifest"},
    {"a malformed signature", SignatureRefused{SignatureFault::Malformed, 0},
     Step::ReleaseSignature, "release.manifest.sig",
     "apply: release signature refused, verdict=malformed", "release.manifest.sig",
     "no trusted key verifies it over release.manifest.json (malformed)", ExitCode::VerifyFailed,
     "release.manifest.sig: not a DER ECDSA P-256 signature"},
    {"a failed check", SignatureRefused{SignatureFault::ProviderFailed, 9},
     Step::ReleaseSignature, "release.manifest.sig",
     "apply: release signature refused, verdict=failed", "release.manifest.sig",
     "no trusted key verifies it over release.manifest.json (failed)", ExitCode::IoFailed,
     "the system's cryptography failed (error 9)"},
    {"a manifest that does not read",
     ManifestUnread{ManifestRefusal{ManifestFault::DuplicateMember, "files"}},
     Step::ReleaseManifest, "release.manifest.json",
     "apply: release manifest refused, member=files fault=duplicate-member", "files",
     "the signed manifest is refused (duplicate-member)", ExitCode::VerifyFailed,
     "release.manifest.json: duplicate-member at files"},
    {"a whole manifest refused", ManifestUnread{ManifestRefusal{ManifestFault::ByteOrderMark, ""}},
     Step::ReleaseManifest, "release.manifest.json",
     "apply: release manifest refused, member= fault=byte-order-mark", "release.manifest.json",
     "the signed manifest is refused (byte-order-mark)", ExitCode::VerifyFailed,
     "release.manifest.json: byte-order-mark"},
    {"a digest the plan does not have",
     ManifestRefused{ManifestMismatch::Differs, "files.things.pak.sha256"}, Step::ReleaseManifest,
     "release.manifest.json",
     "apply: release manifest refused, member=files.things.pak.sha256 fault=differs",
     "files.things.pak.sha256", "the plan differs from the signed manifest (differs)",
     ExitCode::VerifyFailed,
     "things.pak: its digest differs from files.things.pak in the manifest"},
    {"a size the folder does not have",
     ManifestRefused{ManifestMismatch::Differs, "files.media.pak.size"}, Step::ReleaseManifest,
     "release.manifest.json",
     "apply: release manifest refused, member=files.media.pak.size fault=differs",
     "files.media.pak.size", "the plan differs from the signed manifest (differs)",
     ExitCode::VerifyFailed, "media.pak: its size differs from files.media.pak in the manifest"},
    {"no key left", ManifestRefused{ManifestMismatch::NoKeyLeft, "trust.retire"},
     Step::ReleaseManifest, "release.manifest.json",
     "apply: release manifest refused, member=trust.retire fault=no-key-left", "trust.retire",
     "the trust change would leave no trusted key (no-key-left)", ExitCode::VerifyFailed,
     "release.manifest.json: no-key-left at trust.retire"},
    {"an added key refused", ManifestRefused{ManifestMismatch::KeyRefused, "trust.add[0]"},
     Step::ReleaseManifest, "release.manifest.json",
     "apply: release manifest refused, member=trust.add[0] fault=key-refused", "trust.add[0]",
     "the key it adds is no P-256 key (key-refused)", ExitCode::VerifyFailed,
     "release.manifest.json: key-refused at trust.add[0]"},
    {"an added key retired", ManifestRefused{ManifestMismatch::KeyRetired, "trust.add[1]"},
     Step::ReleaseManifest, "release.manifest.json",
     "apply: release manifest refused, member=trust.add[1] fault=key-retired", "trust.add[1]",
     "the key it adds was retired (key-retired)", ExitCode::VerifyFailed,
     "release.manifest.json: key-retired at trust.add[1]"},
    {"another product", ProductRefused{"other"}, Step::ReleaseProduct, "release.manifest.json",
     "apply: release product refused, product=other", "release.manifest.json",
     "names the product \"other\", this installation's is \"mine\" (release-product)",
     ExitCode::VerifyFailed, "release.manifest.json: names the product \"other\""},
    {"a downgrade", DowngradeRefused{"sequence", 42, 43}, Step::ReleaseDowngrade,
     "release.manifest.json", "apply: release downgrade refused, member=sequence signed=42 floor=43",
     "sequence", "the signed sequence 42 is not above 43, installed or confirmed here "
     "(release-downgrade)", ExitCode::VerifyFailed,
     "sequence: the signed sequence 42 is not above 43, installed or confirmed here"},
    {"a plan not built on the installed release", DowngradeRefused{"previousSequence", 40, 41},
     Step::ReleaseDowngrade, "release.manifest.json",
     "apply: release downgrade refused, member=previousSequence signed=40 floor=41",
     "previous_sequence", "is 40, not the installed release.sequence 41 (release-downgrade)",
     ExitCode::VerifyFailed,
     "previousSequence: is 40, not the installed release.sequence 41"},
};

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so one changed wording
// shows every row it touches.
TEST(ReleaseVerdict, EachRefusalIsSaidAlikeWhereverItIsShown) {
    for (const Said& c : Cases) {
        EXPECT_FALSE(accepted(c.verdict)) << c.name;
        EXPECT_EQ(releaseStep(c.verdict), c.step) << c.name;
        const Outcome outcome = releaseOutcome(c.verdict);
        // Fixed rather than taken from the row: a failed provider gives the publisher IoFailed,
        // yet the installation's outcome is VerifyFailed like any other refusal.
        EXPECT_EQ(outcome.code, ExitCode::VerifyFailed) << c.name;
        EXPECT_EQ(outcome.step, c.step) << c.name;
        EXPECT_EQ(outcome.item, c.item) << c.name;
        EXPECT_EQ(releaseTraceLine(c.verdict), c.trace) << c.name;
        EXPECT_EQ(releaseSubject(c.verdict), c.subject) << c.name;
        // The product passed here shows up in the ProductRefused row alone; the other sentences
        // must not depend on it.
        EXPECT_EQ(releaseWhy(c.verdict, "mine"), c.why) << c.name;
        const PublisherReason reason = publisherReason(c.verdict);
        EXPECT_EQ(reason.code, c.publisherCode) << c.name;
        EXPECT_EQ(reason.line, c.publisherLine) << c.name;
    }
}

// The functions can be called without testing accepted() first: an accepted verdict gives Done and
// empty text, not an error.
TEST(ReleaseVerdict, AnAcceptedReleaseIsDoneAndSaysNothing) {
    // The empty manifest and store are enough, since these answers follow from which alternative
    // the variant holds.
    const ReleaseVerdict verdict = ReleaseAccepted{"id", {}, {}};
    EXPECT_TRUE(accepted(verdict));
    EXPECT_TRUE(releaseOutcome(verdict).ok());
    EXPECT_EQ(releaseStep(verdict), Step::Done);
    EXPECT_EQ(releaseWord(verdict), "");
    EXPECT_EQ(releaseTraceLine(verdict), "");
}

}  // namespace
}  // namespace tolvarine
