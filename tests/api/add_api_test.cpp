// Adding files through the exported functions: what a fresh open finds afterwards (before
// and after the pack), the method rules, and the failures that must leave the archive as
// it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "arclha.h"
#include "extract_test_support.h"

namespace {

using namespace extract_test;

Bytes Text(size_t size, uint32_t seed) {
    static const char* const kWords[] = {"archive ", "entry ", "header ", "dictionary ", "huffman ",
                                         "block ",   "the ",   "of ",     "and "};
    Bytes text;
    uint32_t x = seed;
    while (text.size() < size) {
        x = x * 1103515245u + 12345u;
        const char* word = kWords[(x >> 16) % 9];
        text.insert(text.end(), word, word + std::strlen(word));
        if ((x >> 8) % 13 == 0) text.push_back('\n');
    }
    text.resize(size);
    return text;
}

struct Source {
    std::string directory;  // stored directory, backslash at its end
    std::string name;
    Bytes data;
    bool compresses;
};

std::vector<Source> Sources() {
    return {
        {"", "empty.txt", {}, false},
        {"", "one.bin", {0x41}, false},
        {"docs\\", "run.bin", Bytes(100000, 'a'), true},
        {"docs\\", "random.bin", Pattern(20000, 7), false},
        {"docs\\deep\\", "text-8448.txt", Text(8448, 1), true},
        {"docs\\deep\\", "text-big.txt", Text(700000, 2), true},
    };
}

struct Found {
    std::string path;
    Bytes data;
    uint32_t methodDigit;
    uint32_t packedSize;
    uint32_t headerLevel;
};

std::vector<Found> FreshOpen(const fs::path& archive, const TempDir& scratch) {
    std::vector<Found> found;
    ARCLHA_HANDLE handle = nullptr;
    EXPECT_EQ(ZipOpen(LibraryPath(archive).c_str(), &handle, 0, nullptr), 0);
    if (handle == nullptr) return found;
    uint8_t count[2] = {};
    ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr);
    for (uint16_t i = 0; i < GetLe(count, 2); ++i) {
        std::vector<uint8_t> r(0xFFFF);
        EXPECT_EQ(ZipGetFileInfo(handle, nullptr, nullptr, i, ARCLHA_FILE_RECORD, r.data(),
                                 uint16_t(r.size()), nullptr),
                  0);
        uint8_t level = 0;
        ZipGetFileInfo(handle, nullptr, nullptr, i, ARCLHA_FILE_HEADER_LEVEL, &level, 1, nullptr);
        Found f;
        f.path = std::string(reinterpret_cast<const char*>(r.data() + ARCLHA_INFO_DIRECTORY)) +
                 reinterpret_cast<const char*>(r.data() + ARCLHA_INFO_NAME);
        f.methodDigit = GetLe(r.data() + ARCLHA_INFO_METHOD_DIGIT, 4);
        f.packedSize = GetLe(r.data() + ARCLHA_INFO_PACKED_SIZE, 4);
        f.headerLevel = level;
        EXPECT_EQ(ZipExtractFile(handle, nullptr, i, LibraryPath(scratch.path()).c_str(), "x.bin",
                                 0, nullptr),
                  0)
            << f.path;
        f.data = ReadAll(scratch / "x.bin");
        fs::remove(scratch / "x.bin");
        found.push_back(f);
    }
    EXPECT_EQ(ZipClose(handle), 0);
    return found;
}

class AddTest : public ::testing::Test {
protected:
    void TearDown() override {
        LHA_SetMaxExtractSize(0);
        LHA_SetAbortSignal(0);
    }
    fs::path Archive() const { return work_ / "a.lzh"; }
    std::string Path() const { return LibraryPath(Archive()); }
    std::string SourcePath(const std::string& name) const { return LibraryPath(sources_ / name); }

    ARCLHA_HANDLE CreateWithEntry() {
        // Written once, so that archives made again from it carry the same time.
        if (!fs::exists(sources_ / "first.txt")) WriteAll(sources_ / "first.txt", Text(5000, 3));
        ARCLHA_HANDLE handle = nullptr;
        EXPECT_EQ(ZipCreate(Path().c_str(), ARCLHA_TYPE_LHA, &handle, nullptr), 0);
        EXPECT_EQ(ZipAddFileEx(handle, SourcePath("first.txt").c_str(), nullptr, nullptr, 1,
                               nullptr, nullptr, 0, 1),
                  0);
        EXPECT_EQ(ZipPack(handle), 0);
        return handle;
    }

    TempDir work_;
    TempDir sources_;
    TempDir out_;
};

// Every level, a varied set: the entries read back byte for byte from a fresh open, before
// the pack (the host stopped there) and after it; what does not compress is stored.
TEST_F(AddTest, FilesOfEveryLevelReadBackFromAFreshOpen) {
    const std::vector<Source> sources = Sources();
    for (const Source& s : sources) WriteAll(sources_ / s.name, s.data);
    for (uint32_t level : {0u, 1u, 2u}) {
        SCOPED_TRACE(level);
        // Created where nothing stands: the entries are in the file as they are added (over
        // an existing file they are not, until the pack).
        fs::remove(Archive());
        ARCLHA_HANDLE handle = nullptr;
        ASSERT_EQ(ZipCreate(Path().c_str(), ARCLHA_TYPE_LHA, &handle, nullptr), 0);
        for (const Source& s : sources) {
            const std::string archivePath = s.directory + s.name;
            ASSERT_EQ(ZipAddFileEx(handle, SourcePath(s.name).c_str(), archivePath.c_str(), nullptr,
                                   1, nullptr, nullptr, 0, level),
                      0)
                << s.name;
        }
        for (bool packed : {false, true}) {
            SCOPED_TRACE(packed ? "packed" : "not packed yet");
            if (packed) {
                ASSERT_EQ(ZipPack(handle), 0);
            }
            const std::vector<Found> found = FreshOpen(Archive(), out_);
            ASSERT_EQ(found.size(), sources.size());
            for (size_t i = 0; i < sources.size(); ++i) {
                SCOPED_TRACE(sources[i].name);
                EXPECT_EQ(found[i].path, sources[i].directory + sources[i].name);
                EXPECT_TRUE(found[i].data == sources[i].data);
                EXPECT_EQ(found[i].methodDigit, sources[i].compresses ? 5u : 0u);
                EXPECT_EQ(found[i].headerLevel, level);
                if (sources[i].compresses) {
                    EXPECT_LT(found[i].packedSize, sources[i].data.size());
                } else {
                    EXPECT_EQ(found[i].packedSize, sources[i].data.size());
                }
            }
        }
        EXPECT_EQ(ZipClose(handle), 0);
    }
}

// A host that adds and closes without packing gets the archive a pack would have made: the
// room grown for the pack is cut off at the end of the last entry.
TEST_F(AddTest, ACloseWithoutAPackGivesTheReservedRoomBack) {
    WriteAll(sources_ / "small.txt", Text(300, 5));
    Bytes packed;
    for (bool pack : {true, false}) {
        SCOPED_TRACE(pack ? "packed" : "closed at once");
        ARCLHA_HANDLE handle = CreateWithEntry();
        ASSERT_EQ(ZipAddFileEx(handle, SourcePath("small.txt").c_str(), nullptr, nullptr, 1,
                               nullptr, nullptr, 0, 2),
                  0);
        EXPECT_GT(fs::file_size(Archive()), 100000u);  // the room reserved for the pack
        if (pack) {
            ASSERT_EQ(ZipPack(handle), 0);
        }
        ASSERT_EQ(ZipClose(handle), 0);
        if (pack) {
            packed = ReadAll(Archive());
        } else {
            EXPECT_TRUE(ReadAll(Archive()) == packed);
        }
        const std::vector<Found> found = FreshOpen(Archive(), out_);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_TRUE(found[1].data == Text(300, 5));
    }
}

// The entry's time is the source's last-write time; the name without a stored name is the
// source's last component, the directory the archive path's folder without its root.
TEST_F(AddTest, NameDirectoryAndTimeComeFromTheSource) {
    WriteAll(sources_ / "Report.txt", Text(100, 4));
    ARCLHA_HANDLE handle = CreateWithEntry();
    ASSERT_EQ(ZipAddFile(handle, SourcePath("Report.txt").c_str(), "\\docs\\x", nullptr, 1, nullptr,
                         nullptr, 0),
              0);
    ASSERT_EQ(ZipPack(handle), 0);
    uint8_t stamp[4] = {};
    ASSERT_EQ(ZipGetFileInfo(handle, "docs\\Report.txt", nullptr, 0, ARCLHA_FILE_TIME_DATE, stamp,
                             4, nullptr),
              0);
    EXPECT_EQ(ZipClose(handle), 0);
    const int64_t expected = FileTimeSeconds(sources_ / "Report.txt");
    EXPECT_LE(
        std::llabs(ExpectedFileTime(uint16_t(GetLe(stamp + 2, 2)), uint16_t(GetLe(stamp, 2))) -
                   expected),
        2);
}

// At level 2 the entry keeps the source's time to the second: extracted, the file has it.
TEST_F(AddTest, LevelTwoKeepsTheSourceTimeToTheSecond) {
    WriteAll(sources_ / "odd.txt", Text(100, 8));
    // An odd second, which a DOS time cannot hold.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(30);
    fs::last_write_time(
        sources_ / "odd.txt",
        std::chrono::floor<std::chrono::seconds>(when) + std::chrono::seconds(1) -
            std::chrono::seconds(
                std::chrono::floor<std::chrono::seconds>(when).time_since_epoch().count() % 2));
    const int64_t source = FileTimeSeconds(sources_ / "odd.txt");
    ASSERT_EQ(source % 2, 1);
    ARCLHA_HANDLE handle = nullptr;
    ASSERT_EQ(ZipCreate(Path().c_str(), ARCLHA_TYPE_LHA, &handle, nullptr), 0);
    ASSERT_EQ(ZipAddFileEx(handle, SourcePath("odd.txt").c_str(), nullptr, nullptr, 1, nullptr,
                           nullptr, 0, 2),
              0);
    ASSERT_EQ(ZipPack(handle), 0);
    ASSERT_EQ(ZipClose(handle), 0);
    ASSERT_EQ(ZipOpen(Path().c_str(), &handle, 0, nullptr), 0);
    ASSERT_EQ(
        ZipExtractFile(handle, "odd.txt", 0, LibraryPath(out_.path()).c_str(), nullptr, 0, nullptr),
        0);
    EXPECT_EQ(ZipClose(handle), 0);
    EXPECT_EQ(FileTimeSeconds(out_ / "odd.txt"), source);
}

// Refusals before anything is written, and failures on the way: the code, the entry count
// and the file byte for byte as before.
TEST_F(AddTest, FailuresLeaveTheArchiveAsItWas) {
    WriteAll(sources_ / "s.txt", Text(50000, 5));
    const std::string s = SourcePath("s.txt");
    const std::string missing = SourcePath("missing.txt");
    const uint8_t extra[4] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        std::function<int32_t(ARCLHA_HANDLE)> add;
        int32_t expected;
    };
    const Case cases[] = {
        {"null source",
         [](ARCLHA_HANDLE h) {
             return ZipAddFile(h, nullptr, nullptr, nullptr, 1, nullptr, nullptr, 0);
         },
         87},
        {"method 0",
         [&](ARCLHA_HANDLE h) {
             return ZipAddFile(h, s.c_str(), nullptr, nullptr, 0, nullptr, nullptr, 0);
         },
         87},
        {"a ZIP method",
         [&](ARCLHA_HANDLE h) {
             return ZipAddFile(h, s.c_str(), nullptr, nullptr, 13, nullptr, nullptr, 0);
         },
         87},
        {"header level 3",
         [&](ARCLHA_HANDLE h) {
             return ZipAddFileEx(h, s.c_str(), nullptr, nullptr, 1, nullptr, nullptr, 0, 3);
         },
         87},
        {"extra data",
         [&](ARCLHA_HANDLE h) {
             return ZipAddFile(h, s.c_str(), nullptr, nullptr, 1, nullptr, extra, 4);
         },
         87},
        {"missing source",
         [&](ARCLHA_HANDLE h) {
             return ZipAddFile(h, missing.c_str(), nullptr, nullptr, 1, nullptr, nullptr, 0);
         },
         2},
        {"the archive itself",
         [&](ARCLHA_HANDLE h) {
             return ZipAddFile(h, Path().c_str(), nullptr, nullptr, 1, nullptr, nullptr, 0);
         },
         0},
        {"maximum extract size",
         [&](ARCLHA_HANDLE h) {
             LHA_SetMaxExtractSize(1000);
             const int32_t r = ZipAddFile(h, s.c_str(), nullptr, nullptr, 1, nullptr, nullptr, 0);
             LHA_SetMaxExtractSize(0);
             return r;
         },
         ARCLHA_EXTRACT_LIMIT},
        {"abort signal",
         [&](ARCLHA_HANDLE h) {
             LHA_SetAbortSignal(1);
             const int32_t r = ZipAddFile(h, s.c_str(), nullptr, nullptr, 1, nullptr, nullptr, 0);
             LHA_SetAbortSignal(0);
             return r;
         },
         ARCLHA_ABORTED_BY_SIGNAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ARCLHA_HANDLE handle = CreateWithEntry();
        ASSERT_EQ(ZipClose(handle), 0);
        const Bytes before = ReadAll(Archive());
        ASSERT_EQ(ZipOpen(Path().c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr), 0);
        EXPECT_EQ(c.add(handle), c.expected);
        uint8_t count[2] = {};
        ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr);
        EXPECT_EQ(GetLe(count, 2), 1u);
        EXPECT_EQ(ZipClose(handle), 0);
        EXPECT_TRUE(ReadAll(Archive()) == before);
    }
}

// Cancelled through the ProgressBlock between chunks: 995, and nothing added.
TEST_F(AddTest, CancelRollsBack) {
    WriteAll(sources_ / "s.txt", Text(200000, 6));
    ArclhaProgressBlock block{};
    block.size = ARCLHA_PROGRESS_BLOCK_SIZE;
    ARCLHA_HANDLE handle = CreateWithEntry();
    ASSERT_EQ(ZipClose(handle), 0);
    const Bytes before = ReadAll(Archive());
    ASSERT_EQ(ZipOpen(Path().c_str(), &handle, ARCLHA_OPEN_READ_WRITE, &block), 0);
    block.cancel = 1;
    EXPECT_EQ(
        ZipAddFile(handle, SourcePath("s.txt").c_str(), nullptr, nullptr, 1, nullptr, nullptr, 0),
        ARCLHA_OPERATION_ABORTED);
    EXPECT_EQ(ZipClose(handle), 0);
    EXPECT_TRUE(ReadAll(Archive()) == before);
}

// The same file twice gives two entries of one name, in the order added; an archive type
// that cannot compress takes no data (-263) and stays as it was; a read-only handle is
// refused.
TEST_F(AddTest, MethodRulesAndRepeatedNames) {
    WriteAll(sources_ / "s.txt", Text(3000, 7));
    ARCLHA_HANDLE handle = CreateWithEntry();
    ASSERT_EQ(
        ZipAddFile(handle, SourcePath("s.txt").c_str(), nullptr, nullptr, 1, nullptr, nullptr, 0),
        0);
    ASSERT_EQ(
        ZipAddFile(handle, SourcePath("s.txt").c_str(), nullptr, nullptr, 15, nullptr, nullptr, 0),
        0);
    ASSERT_EQ(ZipPack(handle), 0);
    EXPECT_EQ(ZipClose(handle), 0);
    const std::vector<Found> found = FreshOpen(Archive(), out_);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1].path, "s.txt");
    EXPECT_EQ(found[2].path, "s.txt");

    ASSERT_EQ(ZipOpen(Path().c_str(), &handle, 0, nullptr), 0);
    EXPECT_EQ(
        ZipAddFile(handle, SourcePath("s.txt").c_str(), nullptr, nullptr, 1, nullptr, nullptr, 0),
        ARCLHA_ACCESS_DENIED);
    EXPECT_EQ(ZipClose(handle), 0);

    const fs::path other = work_ / "b.arc";
    ASSERT_EQ(ZipCreate(LibraryPath(other).c_str(), ARCLHA_TYPE_NO_TRAILER, &handle, nullptr), 0);
    EXPECT_EQ(
        ZipAddFile(handle, SourcePath("s.txt").c_str(), nullptr, nullptr, 1, nullptr, nullptr, 0),
        ARCLHA_METHOD_NOT_SUPPORTED);
    EXPECT_EQ(ZipClose(handle), 0);
    EXPECT_EQ(fs::file_size(other), 0u);
}

}  // namespace
