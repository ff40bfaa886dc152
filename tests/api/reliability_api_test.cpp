// Reliability in the manner of I/O-error tests: the n-th write, seek, length change or
// allocation of an operation fails, for every n until the operation succeeds. After each
// failure the code is the injected one (or the one the library maps it to), a failed change
// leaves the entry and the file's length as they were, and a failed pack leaves the file at
// its former length with every entry readable through the same handle (except at most the
// one being moved); the next pack completes the archive. LeakSanitizer watches every path.
// The entries a fresh open finds after a failed pack are counted and printed.
#include <gtest/gtest.h>

#ifdef ARCLHA_TEST_HOOKS

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "arclha.h"
#include "extract_test_support.h"
#include "platform/test_hooks.h"

namespace {

using namespace extract_test;
namespace hooks = arclha::platform::testing;
using hooks::FaultKind;

struct Fault {
    const char* name;
    FaultKind kind;
    uint32_t code;
    std::set<int32_t> results;  // what the operation may return
};

// The injected code where it reaches the caller, else what the library maps the failure
// to: a system seek that fails gives -1, a length change that fails 25, a write that takes
// fewer bytes than asked 29.
const std::vector<Fault>& Faults() {
    static const std::vector<Fault> faults = {
        {"write (disk full)", FaultKind::kWrite, 112, {112, ARCLHA_WRITE_FAULT}},
        {"write (media error)", FaultKind::kWrite, 29, {ARCLHA_WRITE_FAULT}},
        {"seek", FaultKind::kSeek, 131, {ARCLHA_SEEK_FAILED, ARCLHA_SEEK_ERROR}},
        {"set end (disk full)", FaultKind::kSetEnd, 112, {112, ARCLHA_SEEK_ERROR}},
        {"set end (access denied)", FaultKind::kSetEnd, 5, {5, ARCLHA_SEEK_ERROR}},
        {"allocation", FaultKind::kAlloc, 0, {ARCLHA_NO_MEMORY, ARCLHA_NO_HANDLE}},
    };
    return faults;
}

constexpr uint32_t kMaxRounds = 20000;

// An entry as it must read back.
struct Expected {
    std::string path;
    Bytes data;
};

Entry File(int level, const std::string& name, size_t size, uint32_t seed) {
    return Stored(level, "", name, Pattern(size, seed));
}

// Five entries, with data that take several copy chunks and data of a few bytes.
std::vector<Entry> FiveEntries(int level) {
    return {File(level, "a.bin", 40000, 1), File(level, "b.bin", 100, 2),
            File(level, "c.bin", 70000, 3), File(level, "d.bin", 10, 4),
            File(level, "e.bin", 33000, 5)};
}

std::vector<Expected> ExpectedOf(const std::vector<Entry>& entries) {
    std::vector<Expected> out;
    for (const Entry& e : entries) out.push_back({e.name, e.packed});
    return out;
}

std::string StoredPath(ARCLHA_HANDLE handle, uint16_t index) {
    std::vector<uint8_t> r(0xFFFF);
    if (ZipGetFileInfo(handle, nullptr, nullptr, index, ARCLHA_FILE_RECORD, r.data(),
                       uint16_t(r.size()), nullptr) != 0)
        return "?";
    return std::string(reinterpret_cast<const char*>(r.data() + ARCLHA_INFO_DIRECTORY)) +
           reinterpret_cast<const char*>(r.data() + ARCLHA_INFO_NAME);
}

Bytes Record(ARCLHA_HANDLE handle, uint16_t index) {
    Bytes r(0xFFFF);
    EXPECT_EQ(ZipGetFileInfo(handle, nullptr, nullptr, index, ARCLHA_FILE_RECORD, r.data(),
                             uint16_t(r.size()), nullptr),
              0);
    r.resize(GetLe(r.data(), 2));
    return r;
}

uint16_t Count(ARCLHA_HANDLE handle) {
    uint8_t count[2] = {};
    EXPECT_EQ(ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr), 0);
    return uint16_t(GetLe(count, 2));
}

// The entries of the handle that do not read back as expected (by stored path and data);
// entries missing from the handle count too.
int BadEntries(ARCLHA_HANDLE handle, const std::vector<Expected>& expected, const TempDir& out) {
    const std::string folder = LibraryPath(out.path());
    std::map<std::string, Bytes> found;
    for (uint16_t i = 0; i < Count(handle); ++i) {
        const std::string path = StoredPath(handle, i);
        if (ZipExtractFile(handle, nullptr, i, folder.c_str(), "x.bin", 0, nullptr) == 0)
            found[path] = ReadAll(out / "x.bin");
        std::error_code ignored;
        fs::remove(out / "x.bin", ignored);
    }
    int bad = 0;
    for (const Expected& e : expected) {
        auto it = found.find(e.path);
        if (it == found.end() || it->second != e.data) ++bad;
    }
    return bad;
}

// One operation on an open archive: the change (may be empty) and the pack after it.
struct Operation {
    const char* name;
    std::vector<Entry> entries;
    std::function<int32_t(ARCLHA_HANDLE)> change;
    std::vector<Expected> expected;  // after the change and the pack
    // The entries' headers grow when rewritten, so that entries are copied out of the way
    // beyond the end of the data first; a failed pack keeps such a copy when it holds the
    // entry's only data, and the file is then longer than before.
    bool headersGrow = false;
    // No entry's new place overlaps its old one: a failed copy then leaves every entry,
    // the one being moved included, pointing at intact data.
    bool movesApart = false;
};

class ReliabilityTest : public ::testing::Test {
protected:
    void TearDown() override { hooks::ClearFaults(); }
    std::string Path() const { return LibraryPath(work_ / "a.lzh"); }
    uintmax_t Size() const { return fs::file_size(work_ / "a.lzh"); }

    // Runs the operation with the n-th call of the fault's kind failing, for every n until
    // it succeeds.
    void RunUntilSuccess(const Operation& op, const Fault& fault) {
        SCOPED_TRACE(testing::Message() << op.name << ", " << fault.name);
        std::map<int, int> lostToScan;  // entries a fresh open misses -> how often
        int changeFailures = 0;
        int packFailures = 0;
        for (uint32_t n = 1;; ++n) {
            ASSERT_LT(n, kMaxRounds) << "the operation never succeeded";
            SCOPED_TRACE(testing::Message() << "n = " << n);
            WriteAll(work_ / "a.lzh", Archive(op.entries));
            ARCLHA_HANDLE handle = nullptr;
            ASSERT_EQ(ZipOpen(Path().c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr), 0);
            std::vector<Bytes> records;
            for (uint16_t i = 0; i < Count(handle); ++i) records.push_back(Record(handle, i));
            const uintmax_t sizeBefore = Size();

            hooks::ClearFaults();
            hooks::InjectFault(fault.kind, n, fault.code);
            const int32_t changed = op.change(handle);
            uintmax_t sizeBeforePack = 0;
            int32_t packed = ARCLHA_OK;
            if (changed == ARCLHA_OK) {
                sizeBeforePack = Size();
                packed = ZipPack(handle);
            }
            hooks::ClearFaults();

            if (changed == ARCLHA_OK && packed == ARCLHA_OK) {
                EXPECT_EQ(BadEntries(handle, op.expected, out_), 0);
                EXPECT_EQ(ZipClose(handle), 0);
                ASSERT_EQ(ZipOpen(Path().c_str(), &handle, 0, nullptr), 0);
                EXPECT_EQ(Count(handle), op.expected.size());
                EXPECT_EQ(BadEntries(handle, op.expected, out_), 0);
                EXPECT_EQ(ZipClose(handle), 0);
                break;
            }
            if (changed != ARCLHA_OK) {
                // A failed change: the entries and the file's length as they were.
                ++changeFailures;
                EXPECT_TRUE(fault.results.count(changed)) << "change returned " << changed;
                EXPECT_EQ(Size(), sizeBefore);
                ASSERT_EQ(Count(handle), records.size());
                for (uint16_t i = 0; i < records.size(); ++i)
                    EXPECT_EQ(Record(handle, i), records[i]);
                EXPECT_EQ(BadEntries(handle, ExpectedOf(op.entries), out_), 0);
                EXPECT_EQ(ZipClose(handle), 0);
                continue;
            }
            ++packFailures;
            EXPECT_TRUE(fault.results.count(packed)) << "pack returned " << packed;
            if (op.headersGrow) {
                EXPECT_GE(Size(), sizeBeforePack);
            } else {
                EXPECT_EQ(Size(), sizeBeforePack);
            }
            // Through the same handle every entry reads back, but at most the one whose data
            // were being moved.
            EXPECT_LE(BadEntries(handle, op.expected, out_), op.movesApart ? 0 : 1);

            // What a fresh open finds now, as a host that stops here would see it.
            ARCLHA_HANDLE fresh = nullptr;
            int found = 0;
            if (ZipOpen(Path().c_str(), &fresh, 0, nullptr) == 0) {
                found = Count(fresh);
                ZipClose(fresh);
            }
            ++lostToScan[int(op.expected.size()) - found];

            // The archive's end still lies beyond every entry: an entry written anew there
            // (a longer name) overwrites none. The next pack completes the archive: every
            // entry is there, and every one but at most the one damaged by the failure reads
            // back.
            std::vector<Expected> after = op.expected;
            after.back().path = "renamed-" + after.back().path;
            const std::string renamed = after.back().path;
            ASSERT_EQ(
                ZipSetFileInfo(handle, nullptr, nullptr, uint16_t(after.size() - 1),
                               ARCLHA_FILE_NAME, renamed.c_str(), uint32_t(renamed.size() + 1)),
                0);
            ASSERT_EQ(ZipPack(handle), 0);
            EXPECT_EQ(ZipClose(handle), 0);
            ASSERT_EQ(ZipOpen(Path().c_str(), &handle, 0, nullptr), 0);
            EXPECT_EQ(Count(handle), after.size());
            EXPECT_LE(BadEntries(handle, after, out_), 1);
            EXPECT_EQ(ZipClose(handle), 0);
        }
        std::string lost;
        for (const auto& [count, times] : lostToScan)
            lost += " " + std::to_string(count) + " lost: " + std::to_string(times) + "x;";
        std::printf("[ reliability ] %s, %s: %d failed changes, %d failed packs;%s\n", op.name,
                    fault.name, changeFailures, packFailures, lost.c_str());
    }

    void RunAllFaults(const Operation& op) {
        for (const Fault& fault : Faults()) {
            RunUntilSuccess(op, fault);
            if (HasFatalFailure()) return;
        }
    }

    TempDir work_;
    TempDir out_;
};

std::vector<Expected> Without(std::vector<Expected> expected, size_t index) {
    expected.erase(expected.begin() + index);
    return expected;
}

TEST_F(ReliabilityTest, DeleteAndPack) {
    for (int level : {1, 2}) {
        for (uint16_t victim : {0, 1}) {
            const std::vector<Entry> entries = FiveEntries(level);
            const std::string name =
                "delete entry " + std::to_string(victim) + ", level " + std::to_string(level);
            // The test's level-2 headers have no header CRC: the writer adds one.
            RunAllFaults({name.c_str(), entries,
                          [victim](ARCLHA_HANDLE h) { return ZipDeleteFile(h, nullptr, victim); },
                          Without(ExpectedOf(entries), victim), level == 2});
            if (HasFatalFailure()) return;
        }
    }
}

// Deleting a large first entry moves every other one down by more than its length.
TEST_F(ReliabilityTest, DeleteAndPackWithoutOverlappingMoves) {
    const std::vector<Entry> entries = {File(1, "big.bin", 100000, 1), File(1, "b.bin", 100, 2),
                                        File(1, "c.bin", 30000, 3), File(1, "d.bin", 10, 4),
                                        File(1, "e.bin", 33000, 5)};
    RunAllFaults({"delete a large first entry", entries,
                  [](ARCLHA_HANDLE h) { return ZipDeleteFile(h, nullptr, 0); },
                  Without(ExpectedOf(entries), 0), false, true});
}

// Level-2 headers without a header CRC grow when rewritten: every entry is copied out of the
// way before it is moved up into place.
TEST_F(ReliabilityTest, PackOfGrowingHeaders) {
    const std::vector<Entry> entries = FiveEntries(2);
    const uint8_t time[2] = {0x11, 0x22};
    RunAllFaults({"time of the last entry, growing level-2 headers", entries,
                  [&time](ARCLHA_HANDLE h) {
                      return ZipSetFileInfo(h, nullptr, nullptr, 4, ARCLHA_FILE_TIME_DATE, time, 2);
                  },
                  ExpectedOf(entries), true});
}

TEST_F(ReliabilityTest, SetFileInfoAndPack) {
    const std::vector<Entry> entries = FiveEntries(1);
    struct Change {
        const char* name;
        uint16_t index;
        int32_t infoClass;
        const char* value;
        std::string path;  // the entry's stored path afterwards
    };
    const Change changes[] = {
        {"rename, same length", 1, ARCLHA_FILE_NAME, "B.BIN", "B.BIN"},
        {"rename, longer", 1, ARCLHA_FILE_NAME, "renamed-entry.bin", "renamed-entry.bin"},
        {"new directory", 2, ARCLHA_FILE_DIRECTORY, "newdir", "newdir\\c.bin"},
        {"extra data", 3, ARCLHA_FILE_EXTRA, "extra", "d.bin"},
    };
    for (const Change& c : changes) {
        std::vector<Expected> expected = ExpectedOf(entries);
        expected[c.index].path = c.path;
        RunAllFaults({c.name, entries,
                      [&c](ARCLHA_HANDLE h) {
                          return ZipSetFileInfo(h, nullptr, nullptr, c.index, c.infoClass, c.value,
                                                uint32_t(strlen(c.value) + 1));
                      },
                      expected});
        if (HasFatalFailure()) return;
    }
}

TEST_F(ReliabilityTest, Create) {
    for (bool withHandle : {true, false}) {
        for (const Fault& fault : Faults()) {
            SCOPED_TRACE(testing::Message() << fault.name << (withHandle ? ", handle" : ""));
            for (uint32_t n = 1;; ++n) {
                ASSERT_LT(n, kMaxRounds);
                std::error_code ignored;
                fs::remove(work_ / "a.lzh", ignored);
                ARCLHA_HANDLE handle = nullptr;
                hooks::ClearFaults();
                hooks::InjectFault(fault.kind, n, fault.code);
                const int32_t r = ZipCreate(Path().c_str(), ARCLHA_TYPE_LHA,
                                            withHandle ? &handle : nullptr, nullptr);
                hooks::ClearFaults();
                if (r == ARCLHA_OK) {
                    EXPECT_EQ(ReadAll(work_ / "a.lzh"), Bytes{0});
                    if (withHandle) {
                        EXPECT_EQ(ZipClose(handle), 0);
                    }
                    break;
                }
                EXPECT_TRUE(fault.results.count(r)) << "n = " << n << ": " << r;
                EXPECT_EQ(handle, nullptr);
                // Nothing half-made remains at the path; a failing medium is touched no more
                // after its error, which leaves the file as it stood: empty.
                if (fault.code == 29 && fs::exists(work_ / "a.lzh")) {
                    EXPECT_EQ(fs::file_size(work_ / "a.lzh"), 0u) << "n = " << n;
                } else {
                    EXPECT_FALSE(fs::exists(work_ / "a.lzh")) << "n = " << n;
                }
            }
        }
    }
}

}  // namespace

#endif  // ARCLHA_TEST_HOOKS
