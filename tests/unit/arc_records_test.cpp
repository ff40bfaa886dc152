// ARC/PAK records: the 29-byte entry header and its 8.3 name, the trailer of extended
// records with the extra data blocks copied out of the archive, and the format rows.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arclha.h"
#include "code_page_suites.h"
#include "core/archive_state.h"
#include "core/entry_record.h"
#include "formats/arc.h"
#include "io/archive_file.h"
#include "platform/platform.h"
#ifdef ARCLHA_TEST_HOOKS
#include "platform/test_hooks.h"
#endif
#include "test_support.h"

namespace arclha {
namespace {

using namespace testsupport;

// An entry record as the tests describe it; its strings stay the test's own.
struct Record {
    EntryRecord r{};
    std::string directory;
    std::string comment;

    explicit Record(const std::string& name, const std::string& dir = "",
                    const std::string& note = "") {
        InitEntryRecord(&r, 1, 1, name.c_str(), 255);
        directory = dir;
        comment = note;
        r.directory = directory.empty() ? kSharedEmpty : directory.c_str();
        r.comment = comment.empty() ? kSharedEmpty : comment.c_str();
    }
};

// A file opened as an ArchiveFile, removed again at the end.
class File {
public:
    explicit File(const char* tag, uint16_t bufferSize = 32768)
        : path_(TestTempPath("arclha_arc_", std::string(tag) + ".arc")) {
        EXPECT_EQ(CreateArchiveFile(path_.c_str(), 0, bufferSize, &file_), 0);
    }
    ~File() {
        if (file_ != nullptr) CloseArchiveFile(file_, false);
        std::remove(path_.c_str());
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    ArchiveFile* file() { return file_; }
    ArchiveFile** ref() { return &file_; }
    int32_t Position() const { return ArchiveFilePosition(file_); }
    void Write(const Bytes& bytes) {
        ASSERT_EQ(WriteArchiveExact(file_, bytes.data(), uint16_t(bytes.size())), 0);
    }
    Bytes Contents() {
        EXPECT_EQ(FlushArchiveFile(file_), 0);
        return ReadAll(path_);
    }

private:
    std::string path_;
    ArchiveFile* file_ = nullptr;
};

// An archive of one type: its file, state and handle.
class Archive {
public:
    explicit Archive(int32_t type, uint16_t bufferSize = 32768) : file_("archive", bufferSize) {
        state_.archiveType = ArchiveType(type);
        state_.file = file_.file();
        handle_.state = &state_;
    }
    ArchiveHandle* handle() { return &handle_; }
    ArchiveState* state() { return &state_; }
    File& file() { return file_; }

private:
    File file_;
    ArchiveState state_{};
    ArchiveHandle handle_{};
};

Bytes Slice(const Bytes& b, size_t from, size_t count) {
    if (from + count > b.size()) return {};
    return Bytes(b.begin() + ptrdiff_t(from), b.begin() + ptrdiff_t(from + count));
}

// The extended record a trailer should hold.
Bytes ExtendedRecord(uint8_t type, uint16_t entry, const Bytes& data) {
    Bytes b = {0xFE, type};
    Put16(b, entry);
    Put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

void Append(Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
}

std::string ShortName(const std::string& name) {
    char out[kArcNameField];
    std::memset(out, 0x55, sizeof out);
    BuildShortName(name.c_str(), out);
    // The rest of the field is zero, and the name ends within it.
    const size_t length = strnlen(out, sizeof out);
    EXPECT_LT(length, kArcNameField);
    for (size_t i = length; i < kArcNameField; ++i) EXPECT_EQ(out[i], 0) << "byte " << i;
    return std::string(out, length);
}

// ---- The entry header --------------------------------------------------------------------

TEST(ArcHeader, StoredEntryByteForByte) {
    Record e("README.TXT");
    e.r.packedSize = 0x01020304;
    e.r.originalSize = 0x0A0B0C0D;
    e.r.crc = 0xFFFFBEEF;  // only the low 16 bits are stored
    e.r.dosDate = 0x5A41;
    e.r.dosTime = 0x6B2A;
    Archive a(kTypeArc);
    a.file().Write(Bytes(7, 0xAA));  // the header goes where the file stands
    ASSERT_EQ(WriteArcHeader(a.handle(), &e.r), 0);
    EXPECT_EQ(e.r.headerOffset, 7u);
    EXPECT_EQ(e.r.headerPending, 0);
    EXPECT_EQ(a.file().Position(), 7 + int32_t(kArcHeaderSize));
    const Bytes expected = {0x1A, 2,    'R',  'E',  'A',  'D',  'M',  'E',  '.', 'T',
                            'X',  'T',  0,    0,    0,    0x04, 0x03, 2,    1,   0x41,
                            0x5A, 0x2A, 0x6B, 0xEF, 0xBE, 0x0D, 0x0C, 0x0B, 0x0A};
    EXPECT_EQ(Slice(a.file().Contents(), 7, kArcHeaderSize), expected);
}

TEST(ArcHeader, MethodBytes) {
    struct Case {
        uint32_t method;
        uint16_t methodDigit;
        uint8_t expected;
    };
    const Case cases[] = {
        {0, 0, 2}, {2, 3, 8}, {3, 0, 9},     {6, 0, 10},
        {8, 0, 3}, {9, 0, 4}, {15, 5, 0xFF}, {16, 0, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method);
        Record e("A.TXT");
        e.r.method = c.method;
        e.r.methodDigit = c.methodDigit;
        uint8_t header[kArcHeaderSize];
        BuildArcHeader(&e.r, header);
        EXPECT_EQ(header[0], 0x1A);
        EXPECT_EQ(header[1], c.expected);
    }
}

TEST(ArcHeader, ShortNames) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"README.TXT", "README.TXT"},           // a valid 8.3 name as it is
        {"readme.txt", "readme.txt"},           // its case too
        {"MY_FILE.C", "MY_FILE.C"},             // valid: "_" stays
        {"long name.text", "long\x1fnam.tex"},  // the space as 0x1F, base and extension cut
        {"ab.c.txt", "abc.txt"},                // the last dot separates
        {"my_long_file.htm", "mylongfi.htm"},
        {".profile", "profile"},  // a leading dot is no separator
        {"A.B.C", "AB.C"},
        {"x+y=z[1];2.c,d", "xyz12.cd"},  // what DOS names cannot hold is dropped
        {"a!#$%&'()-@^`{}~.txt", "a!#$%&'(.txt"},
        {"averyverylongname", "averyver"},
        {"name.\x1f\x1f\x1fx", "name.\x1f\x1f\x1f"},
        // A valid path, but no name that fits the field: shortened, never copied whole.
        {"ABCDEFGH\\ABCDEFGH.TXT", "ABCDEFGH.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShortName(c.name), c.expected);
    }
}

TEST(ArcHeader, LongestStoredNameFillsTheField) {
    Record e(std::string(200, 'n') + "." + std::string(40, 'e'));
    uint8_t header[kArcHeaderSize];
    BuildArcHeader(&e.r, header);
    Bytes expected = Text("nnnnnnnn.eee");
    expected.push_back(0);
    EXPECT_EQ(Slice(Bytes(header, header + kArcHeaderSize), 2, kArcNameField), expected);
}

// In a single-byte code page (under Wine the run in code page 1252, whose filter leaves out
// the Cp932 suites).
class ArcSingleByte : public testsupport::SingleByteSuite<> {};

TEST_F(ArcSingleByte, LatinLettersAreKept) {
    EXPECT_EQ(ShortName("r\xe9sum\xe9 long.doc"), "r\xe9sum\xe9\x1fl.doc");
    EXPECT_EQ(ShortName("na\xf7melong.txt"), "namelong.txt");  // the division sign is no letter
}

// In code page 932: natively switched on for the test, under Wine the process's own (the
// run in code page 1252 filters these out).
class ArcCp932 : public testsupport::Cp932Suite<> {};

// 0xE0 0x7E is one character whose lead byte counts as a letter and whose trail byte is
// "~"; 0x82 0x4F (a full-width digit) starts with a byte that is no letter.
TEST_F(ArcCp932, DoubleByteCharactersAreTakenWholeOrNotAtAll) {
    const std::string kanji = "\xe0\x7e";
    // Four of them fill the base's 8 bytes; the fifth is skipped with the rest.
    EXPECT_EQ(ShortName(kanji + kanji + kanji + kanji + kanji + ".txt"),
              kanji + kanji + kanji + kanji + ".txt");
    // After 7 bytes a double-byte character does not fit: the base ends there.
    EXPECT_EQ(ShortName("a" + kanji + kanji + kanji + kanji + "b.c"),
              "a" + kanji + kanji + kanji + ".c");
    // One in an extension of 3 bytes, and the trail byte is never taken alone.
    EXPECT_EQ(ShortName("longbasename." + kanji + kanji), "longbase." + kanji);
    EXPECT_EQ(ShortName("\x82\x4f\x82\x4fname_1.txt"), "name1.txt");
}

// ---- The trailer -------------------------------------------------------------------------

TEST(ArcTrailer, EmptyArchive) {
    for (int32_t type : {int32_t(kTypeArc), int32_t(kTypePak)}) {
        Archive a(type);
        ASSERT_EQ(WriteArcTrailer(a.handle(), &a.state()->file, nullptr), 0);
        EXPECT_EQ(a.file().Contents(), (Bytes{0x1A, 0, 0xFE, 0}));
    }
}

TEST(ArcTrailer, DirectoryAloneGivesOnePathRecord) {
    Archive a(kTypeArc);
    Record e("X.TXT", "docs\\");
    EntryRecord* list[] = {&e.r};
    a.state()->entryCount = 1;
    ASSERT_EQ(WriteArcTrailer(a.handle(), &a.state()->file, list), 0);
    Bytes expected = {0x1A, 0};
    Append(expected, ExtendedRecord(2, 1, Text("docs\\")));
    Append(expected, {0xFE, 0});
    EXPECT_EQ(a.file().Contents(), expected);
}

// Extra blocks lie beyond the room of the trailer, as a pack leaves them before it writes the
// trailer; the trailer copies them into its records and the records follow their blocks.
TEST(ArcTrailer, RecordsForDirectoryCommentAndExtraData) {
    Archive a(kTypePak);
    const Bytes first = Text("EXTRA-ONE");
    const Bytes second = Pattern(3, 7);
    constexpr uint32_t kTrailerAt = 40;
    constexpr uint32_t kBlocksAt = 300;
    a.file().Write(Bytes(kBlocksAt, 0xAA));
    a.file().Write(first);
    a.file().Write(second);
    ASSERT_EQ(SeekArchiveTo(a.state()->file, kTrailerAt), 0);

    Record e1("ONE.TXT", "docs\\");
    Record e2("TWO.TXT", "", "second");
    e2.r.extraOffset = kBlocksAt;
    e2.r.extraLength = uint32_t(first.size());
    Record e3("THREE.TXT", "a\\b\\", "c");
    e3.r.extraOffset = kBlocksAt + uint32_t(first.size());
    e3.r.extraLength = 0x10000 | uint32_t(second.size());  // only the low 16 bits count
    Record e4("FOUR.TXT");
    EntryRecord* list[] = {&e1.r, &e2.r, &e3.r, &e4.r};
    a.state()->entryCount = 4;
    const std::string note = "archive note";
    a.state()->archiveComment = note.c_str();

    ASSERT_EQ(WriteArcTrailer(a.handle(), &a.state()->file, list), 0);

    Bytes expected = {0x1A, 0};
    Append(expected, ExtendedRecord(1, 0, Text(note)));
    Append(expected, ExtendedRecord(2, 1, Text("docs\\")));
    Append(expected, ExtendedRecord(1, 2, Text("second")));
    const size_t firstAt = expected.size() + 8;
    Append(expected, ExtendedRecord(5, 2, first));
    Append(expected, ExtendedRecord(2, 3, Text("a\\b\\")));
    Append(expected, ExtendedRecord(1, 3, Text("c")));
    const size_t secondAt = expected.size() + 8;
    Append(expected, ExtendedRecord(5, 3, second));
    Append(expected, {0xFE, 0});
    EXPECT_EQ(a.file().Position(), int32_t(kTrailerAt + expected.size()));
    EXPECT_EQ(Slice(a.file().Contents(), kTrailerAt, expected.size()), expected);
    EXPECT_EQ(e2.r.extraOffset, kTrailerAt + firstAt);
    EXPECT_EQ(e3.r.extraOffset, kTrailerAt + secondAt);

    // The room the writers reserve for the entries' records is what the records take: the
    // marks and the archive's own records are the rest.
    uint32_t entries = 0;
    for (EntryRecord* r : list) entries += ArcTrailerRecordSize(r);
    EXPECT_EQ(entries + 4 + 8 + note.size(), expected.size());
    EXPECT_EQ(ArcTrailerRecordSize(&e4.r), 0u);
}

// A block copied towards a lower offset over its own bytes, in chunks smaller than itself.
TEST(ArcTrailer, ExtraBlockOverlappingItsPlaceInTheTrailer) {
    Archive a(kTypeArc);
    const Bytes block = Pattern(5000, 11);
    a.file().Write(Bytes(120, 0xAA));
    a.file().Write(block);
    ASSERT_EQ(SeekArchiveTo(a.state()->file, 100), 0);
    std::vector<uint8_t> buffer(1000);
    a.state()->copyBuffer = buffer.data();
    a.state()->copyBufferSize = uint16_t(buffer.size());
    Record e("X.BIN");
    e.r.extraOffset = 120;
    e.r.extraLength = uint32_t(block.size());
    EntryRecord* list[] = {&e.r};
    a.state()->entryCount = 1;

    ASSERT_EQ(WriteArcTrailer(a.handle(), &a.state()->file, list), 0);
    Bytes expected = {0x1A, 0};
    Append(expected, ExtendedRecord(5, 1, block));
    Append(expected, {0xFE, 0});
    EXPECT_EQ(Slice(a.file().Contents(), 100, expected.size()), expected);
    EXPECT_EQ(e.r.extraOffset, 100u + 2 + 8);
}

// The trailer of a packed copy: the blocks are read from the archive and written into the
// other file, in two chunks for a block longer than one.
TEST(ArcTrailer, ExtraBlockCopiedIntoAnotherFile) {
    Archive a(kTypeArc);
    const Bytes block = Pattern(40000, 3);
    a.file().Write(Bytes(10, 0xAA));
    a.file().Write(block);
    File copy("copy");
    copy.Write(Bytes(29, 0x11));
    Record e("X.BIN");
    e.r.extraOffset = 10;
    e.r.extraLength = uint32_t(block.size());
    EntryRecord* list[] = {&e.r};
    a.state()->entryCount = 1;

    ASSERT_EQ(WriteArcTrailer(a.handle(), copy.ref(), list), 0);
    Bytes expected = {0x1A, 0};
    Append(expected, ExtendedRecord(5, 1, block));
    Append(expected, {0xFE, 0});
    EXPECT_EQ(Slice(copy.Contents(), 29, expected.size()), expected);
    EXPECT_EQ(e.r.extraOffset, 29u + 2 + 8);
    EXPECT_EQ(Slice(a.file().Contents(), 10, block.size()), block);  // the source untouched
}

TEST(ArcTrailer, ExtraBlockPastTheEndOfTheArchive) {
    Archive a(kTypeArc);
    a.file().Write(Bytes(50, 0xAA));
    Record e("X.BIN");
    e.r.extraOffset = 40;
    e.r.extraLength = 100;  // 10 bytes are there, and the trailer's first 10
    EntryRecord* list[] = {&e.r};
    a.state()->entryCount = 1;
    EXPECT_EQ(WriteArcTrailer(a.handle(), &a.state()->file, list), ARCLHA_SEEK_ERROR);
    EXPECT_EQ(e.r.extraOffset, 40u);
}

#ifdef ARCLHA_TEST_HOOKS
// Unbuffered, so that every write reaches the system: the first failing one ends the
// trailer with its code, and nothing is written after it.
TEST(ArcTrailer, FailedWriteEndsTheTrailer) {
    for (uint32_t nth = 1; nth <= 4; ++nth) {
        SCOPED_TRACE(testing::Message() << "write " << nth);
        Archive a(kTypeArc, 0);
        Record e("X.TXT", "docs\\", "note");
        EntryRecord* list[] = {&e.r};
        a.state()->entryCount = 1;
        platform::testing::ClearFaults();
        platform::testing::InjectFault(platform::testing::FaultKind::kWrite, nth, 112);
        EXPECT_EQ(WriteArcTrailer(a.handle(), &a.state()->file, list), ARCLHA_SYSTEM_DISK_FULL);
        const uint32_t writes =
            platform::testing::FaultCallCount(platform::testing::FaultKind::kWrite);
        platform::testing::ClearFaults();
        EXPECT_EQ(writes, nth);
    }
}

TEST(ArcHeader, FailedWriteIsReported) {
    Archive a(kTypeArc, 0);
    Record e("X.TXT");
    platform::testing::ClearFaults();
    platform::testing::InjectFault(platform::testing::FaultKind::kWrite, 1, 112);
    EXPECT_EQ(WriteArcHeader(a.handle(), &e.r), ARCLHA_SYSTEM_DISK_FULL);
    platform::testing::ClearFaults();
}
#endif

// ---- The rows ----------------------------------------------------------------------------

TEST(ArcFormatRows, TypesAndWhatEachWrites) {
    struct Case {
        const ArchiveFormat* row;
        int32_t type;
        bool trailer;
    };
    const Case cases[] = {
        {&kArcFormat, kTypeArc, true},
        {&kPakFormat, kTypePak, true},
        {&kArcNoTrailerFormat, kTypeNoTrailer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        const ArchiveFormat& row = *c.row;
        Archive a(c.type);
        Record e("LONG NAME.TEXT", "docs\\", "note");
        e.r.extraLength = 3;
        e.r.method = 0;  // stored
        e.r.packedSize = 0x01020304;
        e.r.originalSize = 0x0A0B0C0D;
        e.r.crc = 0xBEEF;
        e.r.dosDate = 0x5A41;
        e.r.dosTime = 0x6B2A;
        EXPECT_EQ(row.checkHeader(a.state(), &e.r), 0);
        EXPECT_EQ(row.headerLength(a.state(), &e.r), 29u);
        // Three extended records: the directory (5 bytes as stored), the comment
        // (4) and the extra block (3), each after 8 bytes of mark, type, entry and size.
        EXPECT_EQ(row.trailerRecordSize(a.state(), &e.r), c.trailer ? 8u + 5 + 8 + 4 + 8 + 3 : 0u);

        // The header goes to the file given, the packed copy's as well as the archive's.
        File copy("copy");
        copy.Write(Bytes(3, 0));
        ASSERT_EQ(row.writeHeader(a.handle(), copy.ref(), &e.r, 1), 0);
        EXPECT_EQ(e.r.headerOffset, 3u);
        // Mark, method 2 (stored), the 8.3 name in 13 bytes, packed size, date, time,
        // CRC-16 and original size.
        const Bytes expected = {0x1A, 2,    'L',  'O',  'N',  'G',  0x1F, 'N',  'A', 'M',
                                '.',  'T',  'E',  'X',  0,    0x04, 0x03, 2,    1,   0x41,
                                0x5A, 0x2A, 0x6B, 0xEF, 0xBE, 0x0D, 0x0C, 0x0B, 0x0A};
        EXPECT_EQ(Slice(copy.Contents(), 3, 29), expected);

        ASSERT_EQ(row.writeTrailer(a.handle(), &a.state()->file, nullptr), 0);
        EXPECT_EQ(a.file().Contents(), c.trailer ? (Bytes{0x1A, 0, 0xFE, 0}) : Bytes{});
    }
}

}  // namespace
}  // namespace arclha
