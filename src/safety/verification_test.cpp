#include "safety/verification.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/path_text.h"
#include "platform/system.h"
#include "support/files.h"
#include "support/storage_system.h"

namespace tolvarine {
namespace {

using testing::TempDir;

bool windowsFlavour() { return NativePathText::isAbsolute(pathFromAscii("C:\\x")); }

std::string hex(const unsigned char (&bytes)[32]) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// The digest of bytes fed to the platform's hash in one piece.
std::string digestOf(std::string_view bytes) {
    const std::unique_ptr<Sha256> hash = realSystem().createSha256();
    unsigned char out[32] = {};
    if (hash == nullptr ||
        !hash->update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) ||
        !hash->finish(out))
        return "hash failed";
    return hex(out);
}

// Wraps the real hash and records the size of every update.
class RecordingSha256 : public Sha256 {
public:
    RecordingSha256(std::unique_ptr<Sha256> inner, std::vector<std::size_t>& sizes,
                    std::mutex& mutex)
        : inner_(std::move(inner)), sizes_(sizes), mutex_(mutex) {}
    bool update(const unsigned char* data, std::size_t size) override {
        {
            const std::lock_guard lock(mutex_);
            sizes_.push_back(size);
        }
        return inner_->update(data, size);
    }
    bool finish(unsigned char (&digest)[32]) override { return inner_->finish(digest); }

private:
    std::unique_ptr<Sha256> inner_;
    std::vector<std::size_t>& sizes_;
    std::mutex& mutex_;
};

// Counts the file operations of the checks and can fail reads or the hash provider. The tasks of
// a batch may call it from several threads at once.
class CountingSystem : public testing::StorageSystem {
public:
    using StorageSystem::StorageSystem;
    Attributes queryAttributes(const Path& p) override {
        const std::lock_guard lock(mutex);
        ++calls;
        return ForwardingSystem::queryAttributes(p);
    }
    FileInfo queryFile(const Path& p) override {
        const std::lock_guard lock(mutex);
        ++calls;
        ++queryFileCalls[p];
        return ForwardingSystem::queryFile(p);
    }
    FinalPath finalPath(const Path& p) override {
        const std::lock_guard lock(mutex);
        ++calls;
        return ForwardingSystem::finalPath(p);
    }
    Result<FileHandle> openForReading(const Path& p) override {
        const std::lock_guard lock(mutex);
        ++calls;
        const Result<FileHandle> done = ForwardingSystem::openForReading(p);
        opens += done ? 1 : 0;
        if (done) opened[*done] = p;
        return done;
    }
    Result<std::size_t> readFile(FileHandle f, unsigned char* b, std::size_t c) override {
        const std::lock_guard lock(mutex);
        ++calls;
        ++reads;
        ++readsOf[opened[f]];
        if (reads == failRead) return testing::failWith();
        return ForwardingSystem::readFile(f, b, c);
    }
    void closeFile(FileHandle f) override {
        const std::lock_guard lock(mutex);
        ++closes;
        ForwardingSystem::closeFile(f);
    }
    std::unique_ptr<Sha256> createSha256() override {
        const std::lock_guard lock(mutex);
        ++calls;
        if (noProvider) return nullptr;
        return std::make_unique<RecordingSha256>(ForwardingSystem::createSha256(), updates,
                                                 mutex);
    }

    int calls = 0;
    int opens = 0;
    int reads = 0;
    int closes = 0;
    int failRead = 0;  // the 1-based read that fails; 0 for none
    bool noProvider = false;
    std::map<Path, int> queryFileCalls;
    std::vector<std::size_t> updates;
    std::map<Path, int> readsOf;
    std::map<FileHandle, Path> opened;
    std::mutex mutex;
};

// ---- sha256File ---------------------------------------------------------------------------

struct Vector {
    const char* name;
    std::string bytes;
    const char* digest;
};

TEST(Sha256File, MatchesTheStandardVectors) {
    const TempDir dir;
    const std::vector<Vector> vectors{
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& v : vectors) {
        const Path file = dir / "vector.bin";
        testing::writeBytes(file, v.bytes);
        std::string digest;
        ASSERT_TRUE(sha256File(realSystem(), file, digest)) << v.name;
        EXPECT_EQ(digest, v.digest) << v.name;
    }
}

// Lengths around the buffer size: a whole multiple ends with a read that delivers nothing, and
// that read must not reach the hash.
TEST(Sha256File, FeedsOnlyTheBytesRead) {
    const TempDir dir;
    for (const std::size_t size :
         {HashBlockSize - 1, HashBlockSize, HashBlockSize + 1, 2 * HashBlockSize}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
        const Path file = dir / "chunks.bin";
        testing::writeBytes(file, bytes);
        CountingSystem counting;
        std::string digest;
        {
            ASSERT_TRUE(sha256File(counting, file, digest)) << size;
        }
        EXPECT_EQ(digest, digestOf(bytes)) << size;
        std::size_t total = 0;
        for (const std::size_t update : counting.updates) {
            EXPECT_GT(update, 0u) << size;
            EXPECT_LE(update, HashBlockSize) << size;
            total += update;
        }
        EXPECT_EQ(total, size);
        EXPECT_EQ(counting.closes, counting.opens) << size;
    }
}

TEST(Sha256File, MissingFileLeavesTheOutputUntouched) {
    const TempDir dir;
    std::string digest = "earlier";
    EXPECT_FALSE(sha256File(realSystem(), dir / "missing.bin", digest));
    EXPECT_EQ(digest, "earlier");
}

// A read error ends the stream like its end: the digest covers what was read, and the file is
// closed on that path and when the provider cannot be opened.
TEST(Sha256File, ReadErrorAndMissingProvider) {
    const TempDir dir;
    const std::string bytes(HashBlockSize * 2 + 10, 'q');
    const Path file = dir / "file.bin";
    testing::writeBytes(file, bytes);

    CountingSystem failingRead;
    failingRead.failRead = 2;
    std::string digest;
    {
        ASSERT_TRUE(sha256File(failingRead, file, digest));
    }
    EXPECT_EQ(digest, digestOf(std::string_view(bytes).substr(0, HashBlockSize)));
    EXPECT_EQ(failingRead.reads, 2);
    EXPECT_EQ(failingRead.opens, 1);
    EXPECT_EQ(failingRead.closes, 1);

    CountingSystem noProvider;
    noProvider.noProvider = true;
    digest = "earlier";
    {
        EXPECT_FALSE(sha256File(noProvider, file, digest));
    }
    EXPECT_EQ(digest, "earlier");
    EXPECT_EQ(noProvider.opens, 1);
    EXPECT_EQ(noProvider.closes, 1);
    EXPECT_EQ(noProvider.reads, 0);
}

// Sizes past 32 bits come through exactly; hashing 4 GiB is left to the native build, where it
// takes seconds rather than minutes.
TEST(Sha256File, SparseFileBeyondFourGiB) {
    const TempDir dir;
    const Path file = dir / "sparse.bin";
    const std::uint64_t offset = (std::uint64_t{1} << 32) + 1;
    {
        std::ofstream out(std::filesystem::path(file), std::ios::binary | std::ios::trunc);
        out.seekp(static_cast<std::streamoff>(offset));
        out.put('x');
        ASSERT_TRUE(out.good());
    }
    const FileInfo info = realSystem().queryFile(file);
    ASSERT_EQ(info.presence, Presence::Present);
    EXPECT_TRUE(info.regular);
    EXPECT_EQ(info.size, offset + 1);
    if (windowsFlavour()) GTEST_SKIP() << "hashing 4 GiB is too slow under emulation";
    std::string digest;
    ASSERT_TRUE(sha256File(realSystem(), file, digest));
    // SHA-256 of 2^32 + 1 zero bytes followed by "x".
    EXPECT_EQ(digest, "54838dfbcba3a6b3de46a4c95c8809e51fffc1067c12b1b9b9db8327a0895884");
}

// ---- verifyStagedItems and verifyCurrentItems ---------------------------------------------

// Five staged files under root/staged (one a level deeper), each also installed under the root,
// and a plan that describes them exactly.
class Release : public ::testing::Test {
public:
    void SetUp() override {
        root = dir / "app";
        for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i) {
            const std::string name(ExpectedItemNames[i]);
            const std::string bytes = "release 2 of " + name + std::string(100 + i, '.');
            const std::string staged = (i == 2 ? "staged/deep/" : "staged/") + name;
            testing::writeBytes(dir / ("app/" + staged), bytes);
            testing::writeBytes(dir / ("app/" + name), bytes);
            plan.items.push_back(PlanItem{name, staged, digestOf(bytes), bytes.size()});
        }
    }

    Path staged(std::size_t i) const {
        return joinPath(root, testing::native(plan.items[i].stagedPath));
    }

    TempDir dir;
    Path root;
    Plan plan;
};

TEST_F(Release, MatchingFilesPass) {
    EXPECT_TRUE(verifyStagedItems(Installation(root, realSystem()), plan).ok());
    EXPECT_TRUE(verifyCurrentItems(Installation(root, realSystem()), plan).ok());
}

// The installed file is found by name, the staged one by stagedPath; each check reads its own.
TEST_F(Release, EachCheckExaminesItsOwnFile) {
    testing::writeBytes(dir / "app/media.pak", "something else");
    EXPECT_TRUE(verifyStagedItems(Installation(root, realSystem()), plan).ok());
    EXPECT_FALSE(verifyCurrentItems(Installation(root, realSystem()), plan).ok());
    testing::writeBytes(dir / "app/staged/core.pak", "something else");
    EXPECT_FALSE(verifyStagedItems(Installation(root, realSystem()), plan).ok());
}

// Inside the application its threads come first, and its files stay the application's: the
// check there reads one file at a time on the caller's thread and holds none, where apply, told
// that reading at once costs no seek, holds every file and may spread them over threads.
TEST_F(Release, InsideTheApplicationOneFileAtATimeAndNothingHeld) {
    struct ThreadSystem : testing::StorageSystem {
        using StorageSystem::StorageSystem;
        Result<FileHandle> openForHolding(const Path& p) override {
            const std::lock_guard lock(mutex);
            ++holds;
            return StorageSystem::openForHolding(p);
        }
        Result<std::size_t> readFile(FileHandle f, unsigned char* b, std::size_t c) override {
            {
                const std::lock_guard lock(mutex);
                readers.insert(std::this_thread::get_id());
            }
            return StorageSystem::readFile(f, b, c);
        }
        std::mutex mutex;
        int holds = 0;
        std::set<std::thread::id> readers;
    };
    for (const Checker checker : {Checker::Application, Checker::Apply}) {
        ThreadSystem system(realSystem(), testing::Reading::AtOnce);
        VerifiedFiles seen;
        EXPECT_TRUE(checkStagedItems(Installation(root, system), plan, &seen, checker).ok());
        EXPECT_FALSE(seen.manifest.empty());
        if (checker == Checker::Application) {
            EXPECT_EQ(system.holds, 0);
            EXPECT_EQ(system.readers, std::set{std::this_thread::get_id()});
        } else {
            EXPECT_EQ(system.holds, static_cast<int>(plan.items.size()));
        }
    }
}

// Files of several hash blocks, hashed on several threads at once, pass whole; a later item's
// fault answers, never an earlier item that was still being read when it was found.
TEST_F(Release, FilesOfSeveralBlocksPassOnSeveralThreadsAndOnlyALaterFaultAnswers) {
    for (const std::size_t i : {0u, 2u}) {
        std::string bytes(2 * HashBlockSize + 100 * i + 17, '\0');
        for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 7 + i);
        testing::writeBytes(staged(i), bytes);
        plan.items[i].sha256 = digestOf(bytes);
        plan.items[i].size = bytes.size();
    }
    // Five threads, the three largest files read ahead on three more.
    testing::StorageSystem system(realSystem(), testing::Reading::AtOnce);
    {
        // Apply's check, which holds the files it hashed until they go.
        VerifiedFiles seen;
        EXPECT_TRUE(checkStagedItems(Installation(root, system), plan, &seen).ok());
    }
    std::string& digest = plan.items[3].sha256;
    digest[0] = digest[0] == '0' ? '1' : '0';
    const Outcome outcome = verifyStagedItems(Installation(root, system), plan);
    EXPECT_EQ(stepWord(outcome.step), stepWord(Step::ItemDigest));
    EXPECT_EQ(outcome.item, "release.manifest.json");
}

TEST_F(Release, EmptyListTouchesNothing) {
    CountingSystem counting;
    EXPECT_TRUE(verifyStagedItems(Installation(root, counting), Plan{}).ok());
    EXPECT_TRUE(verifyCurrentItems(Installation(root, counting), Plan{}).ok());
    EXPECT_EQ(counting.calls, 0);
}

// A '/' in stagedPath still separates: the file is found in the nested directory.
TEST_F(Release, SlashSeparatedStagedPathReachesTheSubdirectory) {
    CountingSystem counting;
    {
        EXPECT_TRUE(verifyStagedItems(Installation(root, counting), plan).ok());
    }
    EXPECT_EQ(counting.queryFileCalls[joinPath(root, testing::native("staged/deep/media.pak"))], 1);
    plan.items[2].stagedPath = "staged/media.pak";
    EXPECT_FALSE(verifyStagedItems(Installation(root, realSystem()), plan).ok());
}

TEST_F(Release, WrongSizeIsRefusedUnread) {
    plan.items[0].size += 1;
    CountingSystem counting;
    EXPECT_FALSE(verifyStagedItems(Installation(root, counting), plan).ok());
    EXPECT_EQ(counting.opens, 0);
    EXPECT_EQ(counting.reads, 0);
}

// Every file is looked at and opened before any is read; on one thread, hashing stops at the first
// digest that differs and later files are never read.
TEST_F(Release, ADigestFailureLeavesTheLaterFilesUnread) {
    plan.items[2].sha256[0] = plan.items[2].sha256[0] == '0' ? '1' : '0';
    CountingSystem counting;
    {
        EXPECT_EQ(verifyStagedItems(Installation(root, counting), plan).item, "media.pak");
    }
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        EXPECT_EQ(counting.queryFileCalls[staged(i)], 1) << i;
        EXPECT_EQ(counting.readsOf[staged(i)] > 0, i <= 2) << i;
    }
    EXPECT_EQ(counting.opens, 5);
    EXPECT_EQ(counting.closes, 5);
}

// The first item refused by the cheap checks is neither opened nor are those after it.
TEST_F(Release, TheCheapChecksStopAtTheFirstItemTheyRefuse) {
    plan.items[3].stagedPath = "staged/absent.pak";
    CountingSystem counting;
    {
        EXPECT_EQ(verifyStagedItems(Installation(root, counting), plan).item,
                  "release.manifest.json");
    }
    EXPECT_EQ(counting.queryFileCalls[staged(4)], 0);
    EXPECT_EQ(counting.opens, 3);
    EXPECT_EQ(counting.closes, 3);
}

// One staged item at a time replaced by something that must be turned away, and the check and item
// that the answer names.
struct Damage {
    const char* name;
    void (*apply)(Release&);
    Step step;
    const char* item;
};

class DamagedRelease : public Release, public ::testing::WithParamInterface<Damage> {};

// One thread or four, the same answer: the first item at fault in plan order.
TEST_P(DamagedRelease, IsRefusedAtTheSameItemOnOneThreadOrSeveral) {
    GetParam().apply(*this);
    if (IsSkipped()) return;
    for (const testing::Reading reading : {testing::Reading::OneAtATime, testing::Reading::AtOnce}) {
        CountingSystem system(realSystem(), reading);
        Outcome outcome;
        {
            outcome = verifyStagedItems(Installation(root, system), plan);
        }
        EXPECT_EQ(outcome.code, ExitCode::VerifyFailed) << testing::readingName(reading);
        EXPECT_EQ(stepWord(outcome.step), stepWord(GetParam().step)) 
            << testing::readingName(reading);
        EXPECT_EQ(outcome.item, GetParam().item) << testing::readingName(reading);
        EXPECT_EQ(system.closes, system.opens) << testing::readingName(reading);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedRelease,
    ::testing::Values(
        // Passes the type and containment tests; only the link test turns it away.
        Damage{"link_to_correct_file",
               [](Release& r) {
                   if (!testing::makeSymlink(r.staged(0), r.dir / "app/staged/link.pak", false))
                       GTEST_SKIP() << "the system refuses symbolic links";
                   r.plan.items[0].stagedPath = "staged/link.pak";
               },
               Step::ItemOutsideRoot, "core.pak"},
        Damage{"directory",
               [](Release& r) {
                   testing::makeDirectories(r.dir / "app/staged/dir.pak");
                   r.plan.items[1].stagedPath = "staged/dir.pak";
               },
               Step::ItemNotRegular, "things.pak"},
        Damage{"missing", [](Release& r) { r.plan.items[3].stagedPath = "staged/absent.pak"; },
               Step::ItemMissing, "release.manifest.json"},
        Damage{"wrong_size", [](Release& r) { r.plan.items[2].size += 1; }, Step::ItemSize,
               "media.pak"},
        Damage{"correct_file_outside_root",
               [](Release& r) {
                   testing::writeBytes(r.dir / "outside/core.pak",
                                       testing::readBytes(r.staged(0)));
                   r.plan.items[0].stagedPath = "../outside/core.pak";
               },
               Step::ItemOutsideRoot, "core.pak"},
        Damage{"wrong_digest",
               [](Release& r) {
                   std::string& d = r.plan.items[4].sha256;
                   d.back() = d.back() == 'a' ? 'b' : 'a';
               },
               Step::ItemDigest, "release.manifest.sig"},
        Damage{"same_size_other_bytes",
               [](Release& r) {
                   std::string bytes = testing::readBytes(r.staged(1));
                   bytes[0] = bytes[0] == 'A' ? 'B' : 'A';
                   testing::writeBytes(r.staged(1), bytes);
               },
               Step::ItemDigest, "things.pak"},
        // A digest that differs reports before a later item that the cheap checks refuse.
        Damage{"digest_before_missing",
               [](Release& r) {
                   r.plan.items[1].sha256[0] = r.plan.items[1].sha256[0] == '0' ? '1' : '0';
                   r.plan.items[4].stagedPath = "staged/absent.pak";
               },
               Step::ItemDigest, "things.pak"},
        // The small first file decides, although the large one is taken up first.
        Damage{"two_digests",
               [](Release& r) {
                   testing::writeBytes(r.staged(2), std::string(3 * HashBlockSize, 'm'));
                   r.plan.items[2].size = 3 * HashBlockSize;
                   r.plan.items[0].sha256[0] = r.plan.items[0].sha256[0] == '0' ? '1' : '0';
               },
               Step::ItemDigest, "core.pak"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvarine
