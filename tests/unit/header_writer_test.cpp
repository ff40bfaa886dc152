// The LHA header writer: byte-exact headers of all three levels, the limits past which a
// header could not be read back, stepping over headers already in place, and the dispatch
// by ArchiveType.
#include "lha/header_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "arclha.h"
#include "core/archive_state.h"
#include "core/entry_record.h"
#include "formats/formats.h"
#include "io/archive_file.h"
#include "lha/header_reader.h"
#include "platform/platform.h"
#ifdef ARCLHA_TEST_HOOKS
#include "platform/test_hooks.h"
#endif
#include "../api/stored_header_support.h"
#include "../api/unix_time_support.h"
#include "test_support.h"

namespace arclha {
namespace {

using namespace testsupport;

uint8_t ByteSum(const Bytes& b, size_t from, size_t count) {
    uint8_t sum = 0;
    for (size_t i = from; i < from + count; ++i) sum = uint8_t(sum + b[i]);
    return sum;
}

std::string TempPath(const char* suffix) {
    return TestTempPath("arclha_hw_", std::string(suffix) + ".lzh");
}

// An entry record as tests describe it; the directory string stays the test's own.
struct Record {
    EntryRecord r{};
    std::string directory;

    Record(uint8_t level, const std::string& name, const std::string& dir = "",
           uint16_t attributes = 0x20) {
        InitEntryRecord(&r, 1, 1, name.c_str(), level);
        directory = dir;
        r.directory = directory.empty() ? kSharedEmpty : directory.c_str();
        r.methodDigit = 5;
        r.method = 15;
        r.attributes = attributes;
        r.packedSize = 100;
        r.originalSize = 300;
        r.crc = 0xBEEF;
        r.dosTime = 0x6B2A;
        r.dosDate = 0x5A41;
    }
};

// A new archive file behind a handle and state of type 4 of its own.
class Writer {
public:
    explicit Writer(uint16_t bufferSize = 32768, int32_t type = kTypeLha) : path_(TempPath("")) {
        state_.archiveType = ArchiveType(type);
        handle_.state = &state_;
        EXPECT_EQ(CreateArchiveFile(path_.c_str(), 0, bufferSize, &state_.file), 0);
    }
    ~Writer() {
        if (state_.file != nullptr) CloseArchiveFile(state_.file, false);
        std::remove(path_.c_str());
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    ArchiveHandle* handle() { return &handle_; }
    ArchiveFile* file() { return state_.file; }
    int32_t Position() const { return ArchiveFilePosition(state_.file); }
    // What the file holds once the buffer is written back.
    Bytes Contents() {
        EXPECT_EQ(FlushArchiveFile(state_.file), 0);
        return ReadAll(path_);
    }
    void WriteData(uint32_t count, uint8_t fill) {
        if (count == 0) return;
        Bytes data(count, fill);
        ASSERT_EQ(WriteArchiveExact(state_.file, data.data(), uint16_t(count)), 0);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    ArchiveState state_{};
    ArchiveHandle handle_{};
};

// The header bytes the writer gives one record at the start of a file.
Bytes HeaderOf(EntryRecord* record) {
    Writer w;
    EXPECT_EQ(WriteLhaHeader(w.handle(), record), 0);
    EXPECT_EQ(record->headerOffset, 0u);
    EXPECT_EQ(record->headerPending, 0);
    EXPECT_EQ(uint32_t(w.Position()), LhaHeaderLength(record));
    return w.Contents();
}

// Records written one after the other, each followed by its packedSize data bytes, and read
// back by the header reader.
struct ReadBack {
    int32_t result = -1;
    std::vector<EntryRecord> records;
    std::vector<std::string> directories;
};

ReadBack WriteAndRead(std::vector<EntryRecord*> records) {
    ReadBack out;
    std::string path;
    {
        Writer w;
        path = w.path() + ".rb";
        for (EntryRecord* r : records) {
            EXPECT_EQ(WriteLhaHeader(w.handle(), r), 0);
            w.WriteData(r->packedSize, 0x5A);
        }
        Bytes bytes = w.Contents();
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ArchiveState state{};
    ArchiveHandle handle{};
    handle.state = &state;
    EXPECT_EQ(OpenArchiveFile(path.c_str(), 0, 32768, &state.file), 0);
    out.result = ScanLhaEntries(&handle);
    for (uint16_t i = 0; i < state.entryCount; ++i) {
        out.records.push_back(*EntryAt(&state, i));
        out.directories.push_back(EntryAt(&state, i)->directory);
    }
    FreeEntryTable(&state);
    CloseArchiveFile(state.file, false);
    std::remove(path.c_str());
    return out;
}

// ---- Byte-exact headers ----------------------------------------------------------------

TEST(HeaderWriter, Level1WithoutExtendedHeaders) {
    Record e(1, "x.txt");
    const Bytes h = HeaderOf(&e.r);
    Bytes expected = {30,  0,   '-', 'l', 'h',  '5',  '-',  100,  0,    0, 0,
                      44,  1,   0,   0,   0x2A, 0x6B, 0x41, 0x5A, 0x20, 1, 5,
                      'x', '.', 't', 'x', 't',  0xEF, 0xBE, 'M',  0,    0};
    expected[1] = ByteSum(expected, 2, 30);
    EXPECT_EQ(h, expected);
    EXPECT_EQ(e.r.extHeadersSize, 0);
}

TEST(HeaderWriter, Level1WithDirectoryAndAttributes) {
    Record e(1, "x.txt", "a\\b\\", 0x21);
    const Bytes h = HeaderOf(&e.r);
    ASSERT_EQ(h.size(), 32u + 17u);
    EXPECT_EQ(e.r.extHeadersSize, 17);
    EXPECT_EQ(h[0], 30);
    EXPECT_EQ(h[1], ByteSum(h, 2, 30));
    EXPECT_EQ(h[7], 100 + 17);  // packed-size field counts the extended headers
    EXPECT_EQ(h[19], 0x20);
    const Bytes chain(h.begin() + 30, h.end());
    const uint16_t crc = uint16_t(h[45] | (h[46] << 8));
    // First size 7; directory a 0xFF b 0xFF; attributes 0x21 0x00; the header CRC.
    const Bytes expected = {7,
                            0,
                            2,
                            'a',
                            0xFF,
                            'b',
                            0xFF,
                            5,
                            0,
                            0x40,
                            0x21,
                            0,
                            5,
                            0,
                            0,
                            uint8_t(crc),
                            uint8_t(crc >> 8),
                            0,
                            0};
    EXPECT_EQ(chain, expected);
    Bytes zeroed = h;
    zeroed[45] = zeroed[46] = 0;
    EXPECT_EQ(crc, Crc16Arc(zeroed));

    ReadBack back = WriteAndRead({&e.r});
    ASSERT_EQ(back.result, 0);
    ASSERT_EQ(back.records.size(), 1u);
    EXPECT_EQ(back.directories[0], "a\\b\\");
    EXPECT_STREQ(back.records[0].name, "x.txt");
    EXPECT_EQ(back.records[0].attributes, 0x21);
    EXPECT_EQ(back.records[0].packedSize, 100u);
}

TEST(HeaderWriter, Level2WithHeaderCrc) {
    Record e(2, "x.txt");
    const Bytes h = HeaderOf(&e.r);
    ASSERT_EQ(h.size(), 39u);
    const uint16_t crc = uint16_t(h[35] | (h[36] << 8));
    // The record's local DOS time as a Unix time.
    const uint32_t t = uint32_t(extract_test::UnixOfLocalDos(0x5A41, 0x6B2A));
    const Bytes expected = {39,
                            0,
                            '-',
                            'l',
                            'h',
                            '5',
                            '-',
                            100,
                            0,
                            0,
                            0,
                            44,
                            1,
                            0,
                            0,
                            uint8_t(t),
                            uint8_t(t >> 8),
                            uint8_t(t >> 16),
                            uint8_t(t >> 24),
                            0x20,
                            2,
                            0xEF,
                            0xBE,
                            'M',
                            8,
                            0,
                            1,
                            'x',
                            '.',
                            't',
                            'x',
                            't',
                            5,
                            0,
                            0,
                            uint8_t(crc),
                            uint8_t(crc >> 8),
                            0,
                            0};
    EXPECT_EQ(h, expected);
    Bytes zeroed = h;
    zeroed[35] = zeroed[36] = 0;
    EXPECT_EQ(crc, Crc16Arc(zeroed));
    EXPECT_EQ(e.r.extHeadersSize, 5);
}

// Offset 15 holds a Unix time at level 2: the one the record was read with while its time
// is unchanged, else its local DOS time converted. Levels 0 and 1 keep the DOS fields.
TEST(HeaderWriter, TheTimeFieldOfEachLevel) {
    struct Case {
        const char* what;
        uint8_t level;
        uint16_t date, time;
        bool kept;
        uint32_t expected;  // the four bytes at offset 15
    };
    const uint16_t date = extract_test::DosDate(2025, 6, 28);
    const uint16_t time = extract_test::DosTime(14, 5, 44);
    const uint32_t converted = uint32_t(extract_test::UnixOfLocalDos(date, time));
    const Case cases[] = {
        {"a kept odd second", 2, date, time, true, 1751112345},
        {"a DOS time converted", 2, date, time, false, converted},
        {"no valid date: 1980-01-01 00:00 UTC", 2, 0, 0, false, 315532800},
        {"past 2106: 1980-01-01 00:00 UTC", 2, extract_test::DosDate(2107, 12, 31), 0, false,
         315532800},
        {"level 1 writes the DOS fields", 1, date, time, true, uint32_t(date) << 16 | time},
        {"level 0 writes the DOS fields", 0, date, time, true, uint32_t(date) << 16 | time},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record e(c.level, "x.txt");
        e.r.dosDate = c.date;
        e.r.dosTime = c.time;
        e.r.hasUnixTime = c.kept;
        e.r.unixTime = 1751112345;
        const Bytes h = HeaderOf(&e.r);
        ASSERT_GE(h.size(), 19u);
        EXPECT_EQ(uint32_t(h[15] | h[16] << 8 | h[17] << 16 | uint32_t(h[18]) << 24), c.expected);
    }

    // Read back, a converted time gives the record's DOS time again and is kept from then on.
    Record e(2, "x.txt");
    e.r.dosDate = date;
    e.r.dosTime = time;
    ReadBack back = WriteAndRead({&e.r});
    ASSERT_EQ(back.result, 0);
    ASSERT_EQ(back.records.size(), 1u);
    EXPECT_EQ(back.records[0].dosDate, date);
    EXPECT_EQ(back.records[0].dosTime, time);
    EXPECT_EQ(back.records[0].hasUnixTime, 1);
    EXPECT_EQ(back.records[0].unixTime, converted);
}

TEST(HeaderWriter, Level0KeepsItsExtraBytesAndItsStoredPath) {
    Record e(0, "x.txt", "a\\b\\", 0x21);
    e.r.headerExtraSize = 6;
    const uint8_t extra[6] = {'U', 1, 2, 3, 4, 5};
    std::memcpy(e.r.headerExtraBytes, extra, 6);
    const Bytes h = HeaderOf(&e.r);
    const size_t n = 9;  // a\b\x.txt
    ASSERT_EQ(h.size(), n + 24 + 6);
    EXPECT_EQ(h[0], n + 28);
    EXPECT_EQ(h[1], ByteSum(h, 2, n + 28));
    EXPECT_EQ(h[19], 0x21);
    EXPECT_EQ(h[20], 0);
    EXPECT_EQ(h[21], n);
    EXPECT_EQ(Bytes(h.begin() + 22, h.begin() + 22 + n), Text("a\\b\\x.txt"));
    EXPECT_EQ(Bytes(h.begin() + 24 + n, h.end()), Bytes(extra, extra + 6));

    ReadBack back = WriteAndRead({&e.r});
    ASSERT_EQ(back.result, 0);
    EXPECT_EQ(back.directories[0], "a\\b\\");
    EXPECT_EQ(back.records[0].headerExtraSize, 6);
    EXPECT_EQ(0, std::memcmp(back.records[0].headerExtraBytes, extra, 6));
}

// A level-2 header keeps the attributes in its attribute byte, and stores a size above 255 in
// both bytes of its size field.
TEST(HeaderWriter, Level2KeepsAttributesAndItsFullSize) {
    Record e(2, std::string(200, 'n'), std::string(30, 'd') + "\\", 0x21);
    const Bytes h = HeaderOf(&e.r);
    const size_t total = 34 + 200 + 31 + 3;
    ASSERT_EQ(h.size(), total);
    EXPECT_EQ(h[0], uint8_t(total));
    EXPECT_EQ(h[1], uint8_t(total >> 8));
    EXPECT_EQ(h[19], 0x21);

    ReadBack back = WriteAndRead({&e.r});
    ASSERT_EQ(back.result, 0);
    EXPECT_EQ(back.records[0].attributes, 0x21);
    EXPECT_EQ(back.directories[0], std::string(30, 'd') + "\\");
    EXPECT_EQ(std::string(back.records[0].name), std::string(200, 'n'));
}

TEST(HeaderWriter, DirectoryEntriesOfEveryLevel) {
    for (uint8_t level = 0; level <= 2; ++level) {
        SCOPED_TRACE(int(level));
        Record e(level, "", "a\\b\\", 0x10);
        e.r.methodDigit = kDirectoryMethodDigit;
        e.r.packedSize = 0;
        e.r.originalSize = 0;
        e.r.crc = 0;
        const Bytes h = HeaderOf(&e.r);
        EXPECT_EQ(Bytes(h.begin() + 2, h.begin() + 7), Text("-lhd-"));
        ReadBack back = WriteAndRead({&e.r});
        ASSERT_EQ(back.result, 0);
        ASSERT_EQ(back.records.size(), 1u);
        EXPECT_EQ(back.directories[0], "a\\b\\");
        EXPECT_STREQ(back.records[0].name, "");
        EXPECT_EQ(back.records[0].methodDigit, kDirectoryMethodDigit);
    }
}

// The second byte of a double-byte character is never taken for a separator.
TEST(HeaderWriter, DirectorySeparatorsByCharacter) {
    auto check = [] {
        const bool doubleByte = platform::IsLeadByte(0x95);
        SCOPED_TRACE(doubleByte ? "double-byte code page" : "single-byte code page");
        Record e(1, "x", "\x95\\d\\");
        const Bytes h = HeaderOf(&e.r);
        const Bytes data(h.begin() + 29,
                         h.begin() + 29 + 4);  // after the 28-byte base and the type
        const Bytes expected =
            doubleByte ? Bytes{0x95, 0x5C, 'd', 0xFF} : Bytes{0x95, 0xFF, 'd', 0xFF};
        EXPECT_EQ(data, expected);
        ReadBack back = WriteAndRead({&e.r});
        ASSERT_EQ(back.result, 0);
        EXPECT_EQ(back.directories[0], "\x95\\d\\");
    };
    check();
#ifdef ARCLHA_TEST_HOOKS
    platform::testing::SetCodePage(932);
    check();
    platform::testing::SetCodePage(1252);
#endif
}

// ---- What could not be read back is refused -----------------------------------------------

TEST(HeaderWriter, LengthLimitsOfEachLevel) {
    struct Case {
        uint8_t level;
        size_t name;
        size_t directory;  // characters before its trailing backslash
        uint16_t extra;
        int32_t expected;
    };
    const Case cases[] = {
        // Levels 0 and 1: the size byte holds the base header (22 or 25 bytes) and N.
        {0, 228, 4, 0, 0},                     // N = 233
        {0, 228, 4, 1, ARCLHA_PATH_TOO_LONG},  // N + extra = 234
        {0, 222, 4, 6, 0},                     // N + extra = 233
        {0, 229, 4, 0, ARCLHA_PATH_TOO_LONG},  // N = 234
        {1, 230, 0, 0, 0},
        {1, 231, 0, 0, ARCLHA_PATH_TOO_LONG},
        {1, 10, 254, 0, 0},                     // directory of 255
        {1, 10, 255, 0, ARCLHA_PATH_TOO_LONG},  // directory of 256
        {2, 251, 0, 0, 0},                      // T = 285
        {2, 252, 0, 0, ARCLHA_PATH_TOO_LONG},   // T = 286
        {2, 222, 0, 0, ARCLHA_PATH_TOO_LONG},   // T = 256 reads as no header
        {2, 221, 0, 0, 0},                      // T = 255
        {2, 10, 237, 0, 0},                     // T = 285 with a directory
        {2, 10, 238, 0, ARCLHA_PATH_TOO_LONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << int(c.level) << " name " << c.name
                                        << " directory " << c.directory);
        Record e(c.level, std::string(c.name, 'n'),
                 c.directory > 0 ? std::string(c.directory, 'd') + "\\" : "");
        e.r.headerExtraSize = c.extra;
        Writer w;
        EXPECT_EQ(WriteLhaHeader(w.handle(), &e.r), c.expected);
        if (c.expected != 0) {
            // Refused before anything is written; the record as it was.
            EXPECT_EQ(w.Position(), 0);
            EXPECT_EQ(e.r.headerPending, 1);
            EXPECT_TRUE(w.Contents().empty());
            continue;
        }
        ReadBack back = WriteAndRead({&e.r});
        ASSERT_EQ(back.result, 0);
        ASSERT_EQ(back.records.size(), 1u);
        EXPECT_EQ(std::string(back.records[0].name), std::string(c.name, 'n'));
        EXPECT_EQ(back.directories[0], c.directory > 0 ? std::string(c.directory, 'd') + "\\" : "");
    }
}

TEST(HeaderWriter, RecordsTheFormatDoesNotHaveAreRefused) {
    Record level3(3, "x.txt");
    Record noName(1, "");
    Record method(1, "x.txt");
    method.r.methodDigit = 20;  // "D" is no method character
    for (EntryRecord* r : {&level3.r, &noName.r, &method.r}) {
        Writer w;
        EXPECT_EQ(WriteLhaHeader(w.handle(), r), ARCLHA_INVALID_PARAMETER);
        EXPECT_EQ(w.Position(), 0);
        EXPECT_TRUE(w.Contents().empty());
    }
}

// ---- Headers read from an archive, identifiers and the OS ---------------------------------

// A record that holds the header it was read with is written with exactly those bytes,
// whatever its fields say, at every level (3 too) and with extended headers of any type;
// the length is theirs, also when it is stepped over in place.
TEST(HeaderWriter, StoredHeaderIsWrittenAsItStands) {
    for (int level = 0; level <= 3; ++level) {
        SCOPED_TRACE(level);
        stored_header::Header h;
        h.level = level;
        h.method = "-lz5-";
        h.packed = 100;
        h.nameField = "stored.txt";
        if (level == 0) h.area = {'U', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        if (level >= 2) h.extensions.push_back(stored_header::Ext(0x01, "stored.txt"));
        if (level >= 1) {
            for (const auto& e : stored_header::UnixExtensions(0100644, 1, 2, "u", "g", 12345))
                h.extensions.push_back(e);
            h.extensions.push_back(stored_header::Ext(0x7E, Bytes{9, 8, 7}));
            h.extensions.push_back(stored_header::HeaderCrc());
        }
        const Bytes stored = stored_header::Build(h);
        Record e(uint8_t(level), "other-name.txt", "d\\", 0x21);
        ASSERT_EQ(SetRecordRawHeader(&e.r, stored.data(), uint32_t(stored.size())), 0);
        EXPECT_EQ(CheckLhaHeader(&e.r), 0);
        EXPECT_EQ(LhaHeaderLength(&e.r), stored.size());
        EXPECT_EQ(HeaderOf(&e.r), stored);

        Writer w;
        ArchiveFile* file = w.file();
        e.r.headerPending = 1;
        EXPECT_EQ(WriteEntryHeader(w.handle(), &file, &e.r, 1), 0);
        EXPECT_EQ(SeekArchiveTo(file, 0), 0);
        EXPECT_EQ(WriteEntryHeader(w.handle(), &file, &e.r, 1), 0);
        EXPECT_EQ(w.Position(), int32_t(stored.size()));
        EXPECT_EQ(w.Contents(), stored);
        platform::Free(e.r.rawHeader);
    }
}

// A header built from the record: the method identifier it holds unless it is one of
// "-lh?-", which methodDigit says (an add that stores again sets the digit); its OS byte.
TEST(HeaderWriter, MethodIdentifierAndOsOfARecord) {
    struct Case {
        const char* methodId;
        uint16_t digit;
        uint8_t osId;
        const char* expectedId;
        uint8_t expectedOs;
    };
    const Case cases[] = {
        {"-lz5-", 5, 0, "-lz5-", 'M'},    {"-pm2-", 2, 'U', "-pm2-", 'U'},
        {"-lh5-", 0, 0, "-lh0-", 'M'},    {"", 5, '2', "-lh5-", '2'},
        {"-lhx-", 72, 'w', "-lhx-", 'w'},
    };
    for (const Case& c : cases) {
        for (uint8_t level = 0; level <= 2; ++level) {
            SCOPED_TRACE(testing::Message() << c.expectedId << " level " << int(level));
            Record e(level, "x.txt");
            std::memcpy(e.r.methodId, c.methodId, strlen(c.methodId) + 1);
            e.r.methodDigit = c.digit;
            e.r.osId = c.osId;
            const Bytes h = HeaderOf(&e.r);
            EXPECT_EQ(Bytes(h.begin() + 2, h.begin() + 7), Text(c.expectedId));
            if (level == 1) {
                EXPECT_EQ(h[22 + 5 + 2], c.expectedOs);
            }
            if (level == 2) {
                EXPECT_EQ(h[23], c.expectedOs);
            }
        }
    }
    Record bad(1, "x.txt");
    std::memcpy(bad.r.methodId, "-l\x01z-", 6);
    EXPECT_EQ(CheckLhaHeader(&bad.r), ARCLHA_INVALID_PARAMETER);
}

// ---- Stepping over a header in place, and the dispatch ------------------------------------

TEST(HeaderWriter, HeaderAlreadyInPlaceIsSteppedOver) {
    for (uint8_t level = 0; level <= 2; ++level) {
        SCOPED_TRACE(int(level));
        Record e(level, "x.txt", "a\\", 0x21);
        Writer w;
        ArchiveFile* file = w.file();
        ASSERT_EQ(WriteEntryHeader(w.handle(), &file, &e.r, 1), 0);
        const int32_t length = w.Position();
        w.WriteData(e.r.packedSize, 0x11);
        const Bytes before = w.Contents();

        ASSERT_EQ(SeekArchiveTo(file, 0), 0);
        e.r.dosTime = 0;  // would change the header, were it written
        ASSERT_EQ(WriteEntryHeader(w.handle(), &file, &e.r, 1), 0);
        EXPECT_EQ(w.Position(), length);
        EXPECT_EQ(w.Contents(), before);

        // Pending again: written anew, with the change.
        ASSERT_EQ(SeekArchiveTo(file, 0), 0);
        e.r.headerPending = 1;
        ASSERT_EQ(WriteEntryHeader(w.handle(), &file, &e.r, 1), 0);
        EXPECT_EQ(w.Position(), length);
        EXPECT_NE(w.Contents(), before);
    }
}

// Every archive type reaches its own writers: the header each writes for one entry, and
// the length of its empty trailer (ZIP's end record, the ARC/PAK end marks, the end mark
// alone for an empty LHA archive, none for ARC-style headers without a trailer).
TEST(HeaderWriter, DispatchByArchiveType) {
    struct Case {
        int32_t type;
        int32_t header;
        int32_t headerLength;
        int32_t trailerLength;
    };
    const Case cases[] = {
        {kTypeLha, 0, -1, 1}, {kTypeNoTrailer, 0, 29, 0}, {kTypeZip, 0, 30 + 5, 22},
        {kTypeArc, 0, 29, 4}, {kTypePak, 0, 29, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Writer w(32768, c.type);
        ArchiveFile* file = w.file();
        Record e(1, "x.txt");
        EXPECT_EQ(WriteEntryHeader(w.handle(), &file, &e.r, 1), c.header);
        const int32_t afterHeader = w.Position();
        if (c.headerLength >= 0) {
            EXPECT_EQ(afterHeader, c.headerLength);
        }
        EXPECT_EQ(WriteArchiveTrailer(w.handle(), &file, nullptr), 0);
        EXPECT_EQ(w.Position() - afterHeader, c.trailerLength);
    }
    // A type without a row.
    Writer w(32768, 0);
    ArchiveFile* file = w.file();
    Record e(1, "x.txt");
    EXPECT_EQ(WriteEntryHeader(w.handle(), &file, &e.r, 1), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(WriteArchiveTrailer(w.handle(), &file, nullptr), ARCLHA_INVALID_PARAMETER);
}

#ifdef ARCLHA_TEST_HOOKS
TEST(HeaderWriter, FailedWriteIsReported) {
    Record e(2, "x.txt");
    Writer w(0);  // unbuffered: the header goes straight to the system
    platform::testing::ClearFaults();
    platform::testing::InjectFault(platform::testing::FaultKind::kWrite, 1, 112);
    EXPECT_EQ(WriteLhaHeader(w.handle(), &e.r), ARCLHA_SYSTEM_DISK_FULL);
    // A write the system takes short without a reason is a write fault.
    platform::testing::InjectFault(platform::testing::FaultKind::kWrite, 1, 0);
    EXPECT_EQ(WriteLhaHeader(w.handle(), &e.r), ARCLHA_WRITE_FAULT);
    platform::testing::ClearFaults();
}
#endif

}  // namespace
}  // namespace arclha
