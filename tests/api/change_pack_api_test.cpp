// ZipDeleteFile, ZipSetFileInfo and ZipPack: what each change looks like before and after
// packing, through the same handle and after opening the archive again, at every header
// level; the refusals; and headers that grow when they are rewritten.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "arclha.h"
#include "extract_test_support.h"
#include "stored_header_support.h"

namespace {

using namespace extract_test;

// Directory bytes as an entry of the level stores them: levels 1 and 2 separate the parts
// with 0xFF.
std::string StoredDirectory(int level, std::string directory) {
    if (level == 0) return directory;
    for (char& c : directory) {
        if (c == '\\') c = '\xFF';
    }
    return directory;
}

Entry File(int level, const std::string& directory, const std::string& name, size_t size,
           uint32_t seed) {
    return Stored(level, StoredDirectory(level, directory), name, Pattern(size, seed));
}

// What the library reports of one entry.
struct Info {
    std::string directory;
    std::string name;
    uint32_t originalSize = 0;
    uint32_t packedSize = 0;
    uint32_t dataOffset = 0;
    uint16_t dosDate = 0;
    uint16_t dosTime = 0;
    uint16_t attributes = 0;
    uint8_t level = 0;
    std::string Path() const { return directory + name; }
};

std::vector<Info> Entries(ARCLHA_HANDLE handle) {
    std::vector<Info> out;
    uint8_t count[2] = {};
    EXPECT_EQ(ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr), 0);
    std::vector<uint8_t> r(0xFFFF);
    for (uint16_t i = 0; i < GetLe(count, 2); ++i) {
        EXPECT_EQ(ZipGetFileInfo(handle, nullptr, nullptr, i, ARCLHA_FILE_RECORD, r.data(),
                                 uint16_t(r.size()), nullptr),
                  0);
        Info info;
        info.name = reinterpret_cast<const char*>(r.data() + ARCLHA_INFO_NAME);
        info.directory = reinterpret_cast<const char*>(r.data() + ARCLHA_INFO_DIRECTORY);
        info.originalSize = GetLe(r.data() + ARCLHA_INFO_ORIGINAL_SIZE, 4);
        info.packedSize = GetLe(r.data() + ARCLHA_INFO_PACKED_SIZE, 4);
        info.dataOffset = GetLe(r.data() + ARCLHA_INFO_DATA_OFFSET, 4);
        info.dosDate = uint16_t(GetLe(r.data() + ARCLHA_INFO_DOS_DATE, 2));
        info.dosTime = uint16_t(GetLe(r.data() + ARCLHA_INFO_DOS_TIME, 2));
        info.attributes = uint16_t(GetLe(r.data() + ARCLHA_INFO_ATTRIBUTES, 2));
        EXPECT_EQ(ZipGetFileInfo(handle, nullptr, nullptr, i, ARCLHA_FILE_HEADER_LEVEL, &info.level,
                                 1, nullptr),
                  0);
        out.push_back(info);
    }
    return out;
}

// What an entry must read back as.
struct Expected {
    std::string directory;
    std::string name;
    Bytes data;
    uint16_t attributes = 0x20;
    uint16_t dosDate = DosDate(2004, 7, 15);
    uint16_t dosTime = DosTime(13, 45, 30);
    int level = 1;
};

Expected From(int level, const std::string& directory, const Entry& e) {
    Expected x;
    x.directory = directory;
    x.name = e.name;
    x.data = e.packed;
    x.attributes = e.attributes;
    x.dosDate = e.dosDate;
    x.dosTime = e.dosTime;
    x.level = level;
    return x;
}

class ChangePackTest : public ::testing::Test {
protected:
    void TearDown() override { Close(); }

    // Writes the archive and opens it for reading and writing.
    void Open(const Bytes& bytes) {
        WriteAll(Path(), bytes);
        Reopen();
    }
    void Reopen() {
        Close();
        ASSERT_EQ(ZipOpen(Path().c_str(), &handle_, ARCLHA_OPEN_READ_WRITE, nullptr), 0);
    }
    void Close() {
        if (handle_ != nullptr) {
            EXPECT_EQ(ZipClose(handle_), 0);
        }
        handle_ = nullptr;
    }
    std::string Path() const { return LibraryPath(work_ / "a.lzh"); }
    uintmax_t Size() const { return fs::file_size(work_ / "a.lzh"); }
    Bytes Contents() const { return ReadAll(work_ / "a.lzh"); }

    // The entry's data as ZipExtractFile writes them, or the code in *code.
    Bytes Extract(uint16_t index, int32_t* code = nullptr) {
        const std::string out = LibraryPath(out_.path());
        const int32_t r = ZipExtractFile(handle_, nullptr, index, out.c_str(), "x.bin", 0, nullptr);
        if (code != nullptr) *code = r;
        EXPECT_TRUE(r == 0 || code != nullptr) << "extracting entry " << index << ": " << r;
        Bytes data = ReadAll(out_ / "x.bin");
        std::error_code ignored;
        fs::permissions(out_ / "x.bin", fs::perms::owner_write, fs::perm_options::add, ignored);
        fs::remove(out_ / "x.bin", ignored);
        return data;
    }

    // The handle's entries are exactly these, in this order, and extract byte-identical.
    void ExpectEntries(const std::vector<Expected>& expected) {
        const std::vector<Info> infos = Entries(handle_);
        ASSERT_EQ(infos.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].directory + expected[i].name);
            EXPECT_EQ(infos[i].directory, expected[i].directory);
            EXPECT_EQ(infos[i].name, expected[i].name);
            EXPECT_EQ(infos[i].attributes, expected[i].attributes);
            EXPECT_EQ(infos[i].dosDate, expected[i].dosDate);
            EXPECT_EQ(infos[i].dosTime, expected[i].dosTime);
            EXPECT_EQ(infos[i].level, expected[i].level);
            if ((expected[i].attributes & 0x10) == 0) {
                EXPECT_EQ(Extract(uint16_t(i)), expected[i].data);
            }
        }
    }

    // After a pack: the same through this handle and once the archive is opened again, and
    // the file holds the entries without gaps and nothing after them.
    // The handle keeps its table's order; the file holds the entries in file order, where
    // an entry written anew comes last (handleOrder, when given, is the table's order).
    void ExpectPacked(const std::vector<Expected>& expected,
                      const std::vector<Expected>* handleOrder = nullptr) {
        {
            SCOPED_TRACE("same handle");
            ExpectEntries(handleOrder != nullptr ? *handleOrder : expected);
        }
        std::map<std::string, uint32_t> offsets;  // where the handle says the data are
        for (const Info& info : Entries(handle_)) offsets[info.Path()] = info.dataOffset;
        Reopen();
        SCOPED_TRACE("reopened");
        ExpectEntries(expected);
        const std::vector<Info> infos = Entries(handle_);
        uint64_t end = 0;
        for (const Info& info : infos) {
            EXPECT_LT(info.dataOffset - end, 300u) << "dead space before " << info.Path();
            EXPECT_EQ(offsets[info.Path()], info.dataOffset) << info.Path();
            end = uint64_t(info.dataOffset) + info.packedSize;
        }
        EXPECT_EQ(Size(), end);
    }

    int32_t SetInfo(uint16_t index, int32_t infoClass, const void* buffer, uint32_t length) {
        return ZipSetFileInfo(handle_, nullptr, nullptr, index, infoClass, buffer, length);
    }
    int32_t SetText(uint16_t index, int32_t infoClass, const std::string& text) {
        return SetInfo(index, infoClass, text.c_str(), uint32_t(text.size() + 1));
    }

    TempDir work_;
    TempDir out_;
    ARCLHA_HANDLE handle_ = nullptr;
};

// Three entries of each level, with large data so that dead space would show.
struct Fixture {
    std::vector<Entry> entries;
    std::vector<Expected> expected;
};

Fixture ThreeEntries(int level) {
    Fixture f;
    const char* directories[] = {"", "dir\\", "dir\\sub\\"};
    const char* names[] = {"first.bin", "second.txt", "third.dat"};
    const size_t sizes[] = {5000, 40000, 70000};
    for (int i = 0; i < 3; ++i) {
        Entry e = File(level, directories[i], names[i], sizes[i], uint32_t(i + 1));
        e.dosTime = uint16_t(DosTime(10, 20, 30) + i);
        f.entries.push_back(e);
        f.expected.push_back(From(level, directories[i], e));
    }
    return f;
}

// ---- Deleting --------------------------------------------------------------------------

TEST_F(ChangePackTest, DeleteFirstMiddleOrLastAtEveryLevel) {
    for (int level = 0; level <= 2; ++level) {
        for (uint16_t victim = 0; victim < 3; ++victim) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", entry " << victim);
            Fixture f = ThreeEntries(level);
            Open(Archive(f.entries));
            const uintmax_t before = Size();
            ASSERT_EQ(ZipDeleteFile(handle_, nullptr, victim), 0);
            f.expected.erase(f.expected.begin() + victim);
            // Nothing is written until the pack.
            EXPECT_EQ(Size(), before);
            ExpectEntries(f.expected);
            ASSERT_EQ(ZipPack(handle_), 0);
            EXPECT_LT(Size(), before - f.entries[victim].packed.size());
            ExpectPacked(f.expected);
        }
    }
}

TEST_F(ChangePackTest, DeleteByNameIgnoringCase) {
    Fixture f = ThreeEntries(1);
    Open(Archive(f.entries));
    EXPECT_EQ(ZipDeleteFile(handle_, "DIR\\SECOND.TXT", 0), 0);
    EXPECT_EQ(ZipDeleteFile(handle_, "dir\\second.txt", 0), ARCLHA_ENTRY_NOT_FOUND);
    EXPECT_EQ(ZipDeleteFile(handle_, "dir/sub/third.dat", 0), ARCLHA_ENTRY_NOT_FOUND);
    EXPECT_EQ(ZipDeleteFile(handle_, nullptr, 0xFFFF), ARCLHA_ENTRY_NOT_FOUND);
    EXPECT_EQ(ZipDeleteFile(handle_, nullptr, 2), ARCLHA_ENTRY_NOT_FOUND);
    EXPECT_EQ(ZipDeleteFile(nullptr, nullptr, 0), ARCLHA_INVALID_PARAMETER);
    ASSERT_EQ(ZipPack(handle_), 0);
    ExpectPacked({f.expected[0], f.expected[2]});
}

// Entries without data follow their headers too: after the pack they read from their new
// place, also through the same handle.
TEST_F(ChangePackTest, EmptyEntriesMoveWithTheRest) {
    for (int level = 0; level <= 2; ++level) {
        SCOPED_TRACE(level);
        std::vector<Entry> entries = {File(level, "", "big.bin", 60000, 1),
                                      File(level, "", "empty.txt", 0, 2),
                                      File(level, "d\\", "last.bin", 10, 3)};
        Open(Archive(entries));
        ASSERT_EQ(ZipDeleteFile(handle_, nullptr, 0), 0);
        ASSERT_EQ(ZipPack(handle_), 0);
        ExpectPacked({From(level, "", entries[1]), From(level, "d\\", entries[2])});
    }
}

// An entry added right after an entry without data shares its header offset (a read
// entry's is where its data begin); it still comes after that entry in the file.
TEST_F(ChangePackTest, EntryAddedAfterAnEmptyLastEntryStaysLast) {
    for (int level = 0; level <= 2; ++level) {
        SCOPED_TRACE(level);
        std::vector<Entry> entries = {File(level, "", "big.bin", 6000, 1),
                                      File(level, "", "empty.txt", 0, 2)};
        Open(Archive(entries));
        const Bytes added = Pattern(3000, 3);
        const fs::path source = out_ / "added.bin";
        WriteAll(source, added);
        ASSERT_EQ(ZipAddFileEx(handle_, LibraryPath(source).c_str(), nullptr, nullptr, 1, nullptr,
                               nullptr, 0, uint32_t(level)),
                  0);
        fs::remove(source);
        ASSERT_EQ(ZipDeleteFile(handle_, nullptr, 0), 0);
        ASSERT_EQ(ZipPack(handle_), 0);
        const std::vector<Info> infos = Entries(handle_);
        ASSERT_EQ(infos.size(), 2u);
        EXPECT_EQ(infos[0].name, "empty.txt");
        EXPECT_EQ(infos[1].name, "added.bin");
        EXPECT_EQ(Extract(1), added);
        Reopen();
        const std::vector<Info> reopened = Entries(handle_);
        ASSERT_EQ(reopened.size(), 2u);
        EXPECT_EQ(reopened[0].name, "empty.txt");
        EXPECT_EQ(reopened[1].name, "added.bin");
        EXPECT_EQ(Extract(1), added);
        EXPECT_EQ(Size(), uint64_t(reopened[1].dataOffset) + reopened[1].packedSize);
    }
}

TEST_F(ChangePackTest, DeletingEveryEntryLeavesAnEmptyArchive) {
    Fixture f = ThreeEntries(2);
    Open(Archive(f.entries));
    const uintmax_t before = Size();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ZipDeleteFile(handle_, nullptr, 0), 0);
    EXPECT_TRUE(Entries(handle_).empty());
    EXPECT_EQ(Size(), before);
    ASSERT_EQ(ZipPack(handle_), 0);
    EXPECT_EQ(Contents(), Bytes{0});  // the end mark alone
    Reopen();
    EXPECT_TRUE(Entries(handle_).empty());
}

// ---- Changing --------------------------------------------------------------------------

// Whatever the new name's length, the entry keeps its place, and nothing of the rename
// reaches the file before the pack: a reader (and a close without a pack) sees the old name
// until then, never both.
TEST_F(ChangePackTest, RenameShorterEqualOrLongerAtEveryLevel) {
    for (int level = 0; level <= 2; ++level) {
        for (const char* name : {"s.txt", "2nd_FILE.x", "second-renamed.text"}) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", " << name);
            Fixture f = ThreeEntries(level);
            Open(Archive(f.entries));
            const Bytes before = Contents();
            ASSERT_EQ(SetText(1, ARCLHA_FILE_NAME, name), 0);
            const Bytes after = Contents();
            ASSERT_GE(after.size(), before.size());
            EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
            {
                SCOPED_TRACE("another open before the pack");
                ARCLHA_HANDLE other = nullptr;
                ASSERT_EQ(ZipOpen(Path().c_str(), &other, 0, nullptr), 0);
                const std::vector<Info> seen = Entries(other);
                ZipClose(other);
                ASSERT_EQ(seen.size(), 3u);
                for (size_t i = 0; i < 3; ++i) EXPECT_EQ(seen[i].name, f.expected[i].name);
            }
            Expected renamed = f.expected[1];
            renamed.name = name;
            std::vector<Expected> expected = f.expected;
            expected[1] = renamed;
            ExpectEntries(expected);
            ASSERT_EQ(ZipPack(handle_), 0);
            ExpectPacked(expected);
        }
    }
}

TEST_F(ChangePackTest, ChangeDirectoryTimeAndAttributesAtEveryLevel) {
    struct Case {
        const char* directory;  // as given to ZipSetFileInfo
        const char* stored;     // as the entry then holds it
    };
    const Case cases[] = {{"dir\\", "dir\\"},
                          {"d\\", "d\\"},
                          {"new\\deeper\\place", "new\\deeper\\place\\"},
                          {"", ""}};
    for (int level = 0; level <= 2; ++level) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", '" << c.directory << "'");
            Fixture f = ThreeEntries(level);
            Open(Archive(f.entries));
            ASSERT_EQ(SetText(2, ARCLHA_FILE_DIRECTORY, c.directory), 0);
            const uint8_t timeDate[4] = {0x21, 0x43, 0x65, 0x47};
            ASSERT_EQ(SetInfo(0, ARCLHA_FILE_TIME_DATE, timeDate, 4), 0);
            const uint8_t attributes[2] = {0x21, 0x00};  // read-only
            ASSERT_EQ(SetInfo(1, ARCLHA_FILE_ATTRIBUTES, attributes, 2), 0);
            std::vector<Expected> expected = f.expected;
            expected[0].dosTime = 0x4321;
            expected[0].dosDate = 0x4765;
            expected[1].attributes = 0x21;
            expected[2].directory = c.stored;
            ExpectEntries(expected);
            ASSERT_EQ(ZipPack(handle_), 0);
            // A longer path is written anew at the end of the archive, and stays last.
            ExpectPacked(expected);
        }
    }
}

TEST_F(ChangePackTest, TimeAloneCommentAndExtraData) {
    Fixture f = ThreeEntries(1);
    Open(Archive(f.entries));
    const uint8_t time[3] = {0x34, 0x12, 0xFF};
    ASSERT_EQ(SetInfo(0, ARCLHA_FILE_TIME_DATE, time, 3), 0);  // the time only
    ASSERT_EQ(SetInfo(1, ARCLHA_FILE_COMMENT, "a note", 6), 0);
    char comment[16] = {};
    ASSERT_EQ(ZipGetFileInfo(handle_, nullptr, nullptr, 1, ARCLHA_FILE_COMMENT, comment,
                             sizeof comment, nullptr),
              0);
    EXPECT_STREQ(comment, "a note");
    const uintmax_t before = Size();
    ASSERT_EQ(SetInfo(2, ARCLHA_FILE_EXTRA, "xyz", 3), 0);  // LHA entries have none
    EXPECT_EQ(Size(), before);
    uint16_t extraSize = 1;
    uint8_t extra[4];
    ASSERT_EQ(ZipGetFileInfo(handle_, nullptr, nullptr, 2, ARCLHA_FILE_EXTRA, extra, sizeof extra,
                             &extraSize),
              0);
    EXPECT_EQ(extraSize, 0);
    ASSERT_EQ(ZipPack(handle_), 0);
    f.expected[0].dosTime = 0x1234;
    ExpectPacked(f.expected);
}

TEST_F(ChangePackTest, EntryFoundByDirectoryAndName) {
    Fixture f = ThreeEntries(2);
    Open(Archive(f.entries));
    const uint8_t attributes[2] = {0x01, 0x00};
    for (const char* directory : {"dir", "DIR\\"}) {
        EXPECT_EQ(ZipSetFileInfo(handle_, "second.txt", directory, 0, ARCLHA_FILE_ATTRIBUTES,
                                 attributes, 2),
                  0);
    }
    EXPECT_EQ(ZipSetFileInfo(handle_, "dir\\sub\\third.dat", nullptr, 0, ARCLHA_FILE_ATTRIBUTES,
                             attributes, 2),
              0);
    EXPECT_EQ(ZipSetFileInfo(handle_, "third.dat", "dir", 0, ARCLHA_FILE_ATTRIBUTES, attributes, 2),
              ARCLHA_INVALID_PARAMETER);
    ASSERT_EQ(ZipPack(handle_), 0);
    f.expected[1].attributes = 0x01;
    f.expected[2].attributes = 0x01;
    ExpectPacked(f.expected);
}

// Every refusal leaves the entry and the file as they were.
TEST_F(ChangePackTest, RefusedChangesLeaveEverythingAsItWas) {
    struct Case {
        int level;
        int32_t infoClass;
        std::string value;  // zero-terminated text, or raw bytes for classes 9 and 14
        uint32_t length;
        int32_t expected;
    };
    const std::string longName(253, 'n');
    const Case cases[] = {
        {1, ARCLHA_FILE_ATTRIBUTES, "\x21\x00\x00\x00", 4, ARCLHA_INVALID_PARAMETER},
        {1, ARCLHA_FILE_ATTRIBUTES, "\x21", 1, ARCLHA_INVALID_PARAMETER},
        {1, ARCLHA_FILE_TIME_DATE, "\x21", 1, ARCLHA_INVALID_PARAMETER},  // less than a time
        {1, 6, "x", 2, ARCLHA_INVALID_PARAMETER},
        {1, 99, "x", 2, ARCLHA_INVALID_PARAMETER},
        {1, ARCLHA_FILE_NAME, longName, 254, ARCLHA_PATH_TOO_LONG},  // level 1: above 252
        // T = 256: the name header, "dir\xFF" and no CRC header (the header keeps its form)
        {2, ARCLHA_FILE_NAME, std::string(220, 'n'), 221, ARCLHA_PATH_TOO_LONG},
        {2, ARCLHA_FILE_NAME, std::string(252, 'n'), 253, ARCLHA_PATH_TOO_LONG},
        {0, ARCLHA_FILE_NAME, std::string(252, 'n'), 253, ARCLHA_PATH_TOO_LONG},  // N 256
        {0, ARCLHA_FILE_NAME, std::string(300, 'n'), 301, ARCLHA_PATH_TOO_LONG},
        {1, ARCLHA_FILE_DIRECTORY, std::string(255, 'd'), 256, ARCLHA_PATH_TOO_LONG},
        {1, ARCLHA_FILE_NAME, "", 1, ARCLHA_INVALID_PARAMETER},  // a file needs a name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << ", class " << c.infoClass
                                        << ", length " << c.length);
        Fixture f = ThreeEntries(c.level);
        // The middle entry has the directory "dir\", the last "dir\sub\".
        Open(Archive(f.entries));
        const Bytes before = Contents();
        EXPECT_EQ(SetInfo(1, c.infoClass, c.value.data(), c.length), c.expected);
        EXPECT_EQ(Contents(), before);
        ExpectEntries(f.expected);
    }
    Fixture f = ThreeEntries(1);
    Open(Archive(f.entries));
    EXPECT_EQ(SetInfo(1, ARCLHA_FILE_NAME, nullptr, 4), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(SetInfo(3, ARCLHA_FILE_NAME, "x", 2), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(ZipSetFileInfo(handle_, "none", nullptr, 0, ARCLHA_FILE_NAME, "x", 2),
              ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(SetInfo(1, ARCLHA_FILE_NAME, "zzz", 0), 0);  // length 0 changes nothing
    EXPECT_EQ(ZipSetFileInfo(nullptr, nullptr, nullptr, 0, ARCLHA_FILE_NAME, "x", 2),
              ARCLHA_INVALID_PARAMETER);
    ExpectEntries(f.expected);
}

// ---- Packing -----------------------------------------------------------------------------

TEST_F(ChangePackTest, PackOfAnUnchangedArchiveWritesNothing) {
    Fixture f = ThreeEntries(0);
    Open(Archive(f.entries));
    const Bytes before = Contents();
    ASSERT_EQ(ZipPack(handle_), 0);
    Close();
    EXPECT_EQ(Contents(), before);

    // Packing once more after a pack moves nothing.
    Reopen();
    ASSERT_EQ(ZipDeleteFile(handle_, nullptr, 1), 0);
    ASSERT_EQ(ZipPack(handle_), 0);
    const Bytes packed = Contents();
    ASSERT_EQ(ZipPack(handle_), 0);
    EXPECT_EQ(Contents(), packed);
    ExpectPacked({f.expected[0], f.expected[2]});
}

TEST_F(ChangePackTest, ProgressAndCancel) {
    Fixture f = ThreeEntries(1);
    WriteAll(Path(), Archive(f.entries));
    ArclhaProgressBlock block{};
    block.size = ARCLHA_PROGRESS_BLOCK_SIZE;
    ASSERT_EQ(ZipOpen(Path().c_str(), &handle_, ARCLHA_OPEN_READ_WRITE, &block), 0);
    ASSERT_EQ(ZipDeleteFile(handle_, nullptr, 0), 0);
    const uintmax_t before = Size();
    block.cancel = 1;
    EXPECT_EQ(ZipPack(handle_), ARCLHA_OPERATION_ABORTED);
    EXPECT_EQ(Size(), before);
    block.cancel = 0;
    ExpectEntries({f.expected[1], f.expected[2]});
    ASSERT_EQ(ZipPack(handle_), 0);
    const uint32_t total = uint32_t(f.entries[1].packed.size() + f.entries[2].packed.size());
    EXPECT_EQ(block.total, total);
    EXPECT_EQ(block.done, total);
    ExpectPacked({f.expected[1], f.expected[2]});
}

// A failed pack keeps the archive's end where it was: the room that a change reserved
// beyond it is not taken for entry data, so the next entry added goes right after the data.
TEST_F(ChangePackTest, FailedPackKeepsTheArchiveEnd) {
    Fixture f = ThreeEntries(1);
    WriteAll(Path(), Archive(f.entries));
    ArclhaProgressBlock block{};
    block.size = ARCLHA_PROGRESS_BLOCK_SIZE;
    ASSERT_EQ(ZipOpen(Path().c_str(), &handle_, ARCLHA_OPEN_READ_WRITE, &block), 0);
    ASSERT_EQ(SetText(0, ARCLHA_FILE_NAME, "first-renamed.bin"), 0);
    const Bytes source = Pattern(5000, 9);
    WriteAll(out_ / "added.bin", source);
    ASSERT_EQ(ZipAddFileEx(handle_, LibraryPath(out_ / "added.bin").c_str(), nullptr, nullptr, 1,
                           nullptr, nullptr, 0, 1),
              0);
    const Info added = Entries(handle_)[3];
    const uintmax_t reserved = Size();
    EXPECT_GT(reserved, added.dataOffset + added.packedSize + 100000);
    block.cancel = 1;
    EXPECT_EQ(ZipPack(handle_), ARCLHA_OPERATION_ABORTED);
    block.cancel = 0;
    EXPECT_EQ(Size(), reserved);
    ASSERT_EQ(ZipAddFileEx(handle_, LibraryPath(out_ / "added.bin").c_str(), "b\\", nullptr, 1,
                           nullptr, nullptr, 0, 1),
              0);
    EXPECT_LT(Entries(handle_)[4].dataOffset, added.dataOffset + added.packedSize + 100);
    EXPECT_EQ(Size(), reserved);  // the new entry fits the room reserved before
    ASSERT_EQ(ZipPack(handle_), 0);
    const std::vector<Info> infos = Entries(handle_);
    ASSERT_EQ(infos.size(), 5u);
    EXPECT_EQ(infos[0].name, "first-renamed.bin");
    EXPECT_EQ(Extract(0), f.expected[0].data);
    EXPECT_EQ(Extract(3), source);
    EXPECT_EQ(Extract(4), source);
    Reopen();
    const std::vector<Info> reopened = Entries(handle_);
    ASSERT_EQ(reopened.size(), 5u);
    EXPECT_EQ(reopened[0].name, "first-renamed.bin");
    EXPECT_EQ(Size(), uint64_t(reopened[4].dataOffset) + reopened[4].packedSize);
}

// Headers written in this session and changed before the pack: a level-1 header with the
// attributes 0x20 gains an attribute and a CRC extended header (ten bytes) when they change.
// The new headers do not fit in front of their data, which must move up (in place) or go to
// the copy. Headers read from the archive keep their form and so their length.
TEST_F(ChangePackTest, HeadersThatGrowWhenRewritten) {
    struct Case {
        const char* what;
        int count;    // growing entries, added one after the other
        size_t size;  // their data
        bool deleteFirst;
    };
    const Case cases[] = {
        {"one", 1, 40000, false},
        {"after a deleted one", 1, 40000, true},
        {"many small ones in a row", 40, 3, false},
        {"many small ones after a deleted one", 40, 7, true},
    };
    for (bool inPlace : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.what << (inPlace ? ", in place" : ", into a copy"));
            const Entry first = File(1, "", "first.bin", 8, 7);
            std::error_code ignored;
            fs::remove(work_ / "link.lzh", ignored);
            Open(Archive({first}));
            // A second link to the archive keeps the pack from making a copy.
            if (inPlace) fs::create_hard_link(work_ / "a.lzh", work_ / "link.lzh");
            std::vector<Bytes> data;
            for (int i = 0; i <= c.count; ++i) {
                const bool tail = i == c.count;
                const fs::path source =
                    out_ / (tail ? "tail.bin" : "g" + std::to_string(i) + ".bin");
                data.push_back(Pattern(tail ? 33000 : c.size, uint32_t(100 + i)));
                WriteAll(source, data.back());
                ASSERT_EQ(ZipAddFileEx(handle_, LibraryPath(source).c_str(), nullptr, nullptr, 1,
                                       nullptr, nullptr, 0, 1),
                          0);
                fs::remove(source);
            }
            const uint8_t readOnly[2] = {0x21, 0x00};
            for (int i = 1; i <= c.count; ++i) {
                ASSERT_EQ(SetInfo(uint16_t(i), ARCLHA_FILE_ATTRIBUTES, readOnly, 2), 0);
            }
            std::vector<Expected> expected;
            if (!c.deleteFirst) expected.push_back(From(1, "", first));
            const std::vector<Info> infos = Entries(handle_);
            for (size_t i = 1; i < infos.size(); ++i) {
                Expected x;
                x.name = infos[i].name;
                x.data = data[i - 1];
                x.attributes = infos[i].attributes;
                x.dosDate = infos[i].dosDate;
                x.dosTime = infos[i].dosTime;
                expected.push_back(x);
            }
            if (c.deleteFirst) {
                ASSERT_EQ(ZipDeleteFile(handle_, nullptr, 0), 0);
            }
            ASSERT_EQ(ZipPack(handle_), 0);
            ExpectPacked(expected);
        }
    }
}

// A class-14 change of a level-1 entry read from the archive goes into its attribute byte:
// the header keeps its length.
TEST_F(ChangePackTest, AttributeChangeKeepsTheHeadersLength) {
    Fixture f = ThreeEntries(1);
    f.entries[0] = File(1, "", "first.bin", 3, 1);
    f.expected[0] = From(1, "", f.entries[0]);
    Open(Archive(f.entries));
    const uintmax_t before = Size();
    const uint8_t hidden[2] = {0x22, 0x00};
    ASSERT_EQ(SetInfo(0, ARCLHA_FILE_ATTRIBUTES, hidden, 2), 0);
    ASSERT_EQ(ZipPack(handle_), 0);
    EXPECT_EQ(Size(), before - 1);  // less the end-of-archive byte
    f.expected[0].attributes = 0x22;
    ExpectPacked(f.expected);
}

// ---- Headers of other programs ---------------------------------------------------------

// A pack moves the headers of other programs as they stand, and a rename changes only the
// name in the renamed one: the packed file is, byte for byte, the entries as they were less
// the one deleted, with the renamed header in its place, whatever the new name's length.
// Both ways of packing: into a copy, and in place (a second link to the file
// keeps it from being replaced).
TEST_F(ChangePackTest, HeadersOfOtherProgramsAreKeptByteForByte) {
    using stored_header::Concatenated;
    using stored_header::ForeignEntry;
    const std::vector<ForeignEntry> entries = stored_header::ForeignEntries();
    enum class Op { kDelete, kRenameShorter, kRenameLonger };
    for (bool inPlace : {false, true}) {
        for (size_t i = 0; i < entries.size(); ++i) {
            for (Op op : {Op::kDelete, Op::kRenameShorter, Op::kRenameLonger}) {
                SCOPED_TRACE(testing::Message() << (inPlace ? "in place" : "into a copy")
                                                << ", entry " << i << ", op " << int(op));
                std::error_code ignored;
                fs::remove(work_ / "link.lzh", ignored);
                Open(Concatenated(entries));
                ASSERT_EQ(Entries(handle_).size(), entries.size());
                if (inPlace) fs::create_hard_link(work_ / "a.lzh", work_ / "link.lzh");
                std::vector<ForeignEntry> expected = entries;
                if (op == Op::kDelete) {
                    ASSERT_EQ(ZipDeleteFile(handle_, nullptr, uint16_t(i)), 0);
                    expected.erase(expected.begin() + long(i));
                } else {
                    const std::string name =
                        op == Op::kRenameShorter ? "r" : "renamed-" + entries[i].name;
                    ASSERT_EQ(SetText(uint16_t(i), ARCLHA_FILE_NAME, name), 0);
                    expected[i] = entries[i].Renamed(name);
                }
                ASSERT_EQ(ZipPack(handle_), 0);
                Close();
                EXPECT_EQ(Contents(), Concatenated(expected));
                Reopen();
                const std::vector<Info> infos = Entries(handle_);
                ASSERT_EQ(infos.size(), expected.size());
                for (size_t k = 0; k < expected.size(); ++k) {
                    EXPECT_EQ(infos[k].Path(), expected[k].directory + expected[k].name);
                    EXPECT_EQ(Extract(uint16_t(k)), expected[k].data);
                }
                Close();
            }
        }
    }
}

TEST_F(ChangePackTest, DamagedOrReadOnlyArchivesAreRefused) {
    Fixture f = ThreeEntries(1);
    Bytes bytes = Archive(f.entries);
    bytes.erase(bytes.end() - 1000, bytes.end());  // the last entry's data run past the end
    Open(bytes);
    ASSERT_EQ(Entries(handle_).size(), 3u);
    const uint8_t attributes[2] = {0x21, 0};
    EXPECT_EQ(ZipDeleteFile(handle_, nullptr, 0), ARCLHA_BAD_ARCHIVE);
    EXPECT_EQ(SetInfo(0, ARCLHA_FILE_ATTRIBUTES, attributes, 2), ARCLHA_BAD_ARCHIVE);
    EXPECT_EQ(SetText(0, ARCLHA_FILE_NAME, "longer-name.bin"), ARCLHA_BAD_ARCHIVE);
    EXPECT_EQ(ZipPack(handle_), ARCLHA_BAD_ARCHIVE);
    EXPECT_EQ(Entries(handle_).size(), 3u);
    Close();
    EXPECT_EQ(Contents(), bytes);

    WriteAll(Path(), Archive(f.entries));
    ASSERT_EQ(ZipOpen(Path().c_str(), &handle_, 0, nullptr), 0);
    EXPECT_EQ(ZipDeleteFile(handle_, nullptr, 0), ARCLHA_ACCESS_DENIED);
    EXPECT_EQ(SetInfo(0, ARCLHA_FILE_ATTRIBUTES, attributes, 2), ARCLHA_ACCESS_DENIED);
    EXPECT_EQ(ZipPack(handle_), 0);  // nothing changed, nothing to do
    ExpectEntries(f.expected);
}

// An archive behind a self-extractor stub is packed from the first header on; the stub
// stays as it was.
TEST_F(ChangePackTest, SelfExtractorStubIsKept) {
    std::string corpus = ARCLHA_CORPUS_DIR;
#ifdef _WIN32
    if (!corpus.empty() && corpus[0] == '/') corpus = "Z:" + corpus;
#endif
    const fs::path sfx = fs::path(corpus) / "lha" / "lha213" / "sfx.exe";
    ASSERT_TRUE(fs::exists(sfx)) << "corpus archive missing: " << sfx.string();
    const Bytes original = ReadAll(sfx);
    Open(original);
    const std::vector<Info> infos = Entries(handle_);
    ASSERT_FALSE(infos.empty());
    // The stub ends two bytes before the first method identifier.
    const std::string text(original.begin(), original.end());
    const size_t stub = text.find("-lh") - 2;
    std::vector<Bytes> data;
    for (uint16_t i = 0; i < infos.size(); ++i) data.push_back(Extract(i));
    const std::string renamed(infos[0].name.size(), 'r');
    ASSERT_EQ(SetText(0, ARCLHA_FILE_NAME, renamed), 0);
    ASSERT_EQ(ZipPack(handle_), 0);
    Reopen();
    const Bytes packed = Contents();
    ASSERT_GE(packed.size(), stub);
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + stub, packed.begin()));
    const std::vector<Info> after = Entries(handle_);
    ASSERT_EQ(after.size(), infos.size());
    EXPECT_EQ(after[0].name, renamed);
    for (uint16_t i = 0; i < after.size(); ++i) EXPECT_EQ(Extract(i), data[i]);
}

}  // namespace
