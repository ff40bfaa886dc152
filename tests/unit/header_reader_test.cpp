// The LHA header reader on hand-built archives of all three header levels.
#include "lha/header_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "arclha.h"
#include "core/archive_state.h"
#include "core/entry_record.h"
#include "io/archive_file.h"
#include "lha/archive_open.h"
#include "platform/platform.h"
#ifdef ARCLHA_TEST_HOOKS
#include "platform/test_hooks.h"
#endif
#include "../api/unix_time_support.h"
#include "header_builder.h"
#include "test_support.h"

namespace arclha {
namespace {

using namespace testsupport;
using namespace headertest;

// ---- Main paths ------------------------------------------------------------------------

TEST(HeaderReader, ReadsEntriesOfAllThreeLevelsInOrder) {
    Entry e0;
    e0.method = "-lh5-";
    e0.name = "dir\\sub\\zero.txt";
    e0.crc = 0x1111;
    e0.extra = {0x55, 0x00, 0x10, 0x20};
    Entry e1;
    e1.method = "-lh0-";
    e1.name = "one.txt";
    e1.crc = 0x2222;
    e1.attributes = 0x20;
    e1.dosTime = 0x1234;
    e1.dosDate = 0x4321;
    e1.data = Text("abc");
    e1.original = 3;
    e1.ext = {{2, {'d', 'o', 'c', 's', 0xFF}}, {0x40, {0x21, 0x00}}, {0x3F, Text("skip me")}};
    Entry e2;
    e2.method = "-lh7-";
    e2.name = "two.bin";
    e2.crc = 0x3333;
    e2.attributes = 0x01;
    e2.dosTime = 0xA5A5;  // at level 2 the Unix time 0x3C3CA5A5
    e2.dosDate = 0x3C3C;
    e2.original = 99999;
    e2.ext = {{2, {0xFF, 'x', 0xFF, 'y', 0xFF}}, {0x40, {0x22, 0x80}}};
    const Bytes h0 = Level0(e0), h1 = Level1(e1), h2 = Level2(e2);
    Archive a(Concat({h0, h1, h2}));

    ASSERT_EQ(a.Scan(), 0);
    EXPECT_EQ(a.state()->archiveType, kTypeLha);
    EXPECT_EQ(a.state()->damaged, 0u);
    ASSERT_EQ(a.Count(), 3);
    EXPECT_EQ(a.Position(), int32_t(h0.size() + h1.size() + h2.size()));

    const EntryRecord& r0 = a.At(0);
    EXPECT_EQ(r0.headerLevel, 0);
    EXPECT_STREQ(r0.directory, "dir\\sub\\");
    EXPECT_STREQ(r0.name, "zero.txt");
    EXPECT_EQ(r0.hasDirectory, 1);
    EXPECT_EQ(r0.crc, 0x1111u);
    EXPECT_EQ(r0.method, 15u);
    EXPECT_EQ(r0.methodDigit, 5);
    EXPECT_EQ(r0.packedSize, 10u);
    EXPECT_EQ(r0.originalSize, 10u);
    EXPECT_EQ(r0.dosTime, 0x6B2A);
    EXPECT_EQ(r0.dosDate, 0x5A41);
    EXPECT_EQ(r0.hasUnixTime, 0);
    EXPECT_EQ(r0.attributes, 0x20);
    EXPECT_EQ(r0.headerExtraSize, 4);
    EXPECT_EQ(0, memcmp(r0.headerExtraBytes, e0.extra.data(), 4));
    EXPECT_EQ(r0.headerOffset, h0.size() - 10);
    EXPECT_EQ(r0.dataOffset, h0.size() - 10);
    EXPECT_EQ(r0.headerChecked, 1);
    EXPECT_EQ(r0.headerPending, 0);

    const EntryRecord& r1 = a.At(1);
    EXPECT_EQ(r1.headerLevel, 1);
    EXPECT_STREQ(r1.directory, "docs\\");
    EXPECT_STREQ(r1.name, "one.txt");
    EXPECT_EQ(r1.hasDirectory, 0);  // only a directory in the stored name sets it
    EXPECT_EQ(r1.attributes, 0x21);
    EXPECT_EQ(r1.method, 0u);
    EXPECT_EQ(r1.extHeadersSize, 8 + 5 + 10);
    EXPECT_EQ(r1.packedSize, 3u);  // the field less the extended headers
    EXPECT_EQ(r1.dataOffset, h0.size() + h1.size() - 3);
    EXPECT_EQ(r1.dosTime, 0x1234);
    EXPECT_EQ(r1.dosDate, 0x4321);
    EXPECT_EQ(r1.hasUnixTime, 0);

    const EntryRecord& r2 = a.At(2);
    EXPECT_EQ(r2.headerLevel, 2);
    EXPECT_STREQ(r2.directory, "x\\y\\");
    EXPECT_STREQ(r2.name, "two.bin");
    EXPECT_EQ(r2.crc, 0x3333u);
    EXPECT_EQ(r2.attributes, 0x22);
    EXPECT_EQ(r2.methodDigit, 7);
    EXPECT_EQ(r2.method, 15u);
    EXPECT_EQ(r2.originalSize, 99999u);
    EXPECT_EQ(r2.hasUnixTime, 1);
    EXPECT_EQ(r2.unixTime, 0x3C3CA5A5u);
    const extract_test::DosStamp local = extract_test::LocalDosOfUnix(0x3C3CA5A5);
    EXPECT_EQ(r2.dosTime, local.time);
    EXPECT_EQ(r2.dosDate, local.date);
    EXPECT_EQ(r2.extHeadersSize, 8 + 5 + 5);  // the name header is not counted
    EXPECT_EQ(r2.dataOffset, h0.size() + h1.size() + h2.size() - 10);
}

// Every record keeps its header as the file holds it (level 1 with the extended headers
// that follow the base header) and the header's OS byte; a level-0 header has one only in
// its extension area.
TEST(HeaderReader, RawHeaderAndOsByte) {
    Entry plain;
    Entry extended;
    extended.extra = {'U', 0x00, 0x10, 0x20};
    Entry withExt;
    withExt.ext = {{2, Text("d\xFF")}, {0x3F, Text("kept")}};
    struct Case {
        const char* what;
        Bytes header;  // with 10 bytes of data after it
        uint8_t osId;
    };
    const Case cases[] = {
        {"level 0", Level0(plain), 0},
        {"level 0 with an extension area", Level0(extended), 'U'},
        {"level 1", Level1(withExt), 'M'},
        {"level 2", Level2(withExt), 'M'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Archive a(Concat({c.header, c.header}));
        ASSERT_EQ(a.Scan(), 0);
        ASSERT_EQ(a.Count(), 2);
        for (uint16_t i = 0; i < 2; ++i) {
            const EntryRecord& r = a.At(i);
            ASSERT_EQ(r.rawHeaderLength, c.header.size() - 10);
            EXPECT_EQ(Bytes(r.rawHeader, r.rawHeader + r.rawHeaderLength),
                      Bytes(c.header.begin(), c.header.end() - 10));
            EXPECT_EQ(r.osId, c.osId);
        }
    }
}

// A level-2 header's time is a Unix time: the record keeps it and holds its local DOS form,
// or 1 January 1980, 00:00 when that has none.
TEST(HeaderReader, Level2TimesAreUnixTimes) {
    const uint32_t cases[] = {
        1751112345,  // 2025-06-28 12:05:45 UTC, an odd second
        0x5A416B2A,  // what a DOS reading would take for 2025-02-01 13:25:20
        0,           // 1970: before any DOS date
        315532800,   // 1980-01-01 00:00 UTC: no DOS form west of UTC
        0xFFFFFFFF,  // 2106-02-07 06:28:15 UTC, the last second
    };
    for (uint32_t t : cases) {
        SCOPED_TRACE(t);
        Entry e;
        e.dosTime = uint16_t(t);
        e.dosDate = uint16_t(t >> 16);
        Archive a(Level2(e));
        ASSERT_EQ(a.Scan(), 0);
        ASSERT_EQ(a.Count(), 1);
        const EntryRecord& r = a.At(0);
        EXPECT_EQ(r.hasUnixTime, 1);
        EXPECT_EQ(r.unixTime, t);
        const extract_test::DosStamp local = extract_test::LocalDosOfUnix(t);
        EXPECT_EQ(r.dosDate, local.date);
        EXPECT_EQ(r.dosTime, local.time);
    }
}

TEST(HeaderReader, EmptyFileIsAnArchiveWithoutEntries) {
    Archive a(Bytes{});
    EXPECT_EQ(a.Scan(), 0);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.state()->archiveType, kTypeLha);
}

// Every identifier of the LHA, LArc and PMarc families that the peers read, kept as stored;
// 0 for the methods that store, 15 for those that compress.
TEST(HeaderReader, MethodIdentifiers) {
    struct Case {
        const char* method;
        uint32_t methodNumber;
        uint16_t digit;
    };
    const Case cases[] = {
        {"-lh0-", 0, 0},  {"-lh1-", 15, 1}, {"-lh4-", 15, 4},  {"-lh5-", 15, 5},
        {"-lh6-", 15, 6}, {"-lh7-", 15, 7}, {"-lhx-", 15, 72}, {"-lk7-", 15, 7},
        {"-lz4-", 0, 4},  {"-lz5-", 15, 5}, {"-lzs-", 15, 67}, {"-pm0-", 0, 0},
        {"-pm1-", 15, 1}, {"-pm2-", 15, 2}, {"-LH5-", 15, 5},  {"-lH9-", 15, 9},
    };
    for (const Case& c : cases) {
        for (int level = 0; level <= 3; ++level) {
            SCOPED_TRACE(std::string(c.method) + " level " + std::to_string(level));
            Entry e;
            e.method = c.method;
            Archive a(level == 0   ? Level0(e)
                      : level == 1 ? Level1(e)
                      : level == 2 ? Level2(e)
                                   : Level3(e));
            ASSERT_EQ(a.Scan(), 0);
            ASSERT_EQ(a.Count(), 1);
            EXPECT_EQ(a.At(0).method, c.methodNumber);
            EXPECT_EQ(a.At(0).methodDigit, c.digit);
            EXPECT_STREQ(a.At(0).methodId, c.method);
        }
    }
}

TEST(HeaderReader, FirstBlockThatIsNoHeaderIsNotAnArchive) {
    Entry e;
    const Bytes good = Level0(e);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases = {
        {"21 bytes of a header", Bytes(good.begin(), good.begin() + 21)},
        {"text", Text("This is not an archive at all, just text.")},
        {"0x1A padding", Bytes(64, 0x1A)},
        {"zeros", Bytes(64, 0)},
    };
    for (const char* id : {"-pms-", "-lz7-", "-pm3-", "-LZ5-", "-lha-", "-lh5_", "_lh5-"}) {
        Entry other;
        other.method = id;
        cases.push_back({id, Level0(other)});
        cases.push_back({id, Level1(other)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Archive a(c.bytes);
        EXPECT_EQ(a.Scan(), ARCLHA_NOT_AN_ARCHIVE);
        EXPECT_EQ(a.Count(), 0);
    }
}

// After the last entry, whatever is no header ends the archive, also when its byte 20 is
// above 2 (the level is judged only for a header with a valid method identifier).
TEST(HeaderReader, TrailingBytesThatAreNoHeaderEndTheScan) {
    Entry e;
    const Bytes entry = Level1(e);
    Bytes os9Padding(40, 0);
    for (size_t i = 0; i < os9Padding.size(); ++i) os9Padding[i] = uint8_t(0x40 + i);
    Entry foreign;
    foreign.method = "-pms-";
    const std::vector<std::pair<const char*, Bytes>> tails = {
        {"nothing", {}},
        {"end marker", {0}},
        {"0x1A padding", Bytes(128, 0x1A)},
        {"OS-9 style padding", os9Padding},
        {"short block", Bytes(21, 0xFF)},
        {"foreign method", Level0(foreign)},
    };
    for (const auto& [what, tail] : tails) {
        SCOPED_TRACE(what);
        Archive a(Concat({entry, entry, tail}));
        ASSERT_EQ(a.Scan(), 0);
        EXPECT_EQ(a.Count(), 2);
        EXPECT_EQ(a.Position(), int32_t(2 * entry.size()));
    }
}

// ---- Header sizes ----------------------------------------------------------------------

// Level-0 extension areas and level-1 bytes before the first extended-header size, of any
// length: the record keeps the first 6, the raw header all of them.
TEST(HeaderReader, ExtraBytesOfAnyLength) {
    for (int level = 0; level <= 1; ++level) {
        for (int extra : {0, 1, 6, 7, 12, 40}) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", " << extra << " bytes");
            Entry e;
            for (int i = 0; i < extra; ++i) e.extra.push_back(uint8_t(0xA0 + i));
            e.ext = {{2, Text("sub\xFF")}};
            const Bytes h = level == 0 ? Level0(e) : Level1(e);
            Entry first;
            Archive a(Concat({Level0(first), h}));
            ASSERT_EQ(a.Scan(), 0);
            ASSERT_EQ(a.Count(), 2);
            const EntryRecord& r = a.At(1);
            const size_t kept = std::min(extra, 6);
            EXPECT_EQ(r.headerExtraSize, kept);
            EXPECT_EQ(Bytes(r.headerExtraBytes, r.headerExtraBytes + kept),
                      Bytes(e.extra.begin(), e.extra.begin() + kept));
            EXPECT_EQ(r.rawHeaderLength, h.size() - 10);
            EXPECT_EQ(r.crc, 0xBEEFu);
            EXPECT_STREQ(r.name, "a.txt");
            EXPECT_EQ(r.packedSize, 10u);
            EXPECT_STREQ(r.directory, level == 1 ? "sub\\" : "");
            EXPECT_EQ(a.Position(), int32_t(Level0(first).size() + h.size()));
        }
    }
}

// A level-1 size that leaves out part of the fields ends the scan; one that claims more
// reads its first extended-header size from the data, which here says more than the
// packed-size field holds.
TEST(HeaderReader, Level1SizeAgainstItsFields) {
    Entry e;
    const Bytes good = Level1(e);
    {
        Bytes longer = good;
        longer[0] = uint8_t(good[0] + 1);
        Archive a(Concat({good, longer}));
        EXPECT_EQ(a.Scan(), ARCLHA_BAD_ARCHIVE);
    }
    {
        Bytes shorter = good;
        shorter[0] = uint8_t(good[0] - 1);
        Archive a(Concat({good, shorter}));
        ASSERT_EQ(a.Scan(), 0);
        EXPECT_EQ(a.Count(), 1);
        EXPECT_EQ(a.Position(), int32_t(good.size()));
    }
}

TEST(HeaderReader, SizeBytesBelowTheMinimumReadAsLongHeaders) {
    {
        // Level 0: size byte 10 is a header of 266 + 2 bytes.
        Entry e;
        e.name = "longdir\\" + std::string(236, 'n');
        const Bytes h = Level0(e);
        ASSERT_EQ(h[0], 10);
        Archive a(Concat({h, h}));
        ASSERT_EQ(a.Scan(), 0);
        ASSERT_EQ(a.Count(), 2);
        EXPECT_STREQ(a.At(0).directory, "longdir\\");
        EXPECT_EQ(std::string(a.At(0).name), std::string(236, 'n'));
        EXPECT_EQ(a.At(0).dataOffset, 268u);
    }
    {
        // Level 2: size byte 20 is a header of 276 bytes.
        Entry e;
        e.name = std::string(242, 'm');
        const Bytes h = Level2(e);
        ASSERT_EQ(h.size() - e.data.size(), 276u);
        ASSERT_EQ(h[0], 20);
        Archive a(Concat({h, h}));
        ASSERT_EQ(a.Scan(), 0);
        ASSERT_EQ(a.Count(), 2);
        EXPECT_EQ(std::string(a.At(1).name), e.name);
        EXPECT_EQ(a.At(0).dataOffset, 276u);
    }
}

// ---- Checks that end the scan or fail it ---------------------------------------------

TEST(HeaderReader, WrongLevel0ChecksumEndsTheScanAtThatHeader) {
    Entry e;
    const Bytes good = Level0(e);
    Bytes bad = good;
    bad[1] ^= 0x01;
    Archive a(Concat({good, good, bad, good}));
    ASSERT_EQ(a.Open(), 0);
    EXPECT_EQ(a.Count(), 2);
    EXPECT_EQ(a.state()->dataEnd, 2 * good.size());
}

// A level-3 header must begin with its word size of 4.
TEST(HeaderReader, LevelThreeHeaderWithoutWordSizeFails) {
    Entry e;
    Bytes h = Level0(e);
    h[20] = 3;
    Archive first(h);
    EXPECT_EQ(first.Scan(), ARCLHA_BAD_ARCHIVE);
    Archive later(Concat({Level2(e), h}));
    EXPECT_EQ(later.Scan(), ARCLHA_BAD_ARCHIVE);
    EXPECT_EQ(later.Count(), 0);
}

TEST(HeaderReader, Level2NameHeaderIsFoundWhereverItStands) {
    // A level-2 file entry without any name header has no name.
    Entry file;
    file.level2Name = false;
    Archive a(Level2(file));
    EXPECT_EQ(a.Scan(), ARCLHA_BAD_ARCHIVE);

    // Some programs put the header CRC first and the name after it: the name is found and
    // the CRC in front of it is checked.
    Entry crcFirst;
    crcFirst.level2Name = false;
    crcFirst.level2Crc = false;
    crcFirst.ext = {{0, {0, 0}}, {1, Text("late.txt")}, {2, Text("dir\xFF")}};
    Bytes h = Level2(crcFirst);
    const size_t total = h[0];
    const uint16_t crc = Crc16Arc(h.data(), total);
    h[27] = uint8_t(crc);
    h[28] = uint8_t(crc >> 8);
    Archive b(h);
    ASSERT_EQ(b.Scan(), 0);
    ASSERT_EQ(b.Count(), 1);
    EXPECT_STREQ(b.At(0).name, "late.txt");
    EXPECT_STREQ(b.At(0).directory, "dir\\");
    EXPECT_EQ(b.At(0).extHeadersSize, 5 + 7);  // all but the name header

    h[28] ^= 1;
    Archive c(h);
    EXPECT_EQ(c.Scan(), ARCLHA_BAD_ARCHIVE);

    // A directory entry laid out the same way is read; its first extended header is not
    // looked at (a wrong header CRC there goes unnoticed).
    Entry dir;
    dir.method = "-lhd-";
    dir.level2Name = false;
    dir.level2Crc = false;
    dir.data = {};
    dir.original = 0;
    dir.ext = {{0, {0x12, 0x34}}, {2, Text("pics\xFF")}};
    Archive d(Level2(dir));
    ASSERT_EQ(d.Scan(), 0);
    ASSERT_EQ(d.Count(), 1);
    EXPECT_STREQ(d.At(0).directory, "pics\\");
    EXPECT_STREQ(d.At(0).name, "");
    EXPECT_EQ(d.At(0).methodDigit, 52);
}

TEST(HeaderReader, Level0DirectoryEntries) {
    struct Case {
        const char* stored;
        const char* directory;
    };
    const Case cases[] = {{"a\\b\\", "a\\b\\"}, {"a\\b", "a\\"}, {"top\\", "top\\"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Entry e;
        e.method = "-lhd-";
        e.name = c.stored;
        e.data = {};
        e.original = 0;
        Bytes h = Level0(e);
        h[1] ^= 0x5A;  // directory entries have no checksum test
        Archive a(h);
        ASSERT_EQ(a.Scan(), 0);
        ASSERT_EQ(a.Count(), 1);
        EXPECT_EQ(a.At(0).crc, 0u);
        EXPECT_STREQ(a.At(0).name, "");
        EXPECT_STREQ(a.At(0).directory, c.directory);
        EXPECT_EQ(a.At(0).hasDirectory, 1);
        EXPECT_EQ(a.At(0).methodDigit, 52);
    }
}

TEST(HeaderReader, DirectoryExtendedHeaderSeparators) {
    struct Case {
        Bytes data;
        const char* directory;
    };
    const std::vector<Case> cases = {
        {{0xFF, 'a', 0xFF, 'b', 0xFF}, "a\\b\\"},
        {{'a', 0xFF, 'b', 0xFF}, "a\\b\\"},
        {{'s', 'r', 'c'}, "src\\"},  // the final separator is added when missing
        {{'s', 0xFF, 'r', 'c'}, "s\\rc\\"},
        {{0xFF}, ""},
        {{'a', 0, 'b'}, "a\\"},
    };
    for (const Case& c : cases) {
        for (int level = 1; level <= 2; ++level) {
            SCOPED_TRACE(std::string(c.directory) + " level " + std::to_string(level));
            Entry e;
            e.name = "f";
            e.ext = {{2, c.data}};
            Archive a(level == 1 ? Level1(e) : Level2(e));
            ASSERT_EQ(a.Scan(), 0);
            ASSERT_EQ(a.Count(), 1);
            EXPECT_STREQ(a.At(0).directory, c.directory);
        }
    }
}

// The separator test goes by characters: the second byte of a double-byte character that
// happens to be 0x5C is no backslash, so the directory still needs its final separator.
TEST(HeaderReader, DirectoryEndingInADoubleByteCharacter) {
    auto check = [] {
        const bool doubleByte = platform::IsLeadByte(0x95);
        SCOPED_TRACE(doubleByte ? "double-byte code page" : "single-byte code page");
        Entry e;
        e.ext = {{2, {'d', 0xFF, 0x95, 0x5C}}};
        Archive a(Level1(e));
        ASSERT_EQ(a.Scan(), 0);
        ASSERT_EQ(a.Count(), 1);
        EXPECT_STREQ(a.At(0).directory, doubleByte ? "d\\\x95\\\\" : "d\\\x95\\");
    };
    check();
#ifdef ARCLHA_TEST_HOOKS
    platform::testing::SetCodePage(932);
    check();
    platform::testing::SetCodePage(1252);
#endif
}

// Damaged and hostile headers: each one follows a good entry, and each must end with its
// code, an empty table, and no read outside a buffer (the sanitizers watch).
TEST(HeaderReader, BadHeadersFailWithBadArchive) {
    Entry base;
    const Bytes good = Level1(base);
    auto withExt = [](std::vector<Ext> ext) {
        Entry e;
        e.ext = std::move(ext);
        return e;
    };
    struct Case {
        const char* what;
        std::function<Bytes()> make;
    };
    const std::vector<Case> cases = {
        {"level 0 truncated",
         [&] {
             Bytes h = Level0(base);
             h.resize(25);  // 29 bytes of header
             return h;
         }},
        {"level 0 empty file name",
         [&] {
             Entry e;
             e.name = "";
             return Level0(e);
         }},
        {"level 1 extended header size 3",
         [&] {
             return Level1(withExt({{0x50, {}}}));
         }},
        {"level 1 extended header of type 0x40 with 3 bytes",
         [&] {
             return Level1(withExt({{0x40, {1, 2, 3}}}));
         }},
        {"level 1 directory of 256 bytes",
         [&] {
             return Level1(withExt({{2, Bytes(256, 'd')}}));
         }},
        {"level 1 extended header past the end of the file",
         [&] {
             Bytes h = Level1(withExt({{0x50, Bytes(8, 'x')}}));
             h.resize(h.size() - 10 - 4);  // no data, the chain cut short
             return h;
         }},
        {"level 1 extended header size beyond the file",
         [&] {
             Bytes h = Level1(withExt({{0x50, Bytes(8, 'x')}}));
             PutAt16(h, h[0], 0xFFF0);  // the first size ends the base header
             ResealChecksum(h);
             return h;
         }},
        {"level 1 extended headers larger than the packed-size field",
         [&] {
             Bytes h = Level1(withExt({{0x50, Bytes(20, 'x')}}));
             PutAt32(h, 7, 5);  // 10 bytes of data and 23 of extended headers
             ResealChecksum(h);
             return h;
         }},
        {"level 1 truncated base header",
         [&] {
             Bytes h = Level1(base);
             h.resize(24);
             return h;
         }},
        {"level 2 header CRC wrong",
         [&] {
             Bytes h = Level2(base);
             h[12] ^= 0x40;
             return h;
         }},
        {"level 2 empty name",
         [&] {
             Entry e;
             e.name = "";
             return Level2(e);
         }},
        {"level 2 extended header size 3",
         [&] {
             return Level2(withExt({{0x50, {}}}));
         }},
        {"level 2 extended header past the header's end",
         [&] {
             Bytes h = Level2(withExt({{0x50, Bytes(4, 'x')}}));
             const size_t at = 24 + 3 + base.name.size();  // size of the 0x50 header
             h[at] = 200;
             return h;
         }},
        {"level 2 name header past the header's end",
         [&] {
             Bytes h = Level2(base);
             h[24] = 250;  // 250 - 3 bytes of name in a 48-byte header
             return h;
         }},
        {"level 2 CRC header with one data byte",
         [&] {
             Entry e = withExt({{0, {0}}});
             e.level2Crc = false;
             return Level2(e);
         }},
        {"level 2 attributes of one byte",
         [&] {
             return Level2(withExt({{0x40, {0x20}}}));
         }},
        {"level 2 truncated",
         [&] {
             Bytes h = Level2(base);
             h.resize(30);
             return h;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Archive a(Concat({good, c.make()}));
        EXPECT_EQ(a.Scan(), ARCLHA_BAD_ARCHIVE);
        EXPECT_EQ(a.Count(), 0);
        EXPECT_EQ(a.state()->entryList, nullptr);
    }
}

TEST(HeaderReader, BlocksThatLookAlmostLikeHeadersEndTheScan) {
    Entry base;
    const Bytes good = Level2(base);
    struct Case {
        const char* what;
        std::function<Bytes()> make;
    };
    const std::vector<Case> cases = {
        {"level 0 size below its fields",
         [&] {
             Bytes h = Level0(base);
             h[0] = uint8_t(22 + base.name.size() - 1);
             return h;
         }},
        {"level 2 size byte 0",
         [&] {
             Bytes h = Level2(base);
             h[0] = 0;
             return h;
         }},
        {"level 2 first name header of size 2",
         [&] {
             Bytes h = Level2(base);
             h[24] = 2;
             h[25] = 0;
             return h;
         }},
        {"level 2 name of 267 bytes",
         [&] {
             Entry e;
             e.name = std::string(267, 'q');
             e.level2Crc = false;
             return Level2(e);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Archive a(Concat({good, c.make()}));
        ASSERT_EQ(a.Scan(), 0);
        EXPECT_EQ(a.Count(), 1);
        EXPECT_EQ(a.Position(), int32_t(good.size()));
    }
}

// A chain of many extended headers is walked to its end without looping.
TEST(HeaderReader, LongChainsOfExtendedHeaders) {
    Entry e;
    for (int i = 0; i < 3000; ++i) e.ext.push_back({0x50, {uint8_t(i)}});
    e.ext.push_back({2, Text("deep\xFF")});
    Archive a(Concat({Level1(e), Level1(e)}));
    ASSERT_EQ(a.Scan(), 0);
    ASSERT_EQ(a.Count(), 2);
    EXPECT_EQ(a.At(1).extHeadersSize, 3000 * 4 + 8);
    EXPECT_STREQ(a.At(1).directory, "deep\\");
    EXPECT_EQ(a.At(1).packedSize, 10u);
}

// ---- Packed data past the end of the file ---------------------------------------------

TEST(HeaderReader, PackedDataPastTheEndListTheEntryAndMarkTheArchive) {
    Entry e;
    const Bytes good = Level0(e);
    for (int level = 0; level <= 2; ++level) {
        SCOPED_TRACE(level);
        Entry cut;
        cut.name = "cut.bin";
        cut.data = {};
        Bytes h = level == 0 ? Level0(cut) : level == 1 ? Level1(cut) : Level2(cut);
        // The packed size says 5000; what follows (a whole header) counts as its data.
        PutAt32(h, 7, 5000);
        if (level < 2) {
            ResealChecksum(h);
        } else {
            ResealHeaderCrc(h, h.size());
        }
        const Bytes all = Concat({good, h, good});
        Archive a(all);
        ASSERT_EQ(a.Open(), 0);
        ASSERT_EQ(a.Count(), 2);
        EXPECT_STREQ(a.At(1).name, "cut.bin");
        EXPECT_EQ(a.At(1).packedSize, 5000u);
        EXPECT_EQ(a.state()->damaged, 1u);
        EXPECT_EQ(a.state()->dataEnd, all.size());
    }
}

#ifdef ARCLHA_TEST_HOOKS
// Every allocation of a scan may fail: the scan then answers 8 and keeps nothing.
TEST(HeaderReader, AllocationFailuresLeaveNoEntries) {
    Entry e0;
    e0.name = "d1\\a.txt";
    Entry e1;
    e1.ext = {{2, Text("d2\xFF")}};
    Entry e2;
    e2.ext = {{2, Text("d3\xFF")}};
    Archive a(Concat({Level0(e0), Level1(e1), Level2(e2)}));
    int32_t r = 8;
    for (uint32_t nth = 1; nth < 100 && r == 8; ++nth) {
        SCOPED_TRACE(nth);
        ASSERT_EQ(SeekArchiveTo(a.state()->file, 0), 0);
        platform::testing::InjectFault(platform::testing::FaultKind::kAlloc, nth, 0);
        r = a.Scan();
        platform::testing::ClearFaults();
        if (r == 8) {
            EXPECT_EQ(a.Count(), 0);
            EXPECT_EQ(a.state()->entryList, nullptr);
        }
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(a.Count(), 3);
}
#endif

}  // namespace
}  // namespace arclha
