// ZipExtractFile: content, time and attributes of extracted entries, the output path, and
// what a failure leaves behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "arclha.h"
#include "extract_test_support.h"
#ifdef ARCLHA_TEST_HOOKS
#include "platform/test_hooks.h"
#endif

namespace {

using namespace extract_test;

class ExtractTest : public ::testing::Test {
protected:
    void TearDown() override {
        LHA_SetMaxExtractSize(0);
        LHA_SetAbortSignal(0);
    }
    std::string Out() const { return LibraryPath(out_.path()); }

    TempDir work_;  // archives
    TempDir out_;   // extraction destination
};

TEST_F(ExtractTest, StoredEntriesOfEveryLevelExtractWithTheirContentAndTime) {
    for (int level = 0; level <= 2; ++level) {
        SCOPED_TRACE(level);
        const Bytes data = Pattern(10000, level);
        Entry e = Stored(level, "docs\\", "Readme.txt", data);
        OpenArchive archive(work_ / "a.lzh", Archive({e}));
        ASSERT_EQ(archive.result(), 0);
        fs::create_directories(out_.path() / "docs");

        // By stored path (ignoring case), with the stored directory.
        ASSERT_EQ(ZipExtractFile(archive.handle(), "DOCS\\readme.txt", 0, Out().c_str(), nullptr, 1,
                                 nullptr),
                  0);
        fs::path withPath = out_.path() / "docs" / "Readme.txt";
        EXPECT_EQ(ReadAll(withPath), data);
        EXPECT_EQ(FileTimeSeconds(withPath), ExpectedFileTime(e.dosDate, e.dosTime));

        // By index, without it; and under another name.
        ASSERT_EQ(ZipExtractFile(archive.handle(), nullptr, 0, Out().c_str(), nullptr, 0, nullptr),
                  0);
        ASSERT_EQ(
            ZipExtractFile(archive.handle(), nullptr, 0, Out().c_str(), "copy.bin", 0, nullptr), 0);
        EXPECT_EQ(ReadAll(out_.path() / "Readme.txt"), data);
        EXPECT_EQ(ReadAll(out_.path() / "copy.bin"), data);
        EXPECT_EQ(out_.Listing(),
                  (std::vector<std::string>{"Readme.txt", "copy.bin", "docs", "docs/Readme.txt"}));
        fs::remove_all(out_.path() / "docs");
        fs::remove(out_.path() / "Readme.txt");
        fs::remove(out_.path() / "copy.bin");
    }
}

TEST_F(ExtractTest, AnEntryReplacesAFileThatStoodAtItsPath) {
    const Bytes data = Pattern(5000);
    OpenArchive archive(work_ / "a.lzh", Archive({Stored(1, "", "file.bin", data)}));
    ASSERT_EQ(archive.result(), 0);
    WriteAll(out_ / "file.bin", Bytes(70000, 'x'));
    ASSERT_EQ(ZipExtractFile(archive.handle(), nullptr, 0, Out().c_str(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(ReadAll(out_ / "file.bin"), data);
    EXPECT_EQ(out_.Listing(), std::vector<std::string>{"file.bin"});
}

// Bits of a "-lh5-" stream: a block whose length-code count (31) does not fit its table.
Bytes BadTableStream() {
    return {0x00, 0x10, 0xF8, 0x00, 0x00, 0x00};
}

TEST_F(ExtractTest, AFailureLeavesWhatStoodAtTheOutputPathAndNothingElse) {
    const Bytes data = Pattern(9000);
    auto withMethod = [&](const char* method, Bytes packed) {
        Entry e = Stored(2, "", "file.bin", data);
        e.method = method;
        e.packed = std::move(packed);
        return e;
    };
    Entry flipped = Stored(0, "", "file.bin", data);
    flipped.packed[4500] ^= 0x10;
    Entry cutShort = ZeroRunEntry(1, "file.bin", 1);
    cutShort.packed.resize(4);  // the stream ends in its tables: zeros follow
    cutShort.originalSize = 1000;
    cutShort.crc = 0x1234;
    // Sizes that do not match what the data give, with CRCs that do: that of the part that
    // fits the size, or, for runs of zeros, 0 whatever the length.
    Entry storedLonger = Stored(1, "", "file.bin", data);
    storedLonger.originalSize = 8999;
    storedLonger.crc = Crc16(Bytes(data.begin(), data.begin() + 8999));
    Entry storedShorter = Stored(1, "", "file.bin", data);
    storedShorter.originalSize = 9001;
    Entry decodesLonger = ZeroRunEntry(2, "file.bin", 1, 4);  // 1025 zero bytes
    decodesLonger.originalSize -= 1;
    Entry decodesShorter = ZeroRunEntry(2, "file.bin", 1, 4);
    decodesShorter.originalSize += 1;
    Entry noData = Stored(0, "", "file.bin", {});
    noData.originalSize = 10;
    struct Case {
        const char* what;
        Entry entry;
        int32_t expected;
    };
    const Case cases[] = {
        // Listed, but no reader decodes them.
        {"-lh2-", withMethod("-lh2-", Pattern(100)), ARCLHA_METHOD_NOT_SUPPORTED},
        {"-lh3-", withMethod("-lh3-", Pattern(100)), ARCLHA_METHOD_NOT_SUPPORTED},
        {"-lh8-", withMethod("-lh8-", Pattern(100)), ARCLHA_METHOD_NOT_SUPPORTED},
        {"-lh6- data that are no -lh6- stream", withMethod("-lh6-", Pattern(100)),
         ARCLHA_DATA_ERROR},
        {"a flipped bit in stored data", flipped, ARCLHA_DATA_ERROR},
        {"-lh5- data with a bad table", withMethod("-lh5-", BadTableStream()), ARCLHA_DATA_ERROR},
        {"-lh5- data cut short", cutShort, ARCLHA_DATA_ERROR},
        {"stored data longer than the size", storedLonger, ARCLHA_DATA_ERROR},
        {"stored data shorter than the size", storedShorter, ARCLHA_DATA_ERROR},
        {"-lh5- data that decode to more than the size", decodesLonger, ARCLHA_DATA_ERROR},
        {"-lh5- data that decode to less than the size", decodesShorter, ARCLHA_DATA_ERROR},
        {"no data for a size of 10", noData, ARCLHA_DATA_ERROR},
    };
    const Bytes precious(40000, 'p');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenArchive archive(work_ / "a.lzh", Archive({c.entry}));
        ASSERT_EQ(archive.result(), 0);
        WriteAll(out_ / "file.bin", precious);
        EXPECT_EQ(
            ZipExtractFile(archive.handle(), "file.bin", 0, Out().c_str(), nullptr, 0, nullptr),
            c.expected);
        EXPECT_EQ(ReadAll(out_ / "file.bin"), precious);
        EXPECT_EQ(out_.Listing(), std::vector<std::string>{"file.bin"});
        // Where nothing stood, nothing is created.
        fs::remove(out_ / "file.bin");
        EXPECT_EQ(
            ZipExtractFile(archive.handle(), "file.bin", 0, Out().c_str(), nullptr, 0, nullptr),
            c.expected);
        EXPECT_TRUE(out_.Listing().empty());
    }
}

TEST_F(ExtractTest, DataThatEndBeforeTheirSizeAreADataError) {
    // The entry claims more packed data than the file holds.
    const Bytes whole = Archive({Stored(0, "", "file.bin", Pattern(9000))});
    const Bytes bytes(whole.begin(), whole.end() - 1 - 3000);
    OpenArchive archive(work_ / "a.lzh", bytes);
    ASSERT_EQ(archive.result(), 0);
    EXPECT_EQ(ZipExtractFile(archive.handle(), nullptr, 0, Out().c_str(), nullptr, 0, nullptr),
              ARCLHA_DATA_ERROR);
    EXPECT_TRUE(out_.Listing().empty());
}

TEST_F(ExtractTest, DirectoryEntriesAndPathsThatNameNoFile) {
    Entry lhd;
    lhd.level = 2;
    lhd.method = "-lhd-";
    lhd.directory = "sub\\";
    lhd.attributes = 0x10;
    Entry lhdWithoutBit = lhd;
    lhdWithoutBit.attributes = 0x20;
    Entry storedDirectory = Stored(1, "", "folder", {});
    storedDirectory.attributes = 0x10;
    // Dots and spaces only: what Windows would read as "." (".." fails the header check).
    Entry dots = Stored(0, "", ". .", Pattern(10));
    struct Case {
        const char* what;
        Entry entry;
        int32_t expected;
    };
    const Case cases[] = {
        {"-lhd- with the directory bit", lhd, 0},
        {"stored entry with the directory bit", storedDirectory, 0},
        // As Unix and OS-9 tools write them.
        {"-lhd- without the bit", lhdWithoutBit, 0},
        {"a name of dots only", dots, 123},
    };
    fs::create_directories(out_.path() / "sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenArchive archive(work_ / "a.lzh", Archive({c.entry}));
        ASSERT_EQ(archive.result(), 0);
        EXPECT_EQ(ZipExtractFile(archive.handle(), nullptr, 0, Out().c_str(), nullptr, 1, nullptr),
                  c.expected);
        EXPECT_EQ(out_.Listing(), std::vector<std::string>{"sub"});
    }
}

TEST_F(ExtractTest, AMissingFolderIsPathNotFoundAndLeavesNothing) {
    OpenArchive archive(work_ / "a.lzh", Archive({Stored(2, "docs\\", "a.txt", Pattern(10))}));
    ASSERT_EQ(archive.result(), 0);
    EXPECT_EQ(ZipExtractFile(archive.handle(), nullptr, 0, Out().c_str(), nullptr, 1, nullptr), 3);
    EXPECT_TRUE(out_.Listing().empty());
}

TEST_F(ExtractTest, InvalidArguments) {
    OpenArchive archive(work_ / "a.lzh", Archive({Stored(0, "", "a.txt", Pattern(10))}));
    ASSERT_EQ(archive.result(), 0);
    std::string dest = Out();
    EXPECT_EQ(ZipExtractFile(nullptr, nullptr, 0, dest.c_str(), nullptr, 0, nullptr),
              ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(ZipExtractFile(archive.handle(), "b.txt", 0, dest.c_str(), nullptr, 0, nullptr),
              ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(ZipExtractFile(archive.handle(), nullptr, 1, dest.c_str(), nullptr, 0, nullptr),
              ARCLHA_INVALID_PARAMETER);
    EXPECT_TRUE(out_.Listing().empty());
    // Only the index's low 16 bits count.
    EXPECT_EQ(ZipExtractFile(archive.handle(), nullptr, 0x10000, dest.c_str(), nullptr, 0, nullptr),
              0);
    // An output path of more than 271 characters is refused before anything is made.
    std::string deep = dest + "\\" + std::string(200, 'd') + "\\" + std::string(80, 'n');
    EXPECT_EQ(ZipExtractFile(archive.handle(), nullptr, 0, deep.c_str(), nullptr, 0, nullptr),
              ARCLHA_PATH_TOO_LONG);
    EXPECT_EQ(out_.Listing(), std::vector<std::string>{"a.txt"});
}

TEST_F(ExtractTest, AnEmptyEntryGivesAnEmptyFileWithItsTimeAndAttributes) {
    Entry e = Stored(2, "", "empty.txt", {});
    e.crc = 0x1234;  // not compared for an entry without data
    e.attributes = 0x21;
    e.dosDate = DosDate(1999, 12, 31);
    e.dosTime = DosTime(23, 59, 58);
    OpenArchive archive(work_ / "a.lzh", Archive({e}));
    ASSERT_EQ(archive.result(), 0);
    ASSERT_EQ(ZipExtractFile(archive.handle(), nullptr, 0, Out().c_str(), nullptr, 0, nullptr), 0);
    fs::path path = out_ / "empty.txt";
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(FileTimeSeconds(path), ExpectedFileTime(e.dosDate, e.dosTime));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST_F(ExtractTest, AReadOnlyEntryIsWrittenFirstAndMadeReadOnlyAfterwards) {
    const Bytes data = Pattern(50000);
    Entry e = Stored(1, "", "ro.bin", data);
    e.attributes = 0x01;
    OpenArchive archive(work_ / "a.lzh", Archive({e}));
    ASSERT_EQ(archive.result(), 0);
    ASSERT_EQ(ZipExtractFile(archive.handle(), nullptr, 0, Out().c_str(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(ReadAll(out_ / "ro.bin"), data);
    EXPECT_EQ(fs::status(out_ / "ro.bin").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST_F(ExtractTest, TheFileTimeIsTheEntrysLocalTimeInUtc) {
    struct Case {
        const char* what;
        uint16_t date;
        uint16_t time;
    };
    const Case cases[] = {
        {"an ordinary time", DosDate(2010, 3, 28), DosTime(2, 30, 12)},
        {"a late time", DosDate(2037, 12, 31), DosTime(23, 59, 58)},
#ifndef _WIN32
        // (The Windows runtime's std::filesystem reads no file time past 2038.)
        {"the last DOS second", DosDate(2107, 12, 31), DosTime(23, 59, 58)},
#endif
        {"an impossible date: 1 January 1980", 0, 0},
        {"1 January 1980, 00:00", DosDate(1980, 1, 1), DosTime(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Entry e = Stored(0, "", "t.bin", Pattern(100));
        e.dosDate = c.date;
        e.dosTime = c.time;
        OpenArchive archive(work_ / "a.lzh", Archive({e}));
        ASSERT_EQ(archive.result(), 0);
        ASSERT_EQ(ZipExtractFile(archive.handle(), nullptr, 0, Out().c_str(), nullptr, 0, nullptr),
                  0);
        EXPECT_EQ(FileTimeSeconds(out_ / "t.bin"), ExpectedFileTime(c.date, c.time));
    }
}

#ifndef _WIN32
TEST_F(ExtractTest, TheFirstDosMomentEastOfUtcIsKeptAtTheFirstDosMoment) {
    const char* saved = std::getenv("TZ");
    std::string savedZone = saved != nullptr ? saved : "";
    ::setenv("TZ", "JST-9", 1);
    ::tzset();
    Entry e = Stored(0, "", "t.bin", Pattern(100));
    e.dosDate = DosDate(1980, 1, 1);
    e.dosTime = 0;
    OpenArchive archive(work_ / "a.lzh", Archive({e}));
    ASSERT_EQ(archive.result(), 0);
    EXPECT_EQ(ZipExtractFile(archive.handle(), nullptr, 0, Out().c_str(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(FileTimeSeconds(out_ / "t.bin"), CivilSeconds(1980, 1, 1, 0, 0, 0));
    e.dosDate = DosDate(2000, 6, 1);
    e.dosTime = DosTime(12, 0, 0);
    OpenArchive later(work_ / "b.lzh", Archive({e}));
    ASSERT_EQ(later.result(), 0);
    EXPECT_EQ(ZipExtractFile(later.handle(), nullptr, 0, Out().c_str(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(FileTimeSeconds(out_ / "t.bin"), CivilSeconds(2000, 6, 1, 3, 0, 0));
    if (saved != nullptr)
        ::setenv("TZ", savedZone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
#endif

TEST_F(ExtractTest, ALh5StreamLongerThanItsWindowDecodes) {
    // Three blocks of 2 MiB of zeros from 20 bytes: matches reaching back into the window
    // across many output chunks and across blocks.
    OpenArchive archive(work_ / "a.lzh", Archive({ZeroRunEntry(2, "zeros.bin", 3, 8192)}));
    ASSERT_EQ(archive.result(), 0);
    ASSERT_EQ(ZipExtractFile(archive.handle(), nullptr, 0, Out().c_str(), nullptr, 0, nullptr), 0);
    Bytes out = ReadAll(out_ / "zeros.bin");
    ASSERT_EQ(out.size(), (size_t(6) << 20) + 1);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), std::ptrdiff_t(out.size()));
}

// Every entry of the real archives extracts (the library checks each CRC), whatever its
// method; a folder entry to nothing.
TEST_F(ExtractTest, CorpusEntriesExtract) {
    std::string corpus = ARCLHA_CORPUS_DIR;
#ifdef _WIN32
    if (!corpus.empty() && corpus[0] == '/') corpus = "Z:" + corpus;
#endif
    fs::path root = fs::path(corpus) / "lha";
    ASSERT_TRUE(fs::exists(root)) << "no corpus at " << root.string();
    int extracted = 0;
    for (auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file() || item.path().filename() == "README") continue;
        ARCLHA_HANDLE handle = nullptr;
        SCOPED_TRACE(item.path().string());
        ASSERT_EQ(ZipOpen(LibraryPath(item.path()).c_str(), &handle, 0, nullptr), 0);
        uint16_t count = 0;
        ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, &count, 2, nullptr);
        for (uint16_t i = 0; i < count; ++i) {
            uint8_t record[600] = {};
            ASSERT_EQ(ZipGetFileInfo(handle, nullptr, nullptr, i, ARCLHA_FILE_RECORD, record,
                                     sizeof(record), nullptr),
                      0);
            const bool folder = record[ARCLHA_INFO_METHOD_DIGIT] == 'd' - '0' ||
                                (record[ARCLHA_INFO_ATTRIBUTES] & 0x10) != 0;
            SCOPED_TRACE(i);
            std::error_code gone;
            fs::permissions(out_ / "entry.bin", fs::perms::owner_write, fs::perm_options::add,
                            gone);
            fs::remove(out_ / "entry.bin", gone);
            EXPECT_EQ(ZipExtractFile(handle, nullptr, i, Out().c_str(), "entry.bin", 0, nullptr),
                      0);
            EXPECT_EQ(fs::exists(out_ / "entry.bin"), !folder);
            if (!folder) ++extracted;
            std::error_code ignored;
            fs::permissions(out_ / "entry.bin", fs::perms::owner_write, fs::perm_options::add,
                            ignored);
        }
        ZipClose(handle);
        std::error_code ignored;
        fs::remove(out_ / "entry.bin", ignored);
    }
    EXPECT_GT(extracted, 150);
}

#ifdef ARCLHA_TEST_HOOKS

TEST_F(ExtractTest, AFailedWriteOfTheOutputIsNeverSuccess) {
    namespace hooks = arclha::platform::testing;
    // The last chunk is as many bytes as the code of the failed write-back before it: the
    // write's answer must not pass for its count.
    const struct {
        uint32_t code;
        size_t size;
    } cases[] = {{29, 32768 + 29}, {112, 32768 + 112}, {29, 100000}};
    const Bytes precious(1000, 'p');
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.size));
        OpenArchive archive(work_ / "a.lzh", Archive({Stored(1, "", "f.bin", Pattern(c.size))}));
        ASSERT_EQ(archive.result(), 0);
        WriteAll(out_ / "f.bin", precious);
        hooks::InjectFault(hooks::FaultKind::kWrite, 1, c.code);
        EXPECT_NE(ZipExtractFile(archive.handle(), nullptr, 0, Out().c_str(), nullptr, 0, nullptr),
                  0);
        hooks::ClearFaults();
        EXPECT_EQ(ReadAll(out_ / "f.bin"), precious);
        EXPECT_EQ(out_.Listing(), std::vector<std::string>{"f.bin"});
    }
}
#endif

}  // namespace
