// The name index behind FindEntryByName: over tables of awkward paths, and after every kind
// of change the table sees, it gives the entry the scan of every entry gives
// (FindEntryByScan, the comparison from the last entry down), in both kinds of code page.
#include "core/name_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "arclha.h"
#include "code_page_suites.h"
#include "core/archive_state.h"
#include "core/entry_record.h"
#include "platform/platform.h"
#ifdef ARCLHA_TEST_HOOKS
#include "platform/test_hooks.h"
#endif

namespace arclha {
namespace {

struct StoredPath {
    const char* directory;
    const char* name;
    uint16_t attributes;
    bool lhdMethod;  // a "-lhd-" folder entry, whatever its attributes
};

// Paths whose comparisons are easy to get wrong. The double-byte ones: 0x83 0x5C is one
// character in code page 932 whose trail byte is "\", 0x82 0x41 and 0x82 0x61 differ only in
// the case of their trail byte (two characters there, equal in a single-byte code page),
// 0x95 0x5C at the end of a folder's name is no separator in 932.
const StoredPath kTable[] = {
    {"docs\\", "readme.txt", 0x20, false},
    {"", "a.txt", 0x20, false},
    {"docs\\", "README.TXT", 0x20, false},  // the same path again: the later one wins
    {"folder\\", "", 0x10, false},
    {"", "plain", 0x20, false},
    {"", "sub", 0x10, false},  // a folder stored without its backslash
    {"\\\\srv\\share\\", "x.txt", 0x20, false},
    {"tools", "", 0x20, true},  // "-lhd-", no attribute, no backslash
    {"", "", 0x20, false},      // an empty path
    {"dir/", "slash.txt", 0x20, false},
    {"dir\\", "slash.txt", 0x20, false},
    {"\x83\x5C\\", "\x83\x5C.txt", 0x20, false},
    {"", "\x82\x41.txt", 0x20, false},
    {"", "\x82\x61.txt", 0x20, false},
    {"\x95\x5C", "", 0x10, false},
    {"\x95\x5C\\", "", 0x10, false},
    {"", "A.TXT", 0x20, false},
    {"Folder\\", "", 0x20, true},
    {"c\\", "d", 0x20, false},
    {"", "c\\d", 0x20, false},  // the same path with the separator in the name
    {"", "sub\\", 0x10, false},
    {"", "dot.", 0x20, false},
    {"x\\", "\x83\x5C", 0x10, false},
};

EntryRecord* MakeRecord(const StoredPath& path) {
    EntryRecord* record = AllocEntryRecord();
    EXPECT_NE(record, nullptr);
    InitEntryRecord(record, 0, 1, path.name, 1);
    EXPECT_EQ(SetRecordDirectory(record, path.directory), ARCLHA_OK);
    record->attributes = path.attributes;
    if (path.lhdMethod) std::memcpy(record->methodId, "-lhd-", 5);
    return record;
}

// What a host may ask for, from one stored path: the path itself, its case changed, "/"
// for "\" and back, a backslash added or taken off, a drive in front, cut short.
std::vector<std::string> KeysFor(const std::string& path) {
    std::vector<std::string> keys = {path,          path + "\\", path + "\\\\",
                                     "C:\\" + path, "c:" + path, "C:\\" + path + "\\"};
    std::string upper = path, lower = path, swapped = path;
    for (char& c : upper) c = char(std::toupper(uint8_t(c)));
    for (char& c : lower) c = char(std::tolower(uint8_t(c)));
    for (char& c : swapped) c = c == '\\' ? '/' : c == '/' ? '\\' : c;
    keys.insert(keys.end(), {upper, lower, swapped});
    if (!path.empty()) {
        keys.push_back(path.substr(0, path.size() - 1));
        keys.push_back(path.substr(1));
    }
    return keys;
}

std::string PathOf(const EntryRecord* record) {
    return std::string(record->directory) + record->name;
}

class NameIndexTable {
public:
    explicit NameIndexTable(ArchiveState* state) : state_(state) {}

    void Insert(uint16_t index, const StoredPath& path) {
        EntryRecord* record = MakeRecord(path);
        ASSERT_EQ(InsertEntry(state_, index, record), ARCLHA_OK);
        keys_.push_back(PathOf(record));
    }

    void Remove(uint16_t index) { ASSERT_EQ(RemoveEntry(state_, index), ARCLHA_OK); }

    // As ChangeEntryPath does: the record takes its new path, then the index is told.
    void Rename(uint16_t index, const char* directory, const char* name) {
        EntryRecord* record = EntryAt(state_, index);
        ASSERT_NE(record, nullptr);
        const uint32_t oldHash = HashStoredPath(record);
        ASSERT_EQ(SetRecordDirectory(record, directory), ARCLHA_OK);
        std::memset(record->name, 0, sizeof record->name);
        std::strncpy(record->name, name, sizeof record->name - 1);
        RenamedInNameIndex(state_, record, oldHash);
        keys_.push_back(PathOf(record));
    }

    // Every key of every path the table has held, through the index and by the scan.
    void ExpectSameAsScan(const std::string& when) const {
        std::vector<std::string> asked;
        for (const std::string& path : keys_)
            for (const std::string& key : KeysFor(path)) asked.push_back(key);
        for (uint16_t i = 0; i < state_->entryCount; ++i)
            for (const std::string& key : KeysFor(PathOf(EntryAt(state_, i)))) asked.push_back(key);
        for (const std::string& key : asked) {
            const uint16_t scanned = FindEntryByScan(state_, key.c_str());
            ASSERT_EQ(FindEntryByName(state_, key.c_str()), scanned)
                << "key \"" << key << "\" " << when;
        }
        // A lookup leaves the index built unless memory was short.
        if (state_->entryCount != 0) {
            EXPECT_NE(state_->nameIndex.bucketCount, 0u) << when;
        }
    }

private:
    ArchiveState* state_;
    std::vector<std::string> keys_;
};

class NameIndexBase : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = static_cast<ArchiveState*>(platform::AllocZeroed(sizeof(ArchiveState)));
        ASSERT_NE(state_, nullptr);
    }
    void TearDown() override {
#ifdef ARCLHA_TEST_HOOKS
        platform::testing::ClearFaults();
#endif
        FreeEntryTable(state_);
        EXPECT_EQ(state_->nameIndex.heads, nullptr);  // freed with the table
        platform::Free(state_);
    }

    // The table above, then inserts at the front, in the middle and at the end, removals
    // there, renames onto another entry's path and away from it, and a table grown past the
    // index's first size, comparing with the scan after each step.
    void RunTrickyTable() {
        NameIndexTable table(state_);
        for (const StoredPath& path : kTable) table.Insert(kNoEntry, path);
        table.ExpectSameAsScan("after the table was made");
        table.Insert(0, {"docs\\", "readme.txt", 0x20, false});
        table.Insert(5, {"", "PLAIN", 0x20, false});
        table.Insert(kNoEntry, {"", "sub", 0x20, false});
        table.ExpectSameAsScan("after inserts");
        table.Remove(0);
        table.Remove(7);
        table.Remove(uint16_t(state_->entryCount - 1));
        table.ExpectSameAsScan("after removals");
        table.Rename(1, "", "renamed.txt");       // a.txt away
        table.Rename(2, "docs\\", "readme.txt");  // onto the other docs\readme.txt
        table.Rename(3, "", "\x82\x61.TXT");
        table.Rename(4, "new\\", "");
        table.ExpectSameAsScan("after renames");
        for (int i = 0; i < 200; ++i)
            table.Insert(uint16_t(i * 7 % (state_->entryCount + 1)),
                         {i % 2 ? "docs\\" : "", i % 3 ? "readme.txt" : "A.txt", 0x20, false});
        table.ExpectSameAsScan("after the table grew");
        while (state_->entryCount > 1) table.Remove(uint16_t(state_->entryCount / 3));
        table.ExpectSameAsScan("after all but one were removed");
        table.Remove(0);
        table.ExpectSameAsScan("in the emptied table");
        EXPECT_EQ(state_->nameIndex.bucketCount, 0u);
        table.Insert(kNoEntry, kTable[0]);
        table.ExpectSameAsScan("in the table filled again");
    }

    // Random inserts, removals and renames over a few paths that differ only in case,
    // separators and trailing backslashes, checking every path after each step.
    void RunRandomChanges() {
        NameIndexTable table(state_);
        const StoredPath pool[] = {
            {"", "x", 0x20, false},        {"", "X", 0x10, false},
            {"", "x\\", 0x10, false},      {"x\\", "", 0x10, false},
            {"a\\", "x", 0x20, false},     {"A\\", "X", 0x20, false},
            {"", "a\\x", 0x20, false},     {"", "a/x", 0x20, false},
            {"", "\x83\x5C", 0x20, false}, {"\x83\x5C", "", 0x20, true},
            {"", "\x82\x41", 0x20, false},
        };
        std::mt19937 random(19);
        const size_t poolSize = sizeof pool / sizeof pool[0];
        for (int step = 0; step < 400; ++step) {
            const uint32_t choice = random() % 8;
            const StoredPath& path = pool[random() % poolSize];
            if (choice < 4 || state_->entryCount == 0) {
                table.Insert(uint16_t(random() % (state_->entryCount + 1u)), path);
            } else if (choice < 6) {
                table.Remove(uint16_t(random() % state_->entryCount));
            } else {
                table.Rename(uint16_t(random() % state_->entryCount), path.directory, path.name);
            }
            if (step % 10 == 0 || state_->entryCount < 70)
                table.ExpectSameAsScan("at step " + std::to_string(step));
            if (HasFatalFailure()) return;
        }
    }

    ArchiveState* state_ = nullptr;
};

// Single-byte code page (under Wine the run in code page 1252).
class NameIndexSingleByte : public testsupport::SingleByteSuite<NameIndexBase> {};

// Code page 932: natively switched on for the test, under Wine the process's own.
class NameIndexCp932 : public testsupport::Cp932Suite<NameIndexBase> {};

TEST_F(NameIndexSingleByte, TrickyPathsResolveAsTheScanDoes) {
    RunTrickyTable();
}

TEST_F(NameIndexSingleByte, RandomChangesResolveAsTheScanDoes) {
    RunRandomChanges();
}

TEST_F(NameIndexCp932, TrickyPathsResolveAsTheScanDoes) {
    RunTrickyTable();
}

TEST_F(NameIndexCp932, RandomChangesResolveAsTheScanDoes) {
    RunRandomChanges();
}

// The answers the scan gives, written out, so that the two cannot agree on a wrong one.
TEST_F(NameIndexCp932, DoubleByteNamesByHand) {
    NameIndexTable table(state_);
    for (const StoredPath& path : kTable) table.Insert(kNoEntry, path);
    EXPECT_EQ(FindEntryByName(state_, "\x83\x5C\\\x83\x5C.TXT"), 11);
    EXPECT_EQ(FindEntryByName(state_, "\x82\x41.txt"), 12);  // the trail byte keeps its case
    EXPECT_EQ(FindEntryByName(state_, "\x82\x61.txt"), 13);
    // The folder "\x95\x5C\" is found without its backslash, and the trail 0x5C is none.
    EXPECT_EQ(FindEntryByName(state_, "\x95\x5C"), 15);
    EXPECT_EQ(FindEntryByName(state_, "\x95\x5C\\"), 15);
    EXPECT_EQ(FindEntryByName(state_, "\x95"), kNoEntry);
    EXPECT_EQ(FindEntryByName(state_, "x\\\x83\x5C"), 22);
    EXPECT_EQ(FindEntryByName(state_, "x\\\x83"), kNoEntry);
}

TEST_F(NameIndexSingleByte, NamesByHand) {
    NameIndexTable table(state_);
    for (const StoredPath& path : kTable) table.Insert(kNoEntry, path);
    EXPECT_EQ(FindEntryByName(state_, "\x82\x41.txt"), 13);  // both cases of the "A" match
    EXPECT_EQ(FindEntryByName(state_, "\x95"), 14);          // 0x5C is a backslash here
    EXPECT_EQ(FindEntryByName(state_, "x\\\x83"), 22);
    EXPECT_EQ(FindEntryByName(state_, "a.txt"), 16);  // A.TXT comes after a.txt
    EXPECT_EQ(FindEntryByName(state_, "docs\\readme.txt"), 2);
    EXPECT_EQ(FindEntryByName(state_, "folder"), 17);  // "Folder\" (-lhd-) is the later one
    EXPECT_EQ(FindEntryByName(state_, "c\\d"), 19);
    EXPECT_EQ(FindEntryByName(state_, "dir/slash.txt"), 9);
    EXPECT_EQ(FindEntryByName(state_, "sub"), 20);
    EXPECT_EQ(FindEntryByName(state_, ""), 8);
    EXPECT_EQ(FindEntryByName(state_, "C:\\"), 8);
}

#ifdef ARCLHA_TEST_HOOKS
// Without memory for the index the lookup scans, and gives the same answer.
TEST_F(NameIndexSingleByte, NoMemoryForTheIndexFallsBackToTheScan) {
    NameIndexTable table(state_);
    for (const StoredPath& path : kTable) table.Insert(kNoEntry, path);
    for (uint32_t nth = 1; nth <= 2; ++nth) {
        platform::testing::InjectFault(platform::testing::FaultKind::kAlloc, nth, 0);
        EXPECT_EQ(FindEntryByName(state_, "DOCS\\readme.txt"), 2);
        EXPECT_EQ(state_->nameIndex.bucketCount, 0u);
        platform::testing::ClearFaults();
    }
    table.ExpectSameAsScan("once memory was there again");
}
#endif

}  // namespace
}  // namespace arclha
