/*
 * Turns a release verdict into what callers report: a step, a word and a member, and from these an
 * outcome, a trace line and sentences for people. The functions keep no state and read nothing but
 * their arguments. releaseStep, releaseWord and releaseMember are the base, and the others build
 * on them so that their reports agree. Installations get releaseSubject and releaseWhy, while the
 * publisher gets publisherReason, with its own exit codes and wording.
 */
#include "release/release_verdict.h"

#include <array>

#include "core/trace_lines.h"

namespace tolvarine {
namespace {

constexpr auto SignatureWords = TOLVARINE_WORD_ARRAY(TOLVARINE_SIGNATURE_FAULTS);
constexpr auto MismatchWords = TOLVARINE_WORD_ARRAY(TOLVARINE_MANIFEST_MISMATCHES);
// Picks the third field of each list entry. The comma it ends with separates the array's elements,
// and the array takes its size from their number.
#define TOLVARINE_MISMATCH_SENTENCE(name, word, sentence) std::string_view{sentence},
// Built from the same list as MismatchWords, so one mismatch finds its word and its sentence at
// the same place in both.
constexpr std::array MismatchSentences{TOLVARINE_MANIFEST_MISMATCHES(TOLVARINE_MISMATCH_SENTENCE)};
#undef TOLVARINE_MISMATCH_SENTENCE

// Joins several lambdas into one visitor. The using line puts their call operators into one
// overload set; without it a call would be ambiguous between the bases. A lambda for an exact type
// wins over one taking `const auto&`, which serves as the fallback.
template <class... Forms>
struct Overloaded : Forms... {
    using Forms::operator()...;
};
// Lets the compiler work out the lambda types from the braces, which C++17 does not do by itself
// for an aggregate.
template <class... Forms>
Overloaded(Forms...) -> Overloaded<Forms...>;

// The member that names the plan's previous sequence, and the plan's argument it stands for.
constexpr std::string_view PreviousMember = "previousSequence";

std::string downgradeWhy(const DowngradeRefused& r) {
    // Here r.sequence is the plan's previous sequence. The text begins with "is" because it
    // follows a subject: with 0 and 41 it reads "is 0, not the installed release.sequence 41".
    if (r.member == PreviousMember)
        return "is " + std::to_string(r.sequence) + ", not the installed release.sequence " +
               std::to_string(r.floor);
    return "the signed sequence " + std::to_string(r.sequence) + " is not above " +
           std::to_string(r.floor) + ", installed or confirmed here";
}

// A content file's digest or size that differs, in the publisher's words; empty for any other
// member.
std::string fileDiffers(std::string_view member) {
    // Compares against the known names instead of splitting at dots, because a file name has a dot
    // of its own. "files.media.pak.size" gives "media.pak: its size differs from files.media.pak
    // in the manifest".
    for (const std::string_view name : ManifestFileNames) {
        const std::string file = "files." + std::string(name);
        for (const std::string_view field : {"size", "sha256"})
            if (member == file + "." + std::string(field))
                return std::string(name) + ": its " +
                       (field == "size" ? "size" : "digest") + " differs from " + file +
                       " in the manifest";
    }
    return {};
}

std::string manifestLine(const ManifestRefused& r) {
    // The sentence is used for a Differs mismatch alone. Other members and mismatches get the
    // general form, such as "release.manifest.json: differs at sequence".
    if (std::string line = fileDiffers(r.member);
        r.mismatch == ManifestMismatch::Differs && !line.empty())
        return line;
    return std::string(ManifestItemName) + ": " + std::string(wordOf(MismatchWords, r.mismatch)) +
           " at " + r.member;
}

// Both ways of refusing a manifest say the member and the word.
std::string manifestTraceLine(const ReleaseVerdict& verdict) {
    return traceText<TraceLine::ReleaseManifestRefused>(releaseMember(verdict),
                                                        releaseWord(verdict));
}

}  // namespace

Step releaseStep(const ReleaseVerdict& verdict) {
    // In the order of the variant's alternatives.
    constexpr std::array Steps{Step::Done,            Step::ReleaseSignature, Step::ReleaseManifest,
                               Step::ReleaseManifest, Step::ReleaseProduct,   Step::ReleaseDowngrade};
    // Catches an alternative added or removed, but not two that change places: their steps must
    // then be moved by hand.
    static_assert(Steps.size() == std::variant_size_v<ReleaseVerdict>);
    return Steps[verdict.index()];
}

std::string_view releaseWord(const ReleaseVerdict& verdict) {
    // The last form takes the product and downgrade refusals, which have no finer fault and use
    // their step's word. A new alternative would land there too, without a compile error.
    return std::visit(
        Overloaded{
            [](const ReleaseAccepted&) { return std::string_view{}; },
            [](const SignatureRefused& r) { return wordOf(SignatureWords, r.fault); },
            [](const ManifestUnread& r) { return manifestFaultWord(r.refusal.fault); },
            [](const ManifestRefused& r) { return wordOf(MismatchWords, r.mismatch); },
            [&](const auto&) { return stepWord(releaseStep(verdict)); },
        },
        verdict);
}

std::string_view releaseMember(const ReleaseVerdict& verdict) {
    // The views point into the verdict's own strings, so they must not outlive it. Signature and
    // product refusals have no member and give an empty view.
    return std::visit(Overloaded{
                          [](const ManifestUnread& r) { return std::string_view(r.refusal.member); },
                          [](const ManifestRefused& r) { return std::string_view(r.member); },
                          [](const DowngradeRefused& r) { return std::string_view(r.member); },
                          [](const auto&) { return std::string_view{}; },
                      },
                      verdict);
}

Outcome releaseOutcome(const ReleaseVerdict& verdict) {
    // A refusal is VerifyFailed whatever its cause, a failing provider included; publisherReason
    // tells that one apart.
    if (accepted(verdict)) return Outcome::done();
    // A signature refusal names the signature's file; the others name the manifest, whose contents
    // they are about.
    const bool signature = std::holds_alternative<SignatureRefused>(verdict);
    Outcome refused = Outcome::at(ExitCode::VerifyFailed, releaseStep(verdict),
                                  std::string(signature ? SignatureItemName : ManifestItemName));
    refused.member = releaseMember(verdict);
    return refused;
}

std::string releaseTraceLine(const ReleaseVerdict& verdict) {
    return std::visit(
        Overloaded{
            [](const ReleaseAccepted&) { return std::string(); },
            [&](const SignatureRefused&) {
                return traceText<TraceLine::ReleaseSignatureRefused>(releaseWord(verdict));
            },
            [&](const ManifestUnread&) { return manifestTraceLine(verdict); },
            [&](const ManifestRefused&) { return manifestTraceLine(verdict); },
            [](const ProductRefused& r) {
                return traceText<TraceLine::ReleaseProductRefused>(r.product);
            },
            [](const DowngradeRefused& r) {
                // The member tells how to read the two numbers: for "previousSequence" the first
                // is the plan's, for "sequence" the release's.
                return traceText<TraceLine::ReleaseDowngradeRefused>(
                    r.member, std::to_string(r.sequence), std::to_string(r.floor));
            },
        },
        verdict);
}

std::string releaseSubject(const ReleaseVerdict& verdict) {
    const std::string_view member = releaseMember(verdict);
    // Tested before the general case, which would give the member's own spelling instead of the
    // argument's.
    if (member == PreviousMember) return "previous_sequence";
    if (!member.empty()) return std::string(member);
    const bool signature = std::holds_alternative<SignatureRefused>(verdict);
    return std::string(signature ? SignatureItemName : ManifestItemName);
}

std::string releaseWhy(const ReleaseVerdict& verdict, std::string_view product) {
    // The text follows releaseSubject's, so most branches are clauses without a subject of their
    // own. std::visit needs one return type, hence the conversions to std::string.
    const std::string why = std::visit(
        Overloaded{
            [](const ReleaseAccepted&) { return std::string("is refused"); },
            [](const SignatureRefused&) {
                return "no trusted key verifies it over " + std::string(ManifestItemName);
            },
            [](const ManifestUnread&) { return std::string("the signed manifest is refused"); },
            [](const ManifestRefused& r) {
                return std::string(wordOf(MismatchSentences, r.mismatch));
            },
            [&](const ProductRefused& r) {
                return "names the product \"" + r.product + "\", this installation's is \"" +
                       std::string(product) + "\"";
            },
            [](const DowngradeRefused& r) { return downgradeWhy(r); },
        },
        verdict);
    // The word closes the sentence in brackets, as in "... is not above 50, installed or confirmed
    // here (release-downgrade)".
    return why + " (" + std::string(releaseWord(verdict)) + ")";
}

PublisherReason publisherReason(const ReleaseVerdict& verdict) {
    const std::string manifest(ManifestItemName), signature(SignatureItemName);
    return std::visit(
        Overloaded{
            [](const ReleaseAccepted&) { return PublisherReason{ExitCode::Ok, {}}; },
            [&](const SignatureRefused& r) {
                // A failing provider has not judged the signature, so this is IoFailed with the
                // provider's error number, not VerifyFailed.
                if (r.fault == SignatureFault::ProviderFailed)
                    return PublisherReason{ExitCode::IoFailed,
                                           "the system's cryptography failed (error " +
                                               std::to_string(r.error) + ")"};
                if (r.fault == SignatureFault::Malformed)
                    return PublisherReason{ExitCode::VerifyFailed,
                                           signature + ": not a DER ECDSA P-256 signature"};
                // Covers both faults that are left: a signature that does not match, and keys that
                // were refused.
                return PublisherReason{ExitCode::VerifyFailed,
                                       signature + ": no key given verifies the manifest"};
            },
            [](const ManifestUnread& r) {
                return PublisherReason{ExitCode::VerifyFailed, manifestRefusalLine(r.refusal)};
            },
            [](const ManifestRefused& r) {
                return PublisherReason{ExitCode::VerifyFailed, manifestLine(r)};
            },
            [&](const ProductRefused& r) {
                // Names the manifest's product alone, as there is no installation's product among
                // the arguments to set against it.
                return PublisherReason{ExitCode::VerifyFailed,
                                       manifest + ": names the product \"" + r.product + "\""};
            },
            [&](const DowngradeRefused& r) {
                return PublisherReason{ExitCode::VerifyFailed, r.member + ": " + downgradeWhy(r)};
            },
        },
        verdict);
}

std::string manifestRefusalLine(const ManifestRefusal& refusal) {
    std::string text = std::string(ManifestItemName) + ": " +
                       std::string(manifestFaultWord(refusal.fault));
    // Some faults concern the whole text and have no member: "release.manifest.json:
    // byte-order-mark", but "release.manifest.json: out-of-range at sequence".
    return refusal.member.empty() ? text : text + " at " + refusal.member;
}

}  // namespace tolvarine
