// Entry records and the EntryTable held in an ArchiveState.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "arclha.h"
#include "core/archive_state.h"
#include "core/entry_record.h"
#include "platform/platform.h"
#ifdef ARCLHA_TEST_HOOKS
#include "platform/test_hooks.h"
#endif

namespace arclha {
namespace {

// Exercises entry records and the table that keeps them in insertion order by index, checking
// after each call the record pointers, the count and the list itself. Table tests share a fixture
// that gives each test its own zero-filled state and frees both at the end, while record tests
// work on a bare record and free it themselves. A record starts out with the caller, passes to the
// table when InsertEntry succeeds, and stays with the caller when it fails. Tests that make
// allocations fail are built only with the test hooks.
EntryRecord* MakeRecord(const char* directory, const char* name, uint16_t attributes = 0x20) {
    EntryRecord* record = AllocEntryRecord();
    // A function that returns a value cannot use the ASSERT macros, which return without one, so
    // failures here are only recorded.
    EXPECT_NE(record, nullptr);
    InitEntryRecord(record, 0, 1, name, 1);
    EXPECT_EQ(SetRecordDirectory(record, directory), ARCLHA_OK);
    record->attributes = attributes;
    return record;
}

class EntryTable : public ::testing::Test {
protected:
    // A zero-filled state is already an empty table, with a null list and a count of 0, so nothing
    // else has to be set up.
    void SetUp() override {
        state_ = static_cast<ArchiveState*>(platform::AllocZeroed(sizeof(ArchiveState)));
        ASSERT_NE(state_, nullptr);
    }
    void TearDown() override {
#ifdef ARCLHA_TEST_HOOKS
        // Comes first so that a fault still armed when a test stops early cannot reach the tests
        // after it.
        platform::testing::ClearFaults();
#endif
        // Frees the records still in the table, so a test frees by hand only those that were never
        // inserted. It has to precede freeing the state, through which the list is reached.
        FreeEntryTable(state_);
        platform::Free(state_);
    }

    // Inserts a new record named `name` at index; returns the record (owned by the table).
    EntryRecord* Insert(uint16_t index, const char* name, const char* directory = "",
                        uint16_t attributes = 0x20) {
        EntryRecord* record = MakeRecord(directory, name, attributes);
        EXPECT_EQ(InsertEntry(state_, index, record), ARCLHA_OK);
        return record;
    }

    // Copies the names in index order, so a result stays valid after the records are removed.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (uint16_t i = 0; i < state_->entryCount; ++i) names.push_back(EntryAt(state_, i)->name);
        return names;
    }

    ArchiveState* state_ = nullptr;
};

TEST_F(EntryTable, InsertCreatesTheListAndAppendsBeyondTheCount) {
    // kNoEntry as the index means append; on an empty table this also makes the list.
    EntryRecord* first = Insert(kNoEntry, "a");
    ASSERT_NE(state_->entryList, nullptr);
    EXPECT_EQ(state_->entryCount, 1);
    EXPECT_EQ(EntryAt(state_, 0), first);
    Insert(1, "b");
    Insert(2, "c");
    EntryRecord* appended = Insert(5, "d");  // beyond the count of 3
    EXPECT_EQ(EntryAt(state_, 3), appended);
    // The list goes from a, b, c, d to front, a, b, c, d; inserting at 2 then puts "middle" before
    // b. An insert shifts the record at that index and those after it up by one.
    Insert(0, "front");
    Insert(2, "middle");
    EXPECT_EQ(Names(), (std::vector<std::string>{"front", "a", "middle", "b", "c", "d"}));
    EXPECT_EQ(LIST_GetCount(state_->entryList), state_->entryCount);
    EXPECT_EQ(EntryAt(state_, 6), nullptr);
}

// Callers keep record pointers across inserts, so growth may move the list's slots but not the
// records. The list first grows at the 101st record, which 250 inserts go well past.
TEST_F(EntryTable, PointersSurviveGrowth) {
    std::vector<EntryRecord*> records;
    for (int i = 0; i < 250; ++i) records.push_back(Insert(kNoEntry, std::to_string(i).c_str()));
    ASSERT_EQ(state_->entryCount, 250);
    for (uint16_t i = 0; i < 250; ++i) ASSERT_EQ(EntryAt(state_, i), records[i]);
}

TEST_F(EntryTable, HoldsAtMost64000Records) {
    for (uint32_t i = 0; i < kMaxEntries; ++i) {
        // The records stay zero-filled, without InitEntryRecord: the table stores pointers and
        // must also free records whose strings are null.
        EntryRecord* record = AllocEntryRecord();
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(InsertEntry(state_, kNoEntry, record), ARCLHA_OK);
    }
    EXPECT_EQ(state_->entryCount, kMaxEntries);
    EntryRecord* extra = MakeRecord("", "extra");
    // Index 0 would shift the whole list, so this also shows that the limit is checked before
    // anything moves.
    EXPECT_EQ(InsertEntry(state_, 0, extra), ARCLHA_NO_MEMORY);
    EXPECT_EQ(state_->entryCount, kMaxEntries);
    EXPECT_EQ(LIST_GetCount(state_->entryList), kMaxEntries);
    EXPECT_NE(EntryAt(state_, 0), extra);
    FreeEntryRecord(extra);  // still the caller's
}

TEST_F(EntryTable, RemoveTakesOutAndFreesTheRecord) {
    Insert(kNoEntry, "a", "dir\\");
    Insert(kNoEntry, "b");
    Insert(kNoEntry, "c");
    // Valid indexes run from 0 to count - 1, so 3 is refused with three records. Unlike in
    // InsertEntry, kNoEntry does not stand for the end here.
    EXPECT_EQ(RemoveEntry(state_, 3), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(RemoveEntry(state_, kNoEntry), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(RemoveEntry(state_, 0), ARCLHA_OK);  // its owned directory goes with it
    EXPECT_EQ(Names(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(RemoveEntry(state_, 1), ARCLHA_OK);
    EXPECT_EQ(Names(), (std::vector<std::string>{"b"}));

    // Removing the last record also drops the list, returning the state to how it began; the next
    // insert makes a new one.
    EXPECT_EQ(RemoveEntry(state_, 0), ARCLHA_OK);  // the only record
    EXPECT_EQ(state_->entryList, nullptr);
    EXPECT_EQ(state_->entryCount, 0);
    EXPECT_EQ(RemoveEntry(state_, 0), ARCLHA_INVALID_PARAMETER);

    Insert(kNoEntry, "again");
    EXPECT_NE(state_->entryList, nullptr);
    EXPECT_EQ(Names(), (std::vector<std::string>{"again"}));
}

TEST_F(EntryTable, FreeEntryTableEmptiesTheState) {
    Insert(kNoEntry, "a", "d\\");
    Insert(kNoEntry, "b");
    FreeEntryTable(state_);
    EXPECT_EQ(state_->entryList, nullptr);
    EXPECT_EQ(state_->entryCount, 0);
    FreeEntryTable(state_);  // nothing left to free
}

TEST(EntryRecords, InitFillsTheRecord) {
    EntryRecord* record = AllocEntryRecord();
    ASSERT_NE(record, nullptr);
    // The fill shows that InitEntryRecord sets the checked fields itself instead of relying on
    // zeroed memory. The string pointers are garbage here too, so it must overwrite them without
    // freeing what they held.
    memset(record, 0xEE, sizeof *record);
    const std::string longName(300, 'n');
    InitEntryRecord(record, 1, 1, longName.c_str(), 255);
    EXPECT_EQ(record->headerPending, 1);
    EXPECT_EQ(record->headerChecked, 1);
    EXPECT_EQ(record->headerLevel, 0);  // 255 keeps 0
    // Compares addresses, not text: freeing a record relies on this pointer to tell a shared
    // string from an owned one.
    EXPECT_EQ(record->directory, kSharedEmpty);
    EXPECT_EQ(record->comment, kSharedEmpty);
    // A name is cut to 259 characters, here from 300.
    EXPECT_EQ(std::string(record->name), longName.substr(0, 259));
    EXPECT_EQ(record->crc, 0u);
    EXPECT_EQ(record->packedSize, 0u);
    EXPECT_EQ(record->headerExtraBytes[5], 0);

    InitEntryRecord(record, 0, 1, nullptr, 2);
    EXPECT_EQ(record->headerLevel, 2);
    EXPECT_EQ(record->headerPending, 0);
    EXPECT_STREQ(record->name, "");
    FreeEntryRecord(record);  // shared empty strings: only the record is freed
}

TEST(EntryRecords, StringsAreOwnedOrTheSharedEmptyString) {
    EntryRecord* record = AllocEntryRecord();
    ASSERT_NE(record, nullptr);
    FreeEntryRecord(AllocEntryRecord());  // null strings in a zero-filled record
    InitEntryRecord(record, 0, 1, "f", 0);
    ASSERT_EQ(SetRecordDirectory(record, "a\\b\\"), ARCLHA_OK);
    EXPECT_STREQ(record->directory, "a\\b\\");
    // The source lies inside the buffer being replaced, so the new copy has to be made before the
    // old one is freed.
    ASSERT_EQ(SetRecordDirectory(record, record->directory + 2), ARCLHA_OK);  // its own text
    EXPECT_STREQ(record->directory, "b\\");
    ASSERT_EQ(SetRecordComment(record, "note"), ARCLHA_OK);
    EXPECT_STREQ(record->comment, "note");
    // Empty text is not allocated: the field goes back to the shared string and the owned "note"
    // is released. Null is treated the same way.
    ASSERT_EQ(SetRecordComment(record, ""), ARCLHA_OK);
    EXPECT_EQ(record->comment, kSharedEmpty);
    ASSERT_EQ(SetRecordComment(record, nullptr), ARCLHA_OK);
    EXPECT_EQ(record->comment, kSharedEmpty);
    FreeEntryRecord(record);  // frees the owned directory (the leak checker would say)
    FreeEntryRecord(nullptr);
}

TEST_F(EntryTable, FindEntryByName) {
    Insert(kNoEntry, "readme.txt", "docs\\");          // 0
    Insert(kNoEntry, "a.txt");                         // 1
    Insert(kNoEntry, "README.TXT", "docs\\");          // 2: the same stored path
    Insert(kNoEntry, "", "folder\\", 0x10);            // 3: a directory entry
    Insert(kNoEntry, "plain", "", 0x20);               // 4: a file
    Insert(kNoEntry, "sub", "", 0x10);                 // 5: a directory stored without "\"
    Insert(kNoEntry, "x.txt", "\\\\srv\\share\\", 0);  // 6
    // 7: a "-lhd-" entry stored without the directory attribute or a final backslash
    std::memcpy(Insert(kNoEntry, "", "tools", 0x20)->methodId, "-lhd-", 5);
    // Names match the whole stored path, directory plus name, ignoring case. A drive is dropped
    // only when a backslash follows it, so "C:a.txt" fails, and "/" is not taken for "\". One
    // final backslash may be added or left out for directory entries only. "docs" is not found
    // because it appears only as part of file paths, with no entry of its own.
    const struct {
        const char* name;
        uint16_t index;
    } cases[] = {
        {"docs\\readme.txt", 2},  // the last of equal names
        {"DOCS\\README.txt", 2},
        {"C:\\docs\\readme.txt", 2},  // the drive is dropped
        {"c:\\a.txt", 1},
        {"C:a.txt", kNoEntry},
        {"docs/readme.txt", kNoEntry},
        {"readme.txt", kNoEntry},
        {"docs\\", kNoEntry},
        {"docs", kNoEntry},
        {"a.txt", 1},
        {"a.txt\\", kNoEntry},
        {"folder", 3},
        {"folder\\", 3},
        {"FOLDER", 3},
        {"folder\\\\", kNoEntry},
        {"folde", kNoEntry},
        {"plain", 4},
        {"plain\\", kNoEntry},  // a file is not found with a backslash added
        {"sub", 5},
        {"sub\\", 5},
        {"\\\\srv\\share\\x.txt", 6},
        {"tools", 7},
        {"tools\\", 7},  // as the directory is given back, with the separator joined
        {"", kNoEntry},
        {"*", kNoEntry},  // no wildcards
    };
    for (const auto& c : cases) EXPECT_EQ(FindEntryByName(state_, c.name), c.index) << c.name;
    EXPECT_EQ(FindEntryByName(state_, nullptr), kNoEntry);
}

TEST_F(EntryTable, FindEntryByNameWithPathsLongerThanAnyBuffer) {
    // The stored path is 601 + 259 = 860 characters. The lookups try it exactly, one character
    // longer, and with the directory's final backslash left out, so a comparison that cuts or
    // stops early would show.
    const std::string directory = std::string(600, 'd') + "\\";
    const std::string name(259, 'n');
    Insert(kNoEntry, name.c_str(), directory.c_str());
    Insert(kNoEntry, "", directory.c_str(), 0x10);
    EXPECT_EQ(FindEntryByName(state_, (directory + name).c_str()), 0);
    EXPECT_EQ(FindEntryByName(state_, directory.c_str()), 1);
    EXPECT_EQ(FindEntryByName(state_, directory.substr(0, 600).c_str()), 1);
    EXPECT_EQ(FindEntryByName(state_, std::string(5000, 'd').c_str()), kNoEntry);
    EXPECT_EQ(FindEntryByName(state_, (directory + name + "x").c_str()), kNoEntry);
}

TEST_F(EntryTable, FindEntryByNameInAnEmptyTable) {
    // The list is still null here, so the lookup has to cope without one.
    EXPECT_EQ(FindEntryByName(state_, "a"), kNoEntry);
}

#ifdef ARCLHA_TEST_HOOKS
TEST_F(EntryTable, ListThatCannotBeMadeOrGrownLeavesTheRecordWithTheCaller) {
    namespace hooks = platform::testing;
    // Made before the fault is armed, so that the failing allocation is the list's and not the
    // record's.
    EntryRecord* record = MakeRecord("", "r");
    hooks::InjectFault(hooks::FaultKind::kAlloc, 1, 0);
    EXPECT_EQ(InsertEntry(state_, kNoEntry, record), ARCLHA_NO_MEMORY);
    EXPECT_EQ(state_->entryList, nullptr);
    EXPECT_EQ(state_->entryCount, 0);

    // The failed insert has used up the first fault, so these succeed without clearing it. They
    // fill the list to the point where the next insert must grow it.
    for (int i = 0; i < 100; ++i) Insert(kNoEntry, "x");
    hooks::InjectFault(hooks::FaultKind::kAlloc, 1, 0);
    EXPECT_EQ(InsertEntry(state_, 0, record), ARCLHA_NO_MEMORY);  // the 101st needs growth
    EXPECT_EQ(state_->entryCount, 100);
    EXPECT_EQ(LIST_GetCount(state_->entryList), 100u);
    EXPECT_NE(EntryAt(state_, 0), record);
    hooks::ClearFaults();
    // The refused record is still intact and can be inserted again once memory is available.
    EXPECT_EQ(InsertEntry(state_, 0, record), ARCLHA_OK);
    EXPECT_EQ(EntryAt(state_, 0), record);
}

TEST(EntryRecords, FailedCopyLeavesTheFieldUnchanged) {
    namespace hooks = platform::testing;
    EntryRecord* record = AllocEntryRecord();
    ASSERT_NE(record, nullptr);
    InitEntryRecord(record, 0, 1, "f", 0);
    ASSERT_EQ(SetRecordDirectory(record, "old\\"), ARCLHA_OK);
    hooks::InjectFault(hooks::FaultKind::kAlloc, 1, 0);
    // The copy is allocated before the old string is released, so a failure leaves the record with
    // a valid directory that it still owns.
    EXPECT_EQ(SetRecordDirectory(record, "new\\"), ARCLHA_NO_MEMORY);
    EXPECT_STREQ(record->directory, "old\\");
    hooks::ClearFaults();
    FreeEntryRecord(record);
}
#endif

}  // namespace
}  // namespace arclha
