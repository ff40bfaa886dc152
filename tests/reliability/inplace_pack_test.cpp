// A pack in place (the archive has a second hard link, which must keep naming it) killed at
// every write, write-back and rename in turn: the journal it leaves beside the archive lets
// the next open finish the move, so that a fresh open finds the old set of entries or the
// new one, whole. A journal that is not the archive's own, or not whole, is never applied.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>

#include "platform/test_hooks.h"
#include "reliability_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace reliability {
namespace {

namespace hooks = arclha::platform::testing;

// Entries the move treats in every way, for the pack child that deletes every second one
// from the end (here the odd ones): the first stays where it is; a small deleted entry in
// front of a large one leaves a gap far shorter than the data moved over it, so that the
// move overwrites bytes it has yet to read (the journal's records keep them); a large
// deleted entry leaves a gap longer than what follows; one kept entry is empty.
std::vector<Entry> MovedEntries() {
    const size_t sizes[] = {3000, 100, 300000, 50000, 200, 30, 0, 40000, 45000, 10, 9000, 500};
    std::vector<Entry> entries;
    for (int i = 0; i < int(std::size(sizes)); ++i)
        entries.push_back(Stored(i % 3, "", "m" + std::to_string(i) + ".bin",
                                 Pattern(sizes[i], uint32_t(i + 11))));
    return entries;
}

Contents KeptByPackChild(const std::vector<Entry>& entries) {
    Contents kept;
    for (size_t i = 0; i < entries.size(); i += 2) kept[entries[i].name] = entries[i].packed;
    return kept;
}

class InPlacePack : public ::testing::Test {
protected:
    void TearDown() override { hooks::ClearFaults(); }

    fs::path Archive() const { return work_ / "a.lzh"; }
    fs::path Link() const { return work_ / "link.lzh"; }
    fs::path Journal() const { return work_ / "a.lzh.~pk"; }

    // A fresh archive with a second name, and a pack child killed before its nth call of the
    // kind. The child's exit code.
    int KilledPack(const std::string& kind, uint32_t n) {
        std::error_code ignored;
        fs::remove_all(work_.path(), ignored);
        fs::create_directories(work_.path());
        WriteAll(Archive(), extract_test::Archive(entries_));
        fs::create_hard_link(Archive(), Link());
        return RunPackChild(Archive(), kind, n);
    }

    // The first kill of a write that leaves a journal and the archive changed: a move
    // stopped half-way.
    void KillMidMove() {
        const Bytes original = extract_test::Archive(entries_);
        for (uint32_t n = 1; n < 200; ++n) {
            ASSERT_EQ(KilledPack("write", n), hooks::kKilledExitCode) << "n = " << n;
            Bytes now = ReadAll(Archive());
            now.resize(original.size());
            if (fs::exists(Journal()) && now != original) return;
        }
        FAIL() << "no kill left a move half-way";
    }

    // The last kill of a write after which the archive is still as it was, with the journal
    // whole beside it: the moment before the first byte moves.
    void KillBeforeTheFirstMove() {
        const Bytes original = extract_test::Archive(entries_);
        uint32_t last = 0;
        for (uint32_t n = 1; n < 200; ++n) {
            ASSERT_EQ(KilledPack("write", n), hooks::kKilledExitCode) << "n = " << n;
            Bytes now = ReadAll(Archive());
            now.resize(original.size());
            if (now != original) break;
            if (fs::exists(Journal())) last = n;
        }
        ASSERT_GT(last, 0u) << "no kill left a journal before the move";
        ASSERT_EQ(KilledPack("write", last), hooks::kKilledExitCode);
    }

    const std::vector<Entry> entries_ = MovedEntries();
    TempDir work_;
    TempDir out_;
};

// After each kill: one fresh open finds the old set or the new one, every entry extracting,
// and leaves no journal behind; the second name sees the same file with the same entries;
// and the archive takes a further change and pack.
TEST_F(InPlacePack, KilledAnywhereTheNextOpenFindsTheOldSetOrTheNew) {
    const Contents before = ContentsOf(entries_);
    const Contents after = KeptByPackChild(entries_);
    for (const char* kind : {"write", "flush", "rename"}) {
        int olds = 0;
        int news = 0;
        int finished = 0;
        uint32_t n = 1;
        for (;; ++n) {
            SCOPED_TRACE(testing::Message() << "killed before the " << kind << " " << n);
            ASSERT_LT(n, 2000u);
            const int code = KilledPack(kind, n);
            ASSERT_TRUE(code == 0 || code == hooks::kKilledExitCode) << code;
            if (fs::exists(Journal())) ++finished;

            const Contents found = FreshContents(Archive(), out_);
            if (found == before) {
                ++olds;
            } else {
                EXPECT_EQ(found, after);
                ++news;
            }
            EXPECT_FALSE(fs::exists(Journal()));
            EXPECT_TRUE(fs::equivalent(Archive(), Link()));
            EXPECT_EQ(FreshContents(Link(), out_), found);

            ARCLHA_HANDLE handle = nullptr;
            ASSERT_EQ(
                ZipOpen(LibraryPath(Archive()).c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr),
                0);
            EXPECT_EQ(ZipDeleteFile(handle, "m0.bin", 0), 0);
            EXPECT_EQ(ZipPack(handle), 0);
            EXPECT_EQ(ZipClose(handle), 0);
            Contents changed = found;
            changed.erase("m0.bin");
            EXPECT_EQ(FreshContents(Link(), out_), changed);
            // The writer removed what a killed one left (a journal not yet at its name).
            EXPECT_EQ(FolderNames(work_.path()), (std::vector<std::string>{"a.lzh", "link.lzh"}));
            if (code == 0 || HasFailure()) break;
        }
        std::printf(
            "[ crash ] in place, killed before the nth %s: %u points, %d left the old set, %d "
            "the new (%d of the kills left a journal, finished by the open)\n",
            kind, n, olds, news, finished);
    }
}

// The journal of another file beside an archive of the same bytes, and the archive's own
// journal once the archive has been changed behind it (a length it does not describe): each
// is left as it is, and the archive is read as it stands.
TEST_F(InPlacePack, AJournalOfAnotherFileIsLeftAlone) {
    KillBeforeTheFirstMove();
    const Bytes journal = ReadAll(Journal());
    const Bytes killed = ReadAll(Archive());

    const fs::path other = work_ / "b.lzh";
    WriteAll(other, killed);
    WriteAll(work_ / "b.lzh.~pk", journal);
    EXPECT_EQ(FreshContents(other, out_), ContentsOf(entries_));
    EXPECT_EQ(ReadAll(other), killed);
    EXPECT_EQ(ReadAll(work_ / "b.lzh.~pk"), journal);

    Bytes appended = killed;
    appended.push_back(0);
    WriteAll(Archive(), appended);
    EXPECT_EQ(FreshContents(Archive(), out_), ContentsOf(entries_));
    EXPECT_EQ(ReadAll(Archive()), appended);
    EXPECT_EQ(ReadAll(Journal()), journal);
}

// Where a journal is damaged, in the layout of src/ops/pack_journal.h: its 64-byte head,
// its steps of 13 bytes, the literal bytes (the headers), and its one record (24 bytes, then
// the window) at the end of the file, written with the room of a whole window.
enum class Part { kHead, kSteps, kLiterals, kRecord };

struct Damage {
    const char* what;
    Part part;
    size_t at;
    bool cut;  // the journal ends there, instead of a byte being changed
};

// A journal with a byte changed (in its head, a step, the headers' bytes, the record) or cut
// short is no journal: the archive, stopped before its first byte moved, is read as it was,
// and neither file is changed. The same journal whole is finished, so that nothing else kept
// it from being applied.
TEST_F(InPlacePack, AJournalNotWholeIsNeverApplied) {
    const Damage damages[] = {
        {"magic", Part::kHead, 0, false},
        {"the archive's file index", Part::kHead, 20, false},
        {"the grown length", Part::kHead, 32, false},
        {"cut in the head", Part::kHead, 40, true},
        {"a step's target", Part::kSteps, 13 + 1, false},
        {"a header's bytes", Part::kLiterals, 3, false},
        {"the record's step", Part::kRecord, 4, false},
        {"the record's window", Part::kRecord, 24 + 1000, false},
        {"cut in the record", Part::kRecord, 20, true},
    };
    KillBeforeTheFirstMove();
    const Bytes journal = ReadAll(Journal());
    const Bytes killed = ReadAll(Archive());
    ASSERT_GT(journal.size(), size_t(64));
    const size_t steps = 64;
    const size_t literals = steps + 13 * size_t(GetLe(journal.data() + 40, 4));
    const size_t recordSlot = 24 + size_t(GetLe(journal.data() + 48, 4));
    ASSERT_GT(journal.size(), literals + recordSlot);
    const size_t record = journal.size() - recordSlot;
    ASSERT_GT(GetLe(journal.data() + 44, 4), 3u) << "the plan holds no header";
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        Bytes damaged = journal;
        const size_t base = d.part == Part::kHead       ? 0
                            : d.part == Part::kSteps    ? steps
                            : d.part == Part::kLiterals ? literals
                                                        : record;
        const size_t at = base + d.at;
        if (d.cut) {
            damaged.resize(at);
        } else {
            damaged[at] ^= 0x40;
        }
        WriteAll(Journal(), damaged);
        WriteAll(Archive(), killed);
        EXPECT_EQ(FreshContents(Archive(), out_), ContentsOf(entries_));
        EXPECT_EQ(ReadAll(Archive()), killed);
        EXPECT_EQ(ReadAll(Journal()), damaged);
    }
    WriteAll(Journal(), journal);
    WriteAll(Archive(), killed);
    EXPECT_EQ(FreshContents(Archive(), out_), KeptByPackChild(entries_));
    EXPECT_FALSE(fs::exists(Journal()));
}

// Keeps the archive from being opened for writing here: its write permission taken away
// (the platform layer holds a file without it read-only), or, on Windows, where Wine running
// as root would write such a file all the same, another open of it that shares no writing.
class NoWriting {
public:
    explicit NoWriting(const fs::path& path) : path_(path) {
#ifdef _WIN32
        held_ = CreateFileA(path.string().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
#else
        fs::permissions(path, kWrite, fs::perm_options::remove);
#endif
    }
    ~NoWriting() {
#ifdef _WIN32
        if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
#else
        fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add);
#endif
    }
    NoWriting(const NoWriting&) = delete;
    NoWriting& operator=(const NoWriting&) = delete;
    // The system's code for the write access refused.
#ifdef _WIN32
    static constexpr int32_t kRefused = ERROR_SHARING_VIOLATION;
#else
    static constexpr int32_t kRefused = ARCLHA_ACCESS_DENIED;
#endif

private:
    static constexpr fs::perms kWrite =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::path path_;
#ifdef _WIN32
    HANDLE held_;
#endif
};

// An archive left half moved that cannot be written here is not read as it stands: the open
// returns the system's code for the write access it lacks, and the journal stays; once the
// archive can be written, a read-only open finishes the move.
TEST_F(InPlacePack, AnOpenThatCannotFinishTheMoveRefusesTheArchive) {
    KillMidMove();
    {
        NoWriting held(Archive());
        ARCLHA_HANDLE handle = nullptr;
        EXPECT_EQ(ZipOpen(LibraryPath(Archive()).c_str(), &handle, 0, nullptr),
                  NoWriting::kRefused);
        EXPECT_EQ(handle, nullptr);
        EXPECT_TRUE(fs::exists(Journal()));
    }
    EXPECT_EQ(FreshContents(Archive(), out_), KeptByPackChild(entries_));
    EXPECT_FALSE(fs::exists(Journal()));
}

// While a pack in place holds the archive, an open of it gets 33 instead of entries half
// moved; once the pack is done, the open finds the packed archive.
TEST_F(InPlacePack, AnOpenDuringAPackInPlaceGets33) {
    std::error_code ignored;
    fs::remove_all(work_.path(), ignored);
    fs::create_directories(work_.path());
    WriteAll(Archive(), extract_test::Archive(entries_));
    fs::create_hard_link(Archive(), Link());
    ARCLHA_HANDLE packer = nullptr;
    ASSERT_EQ(ZipOpen(LibraryPath(Archive()).c_str(), &packer, ARCLHA_OPEN_READ_WRITE, nullptr), 0);
    ASSERT_EQ(ZipDeleteFile(packer, "m1.bin", 0), 0);
    // Held at its second write-back to the disk (the first is the journal's, before it
    // takes its name): the archive's, half-way through the move.
    hooks::InjectFault(hooks::FaultKind::kFlush, 2, hooks::kHoldCall);
    int32_t packed = -1;
    std::thread thread([&] { packed = ZipPack(packer); });
    while (!hooks::CallHeld()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ARCLHA_HANDLE reader = nullptr;
    EXPECT_EQ(ZipOpen(LibraryPath(Archive()).c_str(), &reader, 0, nullptr), ARCLHA_LOCK_VIOLATION);
    hooks::ReleaseHeldCall();
    thread.join();
    hooks::ClearFaults();
    EXPECT_EQ(packed, 0);
    EXPECT_EQ(ZipClose(packer), 0);
    Contents expected = ContentsOf(entries_);
    expected.erase("m1.bin");
    EXPECT_EQ(FreshContents(Link(), out_), expected);
}

#ifndef _WIN32
// A removable disk too full for the journal: the pack moves the entries in place without
// one, and leaves nothing else behind. (The platform layer's drive table gives the disk.)
TEST_F(InPlacePack, AFullRemovableDiskIsPackedWithoutAJournal) {
    const Bytes archive = extract_test::Archive(entries_);
    WriteAll(Archive(), archive);
    ASSERT_TRUE(
        hooks::MountDrive('R', work_.path().string().c_str(), 2, archive.size() + 4096, "FLOPPY"));
    ARCLHA_HANDLE handle = nullptr;
    ASSERT_EQ(ZipOpen("R:\\a.lzh", &handle, ARCLHA_OPEN_READ_WRITE, nullptr), 0);
    ASSERT_EQ(ZipDeleteFile(handle, "m1.bin", 0), 0);
    EXPECT_EQ(ZipPack(handle), 0);
    EXPECT_EQ(ZipClose(handle), 0);
    hooks::UnmountDrive('R');
    Contents expected = ContentsOf(entries_);
    expected.erase("m1.bin");
    EXPECT_EQ(FreshContents(Archive(), out_), expected);
    EXPECT_EQ(FolderNames(work_.path()), std::vector<std::string>{"a.lzh"});
}
#endif

}  // namespace
}  // namespace reliability
