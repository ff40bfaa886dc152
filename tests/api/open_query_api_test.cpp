// Opening and closing archives, and the archive and entry queries, through the exports:
// hand-made archives of all three header levels, written to a temporary folder.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "arclha.h"
#include "support/lha_builder.h"
#include "unix_time_support.h"
#ifdef ARCLHA_TEST_HOOKS
#include "platform/test_hooks.h"
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint32_t v) {
    lha_builder::PutLe(b, at, v, 2);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    lha_builder::PutLe(b, at, v, 4);
}
uint32_t Get(const uint8_t* p, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// One entry as stored. Level 0 keeps directory + name in its name field; levels 1 and 2
// keep the directory in an extended header, where 0xFF separates the parts.
struct Entry {
    int level;
    char methodChar;
    std::string directory;  // level 0: "dir\\"; levels 1, 2: "dir\xff"
    std::string name;
    uint32_t originalSize;
    Bytes packed;
    uint16_t crc;
    uint8_t attributes = 0x20;
    uint16_t dosTime = 0x6BAF;  // 13:29:30
    uint16_t dosDate = 0x30EF;  // 2004-07-15
};

// The header fields of an entry; a level-2 header holds a Unix time: the DOS time taken as
// local time.
lha_builder::Header Fields(const Entry& e) {
    lha_builder::Header h;
    h.level = e.level;
    h.method = std::string("-lh") + e.methodChar + "-";
    h.packed = uint32_t(e.packed.size());
    h.original = e.originalSize;
    h.time = e.level == 2 ? uint32_t(extract_test::UnixOfLocalDos(e.dosDate, e.dosTime))
                          : uint32_t(e.dosDate) << 16 | e.dosTime;
    h.attributes = e.attributes;
    h.crc = e.crc;
    h.os = 'M';
    if (e.level <= 1) h.nameField = e.level == 0 ? e.directory + e.name : e.name;
    if (e.level == 2) h.extensions.push_back(lha_builder::Ext(1, e.name));
    if (e.level >= 1 && !e.directory.empty())
        h.extensions.push_back(lha_builder::Ext(2, e.directory));
    return h;
}

Bytes Header(const Entry& e) {
    return lha_builder::Build(Fields(e));
}

// The archive's bytes; dataOffsets receives where each entry's data begin.
Bytes Archive(const std::vector<Entry>& entries, std::vector<uint32_t>* dataOffsets = nullptr) {
    Bytes out;
    for (const Entry& e : entries) {
        const Bytes h = Header(e);
        out.insert(out.end(), h.begin(), h.end());
        if (dataOffsets != nullptr) dataOffsets->push_back(uint32_t(out.size()));
        out.insert(out.end(), e.packed.begin(), e.packed.end());
    }
    out.push_back(0);
    return out;
}

// The entries of the sample archive: a level-0 entry with a directory in its name, a
// level-1 "-lh5-" entry with a directory header, a level-2 directory entry and a level-2
// entry without a directory.
std::vector<Entry> SampleEntries() {
    Entry a{0, '0', "dir\\", "a.txt", 5, {'h', 'e', 'l', 'l', 'o'}, 0x3610};
    Entry b{1, '5', "sub\xff", "b.bin", 1000, {0x12, 0x34, 0x56}, 0xBEEF};
    b.dosTime = 0x0001;
    b.dosDate = 0x0021;
    Entry d{2,
            'd',
            "sub\xff"
            "deep\xff",
            "",
            0,
            {},
            0,
            0x10};
    Entry c{2, '5', "", "C.Txt", 70000, Bytes(9, 0x5A), 0x1234};
    return {a, b, d, c};
}

class TempDir {
public:
    TempDir() {
        std::random_device seed;
        path_ = fs::temp_directory_path() / ("arclha-open-" + std::to_string(seed()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Writes the bytes to a file of the folder and returns its path.
    std::string Write(const std::string& name, const Bytes& bytes) const {
        const fs::path path = path_ / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A handle that is closed at the end of the scope.
struct Opened {
    ARCLHA_HANDLE handle = nullptr;
    int32_t result = 0;
    Opened(const std::string& path, uint32_t mode = 0, ArclhaProgressBlock* progress = nullptr) {
        result = ZipOpen(path.c_str(), &handle, mode, progress);
    }
    ~Opened() {
        if (handle != nullptr) {
            EXPECT_EQ(ZipClose(handle), 0);
        }
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

uint16_t EntryCount(ARCLHA_HANDLE handle) {
    uint8_t count[2] = {0xEE, 0xEE};
    EXPECT_EQ(ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr), 0);
    return uint16_t(Get(count, 2));
}

class SampleArchive : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.Write("sample.lzh", Archive(SampleEntries(), &dataOffsets_));
        ASSERT_EQ(ZipOpen(path_.c_str(), &handle_, 0, nullptr), 0);
        ASSERT_NE(handle_, nullptr);
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_EQ(ZipClose(handle_), 0);
        }
    }

    // Class `infoClass` of the entry at index into buffer; the result code.
    int32_t ByIndex(uint16_t index, int32_t infoClass, void* buffer, uint16_t size,
                    uint16_t* outSize = nullptr) {
        return ZipGetFileInfo(handle_, nullptr, nullptr, index, infoClass, buffer, size, outSize);
    }
    // The index (class 12) of the entry a lookup finds, or -1 with the code in *code.
    int IndexOf(const char* name, const char* directory, int32_t* code = nullptr) {
        uint8_t index[2] = {0, 0};
        const int32_t r =
            ZipGetFileInfo(handle_, name, directory, 0, ARCLHA_FILE_INDEX, index, 2, nullptr);
        if (code != nullptr) *code = r;
        return r == 0 ? int(Get(index, 2)) : -1;
    }

    TempDir dir_;
    std::string path_;
    std::vector<uint32_t> dataOffsets_;
    ARCLHA_HANDLE handle_ = nullptr;
};

// ---- Opening and closing ----------------------------------------------------------------

TEST(ZipOpenTest, NullArgumentsAreRefused) {
    TempDir dir;
    const std::string path = dir.Write("a.lzh", Archive(SampleEntries()));
    EXPECT_EQ(ZipOpen(path.c_str(), nullptr, 0, nullptr), ARCLHA_INVALID_PARAMETER);
    ARCLHA_HANDLE handle = reinterpret_cast<ARCLHA_HANDLE>(&dir);  // any stale value
    EXPECT_EQ(ZipOpen(nullptr, &handle, 0, nullptr), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(ZipClose(nullptr), ARCLHA_INVALID_PARAMETER);
}

TEST(ZipOpenTest, FailuresLeaveNullAndTheirCode) {
    Bytes levelThree = Archive({SampleEntries()[3]});
    levelThree[20] = 3;
    Bytes shortFile(21, 0);
    const std::string text = "This is plain text and not an archive at all.";
    const struct {
        const char* name;
        Bytes bytes;
        int32_t code;
    } cases[] = {
        {"text.lzh", Bytes(text.begin(), text.end()), ARCLHA_NOT_AN_ARCHIVE},
        {"short.lzh", shortFile, ARCLHA_NOT_AN_ARCHIVE},
        {"level3.lzh", levelThree, ARCLHA_BAD_ARCHIVE},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write(c.name, c.bytes);
        ARCLHA_HANDLE handle = reinterpret_cast<ARCLHA_HANDLE>(&dir);
        EXPECT_EQ(ZipOpen(path.c_str(), &handle, 0, nullptr), c.code);
        EXPECT_EQ(handle, nullptr);
        // The failed open let go of the file: it can be removed at once (also on Windows).
        EXPECT_TRUE(fs::remove(path));
    }
    ARCLHA_HANDLE handle = nullptr;
    const std::string missing = (dir.path() / "missing.lzh").string();
    EXPECT_EQ(ZipOpen(missing.c_str(), &handle, 0, nullptr), 2);
    EXPECT_EQ(handle, nullptr);
}

// Whatever follows the last entry and is no header ends the archive; the entries before it
// stay listed.
TEST(ZipOpenTest, BlocksAfterTheLastEntryThatAreNoHeaderEndTheScan) {
    Bytes sample = Archive(SampleEntries());
    sample.pop_back();  // the zero byte that ends the archive: the tail follows the entries
    Bytes shortNameHeader = Header(SampleEntries()[3]);
    Put16(shortNameHeader, 24, 2);  // the first (name) header too short for its type byte
    const struct {
        const char* name;
        Bytes tail;
    } cases[] = {
        {"padding.lzh", Bytes(128, 0x1A)},
        {"short-name-header.lzh", shortNameHeader},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = sample;
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        Opened archive(dir.Write(c.name, bytes));
        ASSERT_EQ(archive.result, 0);
        EXPECT_EQ(EntryCount(archive.handle), SampleEntries().size());
    }
}

// A plain archive whose first header happens to begin with "MZ" (77 bytes long, checksum
// 0x5A) is no self-extractor: it opens with its entries, also after a pack of its own.
TEST(ZipOpenTest, AFirstHeaderThatReadsMzIsNoStub) {
    // A level-0 header of 22 + 55 bytes; its name's letters set the checksum.
    Bytes bytes;
    for (char fill = 'a'; fill <= 'z' && (bytes.empty() || bytes[1] != 'Z'); ++fill) {
        for (char last = 'a'; last <= 'z' && (bytes.empty() || bytes[1] != 'Z'); ++last) {
            const std::string name = std::string(54, fill) + last;
            bytes = Archive({Entry{0, '0', "", name, 5, {'h', 'e', 'l', 'l', 'o'}, 0x3610}});
        }
    }
    ASSERT_EQ(bytes[0], 'M');
    ASSERT_EQ(bytes[1], 'Z');
    TempDir dir;
    const std::string path = dir.Write("mz.lzh", bytes);
    ARCLHA_HANDLE handle = nullptr;
    ASSERT_EQ(ZipOpen(path.c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr), 0);
    EXPECT_EQ(EntryCount(handle), 1);
    EXPECT_EQ(ZipPack(handle), 0);
    EXPECT_EQ(ZipClose(handle), 0);
    Opened again(path);
    ASSERT_EQ(again.result, 0);
    EXPECT_EQ(EntryCount(again.handle), 1);
}

TEST(ZipOpenTest, EmptyFileIsAnArchiveWithoutEntries) {
    TempDir dir;
    Opened archive(dir.Write("empty.lzh", {}));
    ASSERT_EQ(archive.result, 0);
    EXPECT_EQ(EntryCount(archive.handle), 0);
    uint8_t type[4] = {};
    EXPECT_EQ(ZipGetInfo(archive.handle, ARCLHA_ARCHIVE_TYPE, type, 4, nullptr), 0);
    EXPECT_EQ(Get(type, 4), 4u);
    uint8_t buffer[4];
    EXPECT_EQ(ZipGetFileInfo(archive.handle, nullptr, nullptr, 0, ARCLHA_FILE_ORIGINAL_SIZE, buffer,
                             4, nullptr),
              ARCLHA_INVALID_PARAMETER);
}

TEST(ZipOpenTest, PathLongerThanItsBufferIsRefusedBeforeTheFileIsTouched) {
    // 272 characters: one more than the path buffer holds. The file does not exist, so any
    // attempt to open it would give the system's "not found" instead.
    TempDir dir;
    std::string path = (dir.path() / "").string();
    path += std::string(272 - path.size() - 4, 'n') + ".lzh";
    ASSERT_EQ(path.size(), 272u);
    ARCLHA_HANDLE handle = reinterpret_cast<ARCLHA_HANDLE>(&dir);
    EXPECT_EQ(ZipOpen(path.c_str(), &handle, 0, nullptr), ARCLHA_PATH_TOO_LONG);
    EXPECT_EQ(handle, nullptr);
}

#ifdef ARCLHA_TEST_HOOKS
namespace hooks = arclha::platform::testing;

// Refusals of the arguments come before anything is allocated or opened.
TEST(ZipOpenTest, RefusalsAllocateNothing) {
    TempDir dir;
    const std::string path = dir.Write("a.lzh", Archive(SampleEntries()));
    const std::string tooLong = std::string(272, 'n');
    ARCLHA_HANDLE handle = nullptr;
    hooks::ClearFaults();
    EXPECT_EQ(ZipOpen(nullptr, &handle, 0, nullptr), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(ZipOpen(path.c_str(), nullptr, 0, nullptr), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(ZipOpen(tooLong.c_str(), &handle, 0, nullptr), ARCLHA_PATH_TOO_LONG);
    EXPECT_EQ(hooks::FaultCallCount(hooks::FaultKind::kAlloc), 0u);
}

// Whichever allocation of an open fails, the open reports it, frees what it took (the leak
// checker watches) and leaves null; the first one is the handle's.
TEST(ZipOpenTest, EveryAllocationFailureIsReported) {
    TempDir dir;
    const std::string path = dir.Write("a.lzh", Archive(SampleEntries()));
    for (uint32_t nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        hooks::ClearFaults();
        hooks::InjectFault(hooks::FaultKind::kAlloc, nth, 0);
        ARCLHA_HANDLE handle = reinterpret_cast<ARCLHA_HANDLE>(&dir);
        const int32_t r = ZipOpen(path.c_str(), &handle, 0, nullptr);
        const bool fired = hooks::FaultCallCount(hooks::FaultKind::kAlloc) >= nth;
        hooks::ClearFaults();
        if (!fired) {
            ASSERT_EQ(r, 0);
            EXPECT_EQ(EntryCount(handle), 4);
            EXPECT_EQ(ZipClose(handle), 0);
            EXPECT_GT(nth, 4u);
            break;
        }
        EXPECT_EQ(r, nth == 1 ? ARCLHA_NO_HANDLE : ARCLHA_NO_MEMORY);
        EXPECT_EQ(handle, nullptr);
        if (r == 0) ZipClose(handle);
        ASSERT_LT(nth, 1000u);
    }
}
#endif

TEST(ZipOpenTest, TwoHandlesOnOnePathAreIndependent) {
    TempDir dir;
    const std::string path = dir.Write("two.lzh", Archive(SampleEntries()));
    ARCLHA_HANDLE first = nullptr;
    ARCLHA_HANDLE second = nullptr;
    ASSERT_EQ(ZipOpen(path.c_str(), &first, 0, nullptr), 0);
    ASSERT_EQ(ZipOpen(path.c_str(), &second, ARCLHA_OPEN_READ_WRITE, nullptr), 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(ZipClose(first), 0);
    // The second handle still has its own table and its own open file.
    EXPECT_EQ(EntryCount(second), 4);
    char name[16] = {};
    EXPECT_EQ(ZipGetFileInfo(second, nullptr, nullptr, 3, ARCLHA_FILE_NAME, name, 16, nullptr), 0);
    EXPECT_STREQ(name, "C.Txt");
    EXPECT_EQ(ZipClose(second), 0);
}

TEST(ZipOpenTest, ProgressBlockIsUsedOnlyWithItsSize) {
    TempDir dir;
    const std::string path = dir.Write("p.lzh", Archive(SampleEntries()));
    for (uint32_t size : {36u, 35u}) {
        SCOPED_TRACE(size);
        ArclhaProgressBlock block;
        std::memset(&block, 0xCD, sizeof block);
        block.size = size;
        Opened archive(path, 0, &block);
        ASSERT_EQ(archive.result, 0);
        EXPECT_EQ(block.total, size == 36 ? 100u : 0xCDCDCDCDu);
        EXPECT_EQ(block.done, size == 36 ? 0u : 0xCDCDCDCDu);
        EXPECT_EQ(block.reserved[0], 0xCDCDCDCDu);
    }
}

// ---- ZipGetInfo -------------------------------------------------------------------------

TEST_F(SampleArchive, ArchiveInfoValuesAndSizes) {
    const struct {
        int32_t infoClass;
        uint16_t size;
        uint32_t value;
    } cases[] = {
        {ARCLHA_ARCHIVE_TYPE, 4, 4},
        {ARCLHA_ARCHIVE_ENTRY_COUNT, 2, 4},
        {ARCLHA_ARCHIVE_ORIGINAL_TOTAL, 4, 5 + 1000 + 0 + 70000},
        {ARCLHA_ARCHIVE_PACKED_TOTAL, 4, 5 + 3 + 0 + 9},
        {ARCLHA_ARCHIVE_RESERVED, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.infoClass);
        uint16_t size = 0xEEEE;
        EXPECT_EQ(ZipGetInfo(handle_, c.infoClass, nullptr, 0, &size), 0);  // size query
        EXPECT_EQ(size, c.size);
        // A larger buffer is zero-filled beyond the value.
        uint8_t buffer[16];
        std::memset(buffer, 0xAA, sizeof buffer);
        EXPECT_EQ(ZipGetInfo(handle_, c.infoClass, buffer, 16, nullptr), 0);
        EXPECT_EQ(Get(buffer, c.size), c.value);
        for (int i = c.size; i < 16; ++i) EXPECT_EQ(buffer[i], 0) << i;
        // A smaller one receives the low bytes.
        std::memset(buffer, 0xAA, sizeof buffer);
        EXPECT_EQ(ZipGetInfo(handle_, c.infoClass, buffer, 1, &size), 0);
        EXPECT_EQ(buffer[0], uint8_t(c.value));
        EXPECT_EQ(buffer[1], 0xAA);
    }
}

TEST_F(SampleArchive, ArchiveCommentAndExtraBlockAreEmpty) {
    char comment[4] = {'x', 'x', 'x', 'x'};
    uint16_t size = 0xEEEE;
    EXPECT_EQ(ZipGetInfo(handle_, ARCLHA_ARCHIVE_COMMENT, comment, 4, &size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(comment[0], 0);
    EXPECT_EQ(comment[1], 'x');

    uint8_t extra[4] = {1, 2, 3, 4};
    size = 0xEEEE;
    EXPECT_EQ(ZipGetInfo(handle_, ARCLHA_ARCHIVE_EXTRA, extra, 4, &size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(extra[0], 1);
}

TEST_F(SampleArchive, ArchiveInfoRefusesUnknownClassesAndNullHandles) {
    for (int32_t infoClass : {4, 7, 12, 14, -1, 0x10000}) {
        SCOPED_TRACE(infoClass);
        uint16_t size = 0xEEEE;
        uint8_t buffer[4] = {9, 9, 9, 9};
        EXPECT_EQ(ZipGetInfo(handle_, infoClass, buffer, 4, &size), ARCLHA_INVALID_PARAMETER);
        EXPECT_EQ(size, 0xEEEE);
        EXPECT_EQ(buffer[0], 9);
    }
    uint16_t size = 0;
    EXPECT_EQ(ZipGetInfo(nullptr, ARCLHA_ARCHIVE_ENTRY_COUNT, nullptr, 0, &size),
              ARCLHA_INVALID_PARAMETER);
}

// ---- ZipGetFileInfo ---------------------------------------------------------------------

TEST_F(SampleArchive, FixedSizeClassesOfEveryEntry) {
    const std::vector<Entry> entries = SampleEntries();
    const uint32_t digits[] = {0, 5, 52, 5};
    const uint32_t packed[] = {5, 3, 0, 9};
    const uint8_t hasDirectory[] = {1, 0, 0, 0};
    for (uint16_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const struct {
            int32_t infoClass;
            uint16_t size;
            uint32_t value;
        } cases[] = {
            {ARCLHA_FILE_ORIGINAL_SIZE, 4, entries[i].originalSize},
            {ARCLHA_FILE_PACKED_SIZE, 4, packed[i]},
            {ARCLHA_FILE_TIME_DATE, 4, entries[i].dosTime | (uint32_t(entries[i].dosDate) << 16)},
            {ARCLHA_FILE_METHOD, 4, digits[i] == 0 ? 0u : 15u},
            {ARCLHA_FILE_ENCRYPTED, 1, 0},
            {ARCLHA_FILE_INDEX, 2, i},
            {ARCLHA_FILE_HEADER_VOLUME, 2, 0},
            {ARCLHA_FILE_DATA_VOLUME, 2, 0},
            {ARCLHA_FILE_DATA_OFFSET, 4, dataOffsets_[i]},
            {ARCLHA_FILE_HAS_DIRECTORY, 1, hasDirectory[i]},
            {ARCLHA_FILE_HEADER_LEVEL, 1, uint32_t(entries[i].level)},
            // A level-0 header has no OS byte; a level-2 one stores its time as Unix time.
            {ARCLHA_FILE_OS_ID, 1, entries[i].level == 0 ? 0u : uint32_t('M')},
            {ARCLHA_FILE_UNIX_TIME, 4,
             entries[i].level == 2
                 ? uint32_t(extract_test::UnixOfLocalDos(entries[i].dosDate, entries[i].dosTime))
                 : 0u},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.infoClass);
            uint8_t buffer[8];
            std::memset(buffer, 0xAA, sizeof buffer);
            uint16_t size = 0xEEEE;
            EXPECT_EQ(ByIndex(i, c.infoClass, buffer, 8, &size), 0);
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(Get(buffer, c.size), c.value);
            // Bytes after the value are left as they were.
            for (int b = c.size; b < 8; ++b) EXPECT_EQ(buffer[b], 0xAA);
        }
    }
}

TEST_F(SampleArchive, BufferSizesOfFixedSizeValues) {
    uint8_t buffer[8];
    uint16_t size = 0;
    // Exactly the size, a size query, and too small.
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(ByIndex(1, ARCLHA_FILE_ORIGINAL_SIZE, buffer, 4, &size), 0);
    EXPECT_EQ(Get(buffer, 4), 1000u);
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(ByIndex(1, ARCLHA_FILE_ORIGINAL_SIZE, buffer, 0, &size), 0);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(ByIndex(1, ARCLHA_FILE_ORIGINAL_SIZE, buffer, 2, &size), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(buffer[0], 0xAA);

    // Time and date are copied as far as the buffer goes, time first.
    for (uint16_t room : {1, 2, 3}) {
        SCOPED_TRACE(room);
        std::memset(buffer, 0xAA, sizeof buffer);
        EXPECT_EQ(ByIndex(0, ARCLHA_FILE_TIME_DATE, buffer, room, &size), 0);
        EXPECT_EQ(size, 4);
        const uint8_t expected[4] = {0xAF, 0x6B, 0xEF, 0x30};
        for (int b = 0; b < 4; ++b) EXPECT_EQ(buffer[b], b < room ? expected[b] : 0xAA) << b;
    }
}

TEST_F(SampleArchive, StringClasses) {
    char buffer[32];
    uint16_t size = 0;
    // Name and directory with their terminating zero; bufferSize 0 is a size query.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ByIndex(0, ARCLHA_FILE_NAME, buffer, 0, &size), 0);
    EXPECT_EQ(size, 6);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(ByIndex(0, ARCLHA_FILE_NAME, buffer, 6, &size), 0);
    EXPECT_STREQ(buffer, "a.txt");
    EXPECT_EQ(ByIndex(0, ARCLHA_FILE_NAME, buffer, 5, &size), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(ByIndex(0, ARCLHA_FILE_DIRECTORY, buffer, 32, &size), 0);
    EXPECT_EQ(size, 5);
    EXPECT_STREQ(buffer, "dir\\");
    EXPECT_EQ(ByIndex(2, ARCLHA_FILE_DIRECTORY, buffer, 32, &size), 0);
    EXPECT_STREQ(buffer, "sub\\deep\\");
    EXPECT_EQ(ByIndex(2, ARCLHA_FILE_NAME, buffer, 32, &size), 0);
    EXPECT_EQ(size, 1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(ByIndex(3, ARCLHA_FILE_DIRECTORY, buffer, 32, &size), 0);
    EXPECT_EQ(size, 1);
    EXPECT_STREQ(buffer, "");

    // The comment is empty: size 1, and a one-byte buffer receives the zero.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ByIndex(1, ARCLHA_FILE_COMMENT, buffer, 1, &size), 0);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 'x');

    // LHA entries have no extra data block: size 0, nothing read.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ByIndex(1, ARCLHA_FILE_EXTRA, buffer, 32, &size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(buffer[0], 'x');
}

TEST_F(SampleArchive, EntryRecordIsByteExact) {
    // Entry 1: level 1, "-lh5-", directory "sub\", name "b.bin".
    const uint16_t total = 4 + ARCLHA_INFO_FIXED_SIZE;
    Bytes expected(total + 8, 0xAA);
    Put16(expected, ARCLHA_INFO_TOTAL_LENGTH, total);
    std::memcpy(&expected[ARCLHA_INFO_NAME], "b.bin", 6);
    Put32(expected, ARCLHA_INFO_ORIGINAL_SIZE, 1000);
    Put32(expected, ARCLHA_INFO_METHOD, 15);
    Put32(expected, ARCLHA_INFO_METHOD_DIGIT, 5);
    expected[ARCLHA_INFO_ENCRYPTED] = 0;
    Put16(expected, ARCLHA_INFO_DOS_DATE, 0x0021);
    Put16(expected, ARCLHA_INFO_DOS_TIME, 0x0001);
    Put32(expected, ARCLHA_INFO_CRC, 0xBEEF);
    Put32(expected, ARCLHA_INFO_PACKED_SIZE, 3);
    Put16(expected, ARCLHA_INFO_ATTRIBUTES, 0x20);
    Put16(expected, ARCLHA_INFO_HEADER_VOLUME, 0);
    Put32(expected, ARCLHA_INFO_HEADER_OFFSET, dataOffsets_[1]);
    Put16(expected, ARCLHA_INFO_DATA_VOLUME, 0);
    Put32(expected, ARCLHA_INFO_DATA_OFFSET, dataOffsets_[1]);
    std::memcpy(&expected[ARCLHA_INFO_DIRECTORY], "sub\\", 5);

    Bytes record(total + 8, 0xAA);
    uint16_t size = 0xEEEE;
    ASSERT_EQ(ByIndex(1, ARCLHA_FILE_RECORD, record.data(), total, &size), 0);
    EXPECT_EQ(size, 0);
    // The name's unused bytes and everything after the directory's zero stay untouched.
    EXPECT_EQ(record, expected);

    size = 0xEEEE;
    EXPECT_EQ(ByIndex(1, ARCLHA_FILE_RECORD, record.data(), total - 1, &size),
              ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(size, 0);
    // Without a directory the record is 302 bytes long.
    EXPECT_EQ(ByIndex(3, ARCLHA_FILE_RECORD, record.data(), ARCLHA_INFO_FIXED_SIZE, &size), 0);
    EXPECT_EQ(Get(&record[0], 2), uint32_t(ARCLHA_INFO_FIXED_SIZE));
    EXPECT_STREQ(reinterpret_cast<const char*>(&record[ARCLHA_INFO_NAME]), "C.Txt");
    EXPECT_EQ(record[ARCLHA_INFO_DIRECTORY], 0);
}

TEST_F(SampleArchive, LookupByNameDirectoryOrIndex) {
    const struct {
        const char* name;
        const char* directory;
        int index;  // -1: not found (87)
    } cases[] = {
        {"dir\\a.txt", nullptr, 0},   {"DIR\\A.TXT", nullptr, 0},  // case is ignored
        {"dir/a.txt", nullptr, -1},                                // "/" is no separator
        {"a.txt", "dir", 0},                                       // joined with a backslash
        {"a.txt", "dir\\", 0},                                     // which is not doubled
        {"a.txt", "dir\\\\", -1},     {"b.bin", "sub", 1},
        {"c.txt", nullptr, 3},        {"c.txt", "", 3},  // an empty directory adds nothing
        {nullptr, "sub\\deep", 2},                       // a directory entry, with or without
        {nullptr, "sub\\deep\\", 2},                     // its trailing backslash
        {"sub\\deep", nullptr, 2},    {"C:\\c.txt", nullptr, 3},  // a drive's root is dropped
        {"missing.txt", nullptr, -1}, {"", nullptr, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " in " +
                     (c.directory ? c.directory : "(null)"));
        int32_t code = 0;
        EXPECT_EQ(IndexOf(c.name, c.directory, &code), c.index);
        EXPECT_EQ(code, c.index < 0 ? ARCLHA_INVALID_PARAMETER : 0);
    }
    // Without name and directory the index chooses; one not in the table is refused.
    uint8_t buffer[4];
    EXPECT_EQ(ByIndex(3, ARCLHA_FILE_PACKED_SIZE, buffer, 4), 0);
    EXPECT_EQ(ByIndex(4, ARCLHA_FILE_PACKED_SIZE, buffer, 4), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(ByIndex(0xFFFF, ARCLHA_FILE_PACKED_SIZE, buffer, 4), ARCLHA_INVALID_PARAMETER);
}

TEST(ZipGetFileInfoTest, DirectoryAndNameMustFitTheLookupArea) {
    // Two level-1 entries below a directory of 200 characters (its backslash included):
    // joined with the names they are 283 and 284 characters long. Directory, backslash and
    // name are joined in 284 bytes with the terminating zero, so only the first is found
    // that way; the whole stored path as the name finds either.
    const std::string directory(199, 'd');
    const std::string fits(83, 'n');
    const std::string tooLong(84, 'm');
    Entry first{1, '0', directory + "\xff", fits, 1, {'x'}, 0};
    Entry second{1, '0', directory + "\xff", tooLong, 1, {'y'}, 0};
    TempDir dir;
    Opened archive(dir.Write("long.lzh", Archive({first, second})));
    ASSERT_EQ(archive.result, 0);
    auto index = [&](const char* name, const char* directory) {
        uint8_t value[2] = {0xEE, 0xEE};
        const int32_t r = ZipGetFileInfo(archive.handle, name, directory, 0, ARCLHA_FILE_INDEX,
                                         value, 2, nullptr);
        return r == 0 ? int(Get(value, 2)) : r;
    };
    EXPECT_EQ(index(fits.c_str(), directory.c_str()), 0);
    EXPECT_EQ(index(tooLong.c_str(), directory.c_str()), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(index(tooLong.c_str(), (directory + "\\").c_str()), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(index((directory + "\\" + tooLong).c_str(), nullptr), 1);
    EXPECT_EQ(index("a", std::string(1000, 'd').c_str()), ARCLHA_INVALID_PARAMETER);
}

TEST_F(SampleArchive, LaterOfTwoEqualPathsIsFound) {
    std::vector<Entry> entries = SampleEntries();
    entries.push_back(entries[3]);
    entries.back().originalSize = 7;
    Opened archive(dir_.Write("twice.lzh", Archive(entries)));
    ASSERT_EQ(archive.result, 0);
    uint8_t size[4];
    EXPECT_EQ(ZipGetFileInfo(archive.handle, "C.TXT", nullptr, 0, ARCLHA_FILE_ORIGINAL_SIZE, size,
                             4, nullptr),
              0);
    EXPECT_EQ(Get(size, 4), 7u);
}

TEST_F(SampleArchive, FileInfoRefusesUnknownClassesNullBuffersAndNullHandles) {
    for (int32_t infoClass : {0, 1, 4, 6, 14, 24, -1}) {
        SCOPED_TRACE(infoClass);
        uint16_t size = 0xEEEE;
        uint8_t buffer[8] = {9};
        EXPECT_EQ(ByIndex(0, infoClass, buffer, 8, &size), ARCLHA_INVALID_PARAMETER);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(buffer[0], 9);
    }
    uint16_t size = 0xEEEE;
    EXPECT_EQ(ByIndex(0, ARCLHA_FILE_ORIGINAL_SIZE, nullptr, 4, &size), ARCLHA_INVALID_PARAMETER);
    uint8_t buffer[4];
    EXPECT_EQ(
        ZipGetFileInfo(nullptr, nullptr, nullptr, 0, ARCLHA_FILE_ORIGINAL_SIZE, buffer, 4, &size),
        ARCLHA_INVALID_PARAMETER);
}

}  // namespace
