// Header forms of other programs, on hand-built headers: level 3 (OS/2), level-2 sizes of
// 16 bits and OS-9/68k's short ones, the Amiga folder quirk, LHark's method, Unix times,
// 64-bit sizes and LHa for UNIX symbolic links.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "arclha.h"
#include "core/entry_record.h"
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

Bytes Header(const Bytes& entry, const Entry& e) {
    return Bytes(entry.begin(), entry.end() - std::ptrdiff_t(e.data.size()));
}

Bytes Le64(uint64_t v) {
    Bytes b;
    Put32(b, uint32_t(v));
    Put32(b, uint32_t(v >> 32));
    return b;
}

// ---- Level 3 ---------------------------------------------------------------------------

TEST(HeaderForms, Level3HeadersAreReadAndTheirDataFollow) {
    Entry e;
    e.method = "-lh5-";
    e.name = "GPL-2.gz";
    e.os = '2';
    e.dosTime = 0x961A;  // the Unix time 0x4EDA961A, 2011-12-03
    e.dosDate = 0x4EDA;
    e.crc = 0xB6D5;
    e.ext = {{2, Text("sub\xFF"
                      "dir\xFF")},
             {0x7F, Bytes(16, 0x11)}};
    const Bytes h = Level3(e);
    Entry folder;
    folder.method = "-lhd-";
    folder.level2Name = false;
    folder.level2Crc = false;
    folder.data = {};
    folder.original = 0;
    folder.ext = {{0, {0, 0}}, {2, Text("sub\xFF")}};  // the first one is passed over
    const Bytes d = Level3(folder);
    Entry after;
    Archive a(Concat({d, h, Level0(after)}));
    ASSERT_EQ(a.Scan(), 0);
    ASSERT_EQ(a.Count(), 3);

    EXPECT_EQ(a.At(0).headerLevel, 3);
    EXPECT_STREQ(a.At(0).directory, "sub\\");
    EXPECT_STREQ(a.At(0).name, "");
    EXPECT_STREQ(a.At(0).methodId, "-lhd-");

    const EntryRecord& r = a.At(1);
    EXPECT_EQ(r.headerLevel, 3);
    EXPECT_STREQ(r.name, "GPL-2.gz");
    EXPECT_STREQ(r.directory, "sub\\dir\\");
    EXPECT_STREQ(r.methodId, "-lh5-");
    EXPECT_EQ(r.crc, 0xB6D5u);
    EXPECT_EQ(r.osId, '2');
    EXPECT_EQ(r.hasUnixTime, 1);
    EXPECT_EQ(r.unixTime, 0x4EDA961Au);
    EXPECT_EQ(r.packedSize, 10u);
    EXPECT_EQ(r.extHeadersSize, (5 + 8) + (5 + 16) + (5 + 2));  // all but the name header
    EXPECT_EQ(r.dataOffset, d.size() + h.size() - 10);
    ASSERT_EQ(r.rawHeaderLength, h.size() - 10);
    EXPECT_EQ(Bytes(r.rawHeader, r.rawHeader + r.rawHeaderLength), Header(h, e));
    EXPECT_STREQ(a.At(2).name, "a.txt");
}

TEST(HeaderForms, DamagedLevel3HeadersFail) {
    Entry e;
    const Bytes good = Level3(e);
    const size_t header = good.size() - e.data.size();
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    const std::vector<Case> cases = {
        {"total below the base header", [](Bytes& h) { PutAt32(h, 24, 31); }},
        {"total beyond any header", [](Bytes& h) { PutAt32(h, 24, 0x7FFFFFF0); }},
        {"total beyond the file", [](Bytes& h) { PutAt32(h, 24, 0x8000); }},
        {"extended header past the total",
         [header](Bytes& h) { PutAt32(h, 24, uint32_t(header - 4)); }},
        {"header CRC wrong", [](Bytes& h) { h[34] ^= 1; }},  // a byte of the name
        {"extended header of 5 bytes", [](Bytes& h) { PutAt32(h, 28, 5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        c.damage(bad);
        Archive a(Concat({good, bad}));
        EXPECT_EQ(a.Scan(), ARCLHA_BAD_ARCHIVE);
        EXPECT_EQ(a.Count(), 0);
    }
}

// ---- Level-2 sizes ---------------------------------------------------------------------

// The total size is read in 16 bits: headers of 286 bytes and more, whose first byte alone
// would say something else.
TEST(HeaderForms, Level2TotalSizeOfSixteenBits) {
    struct Case {
        size_t nameLength;
        size_t commentLength;
    };
    for (const Case& c : {Case{250, 20}, Case{20, 1000}, Case{200, 40000}}) {
        SCOPED_TRACE(c.commentLength);
        Entry e;
        e.name = std::string(c.nameLength, 'n');
        if (c.commentLength != 0) e.ext = {{0x3F, Bytes(c.commentLength, 'c')}};
        const Bytes h = Level2(e);
        const size_t header = h.size() - e.data.size();
        ASSERT_GT(header & 0xFF, 29u);
        Archive a(Concat({h, h}));
        ASSERT_EQ(a.Scan(), 0);
        ASSERT_EQ(a.Count(), 2);
        EXPECT_EQ(std::string(a.At(1).name), e.name);
        EXPECT_EQ(a.At(0).dataOffset, header);
        EXPECT_EQ(a.At(0).rawHeaderLength, header);
    }
}

// LHA for OS-9/68k states its level-2 size two bytes short: with its OS byte, a chain that
// walks exactly to the stated end reads on to the two bytes after it.
TEST(HeaderForms, Os9_68kLevel2HeadersCountedTwoShort) {
    Entry e;
    e.os = 'K';
    e.level2Crc = false;
    e.totalAdjust = -2;
    e.ext = {{0x50, {0x27, 0x00}}, {0x51, {0, 0, 0, 0}}};
    const Bytes shortBy2 = Level2(e);
    const size_t header = shortBy2.size() - e.data.size();
    {
        Archive a(Concat({shortBy2, shortBy2}));
        ASSERT_EQ(a.Scan(), 0);
        ASSERT_EQ(a.Count(), 2);
        EXPECT_STREQ(a.At(1).name, "a.txt");
        EXPECT_EQ(a.At(0).dataOffset, header);
        ASSERT_EQ(a.At(0).rawHeaderLength, header);
        EXPECT_EQ(Bytes(a.At(0).rawHeader, a.At(0).rawHeader + header), Header(shortBy2, e));
        EXPECT_EQ(a.At(0).osId, 'K');
    }
    {
        Entry right = e;
        right.totalAdjust = 0;
        Archive a(Level2(right));
        ASSERT_EQ(a.Scan(), 0);
        ASSERT_EQ(a.Count(), 1);
        EXPECT_EQ(a.At(0).dataOffset, header);
    }
    {
        Entry other = e;
        other.os = 'U';
        Archive a(Level2(other));
        EXPECT_EQ(a.Scan(), ARCLHA_BAD_ARCHIVE);
    }
}

// ---- Folders, links and methods of other programs --------------------------------------

// LhA for Amiga 1.22 writes some folders as empty "-lh0-" entries without a name: read as
// the folders they are, the stored bytes untouched.
TEST(HeaderForms, AmigaFolderStoredAsANamelessFile) {
    Entry e;
    e.os = 'A';
    e.name = "";
    e.data = {};
    e.original = 0;
    e.ext = {{2, Text("MainDir\xFF"
                      "02_EmptyDir\xFF")}};
    {
        Archive a(Level1(e));
        ASSERT_EQ(a.Scan(), 0);
        ASSERT_EQ(a.Count(), 1);
        const EntryRecord& r = a.At(0);
        EXPECT_STREQ(r.methodId, "-lhd-");
        EXPECT_EQ(r.methodDigit, 52);
        EXPECT_EQ(r.method, 15u);
        EXPECT_STREQ(r.name, "");
        EXPECT_STREQ(r.directory, "MainDir\\02_EmptyDir\\");
        ASSERT_GE(r.rawHeaderLength, 7u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.rawHeader) + 2, 5), "-lh0-");
    }
    // Elsewhere a file without a name is damage.
    Entry msdos = e;
    msdos.os = 'M';
    Entry withData = e;
    withData.data = Text("x");
    withData.original = 1;
    for (const Entry& bad : {msdos, withData}) {
        Archive a(Level1(bad));
        EXPECT_EQ(a.Scan(), ARCLHA_BAD_ARCHIVE);
    }
}

// LHark stores its own method as "-lh7-" in level-1 headers whose OS byte is a space.
TEST(HeaderForms, LharkMethodIsToldByItsOsByte) {
    struct Case {
        int level;
        uint8_t os;
        const char* stored;
        const char* read;
    };
    const Case cases[] = {
        {1, ' ', "-lh7-", "-lk7-"},
        {1, 'M', "-lh7-", "-lh7-"},
        {1, ' ', "-lh5-", "-lh5-"},
        {2, ' ', "-lh7-", "-lh7-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " '" << char(c.os) << "' " << c.stored);
        Entry e;
        e.method = c.stored;
        e.os = c.os;
        Archive a(c.level == 1 ? Level1(e) : Level2(e));
        ASSERT_EQ(a.Scan(), 0);
        ASSERT_EQ(a.Count(), 1);
        EXPECT_STREQ(a.At(0).methodId, c.read);
        EXPECT_EQ(a.At(0).methodDigit, c.stored[3] - '0');
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.At(0).rawHeader) + 2, 5), c.stored);
    }
}

// LHa for UNIX stores a symbolic link as a "-lhd-" entry named "name|target", the path
// sometimes split between the directory header and the name: only the name is kept.
TEST(HeaderForms, SymbolicLinksAreListedByTheirName) {
    struct Case {
        const char* what;
        int level;
        std::string name;
        Bytes directory;  // a type-2 extended header when not empty
        const char* method;
        uint8_t isLink;
        const char* listedDirectory;
        const char* listedName;
    };
    const std::vector<Case> cases = {
        {"level 0", 0, "link|target.txt", {}, "-lhd-", 1, "", "link"},
        {"level 0 in a folder", 0, "dir\\link|..\\t", {}, "-lhd-", 1, "dir\\", "link"},
        {"level 1", 1, "ln|tgt", {}, "-lhd-", 1, "", "ln"},
        {"level 2, split", 2, "etc", Text("etc|..\xFF..\xFF"), "-lhd-", 1, "", "etc"},
        {"level 2 in a folder", 2, "usr|bin", Text("a\xFF"), "-lhd-", 1, "a\\", "usr"},
        {"a folder", 2, "", Text("plain\xFF"), "-lhd-", 0, "plain\\", ""},
        {"a file with a bar", 2, "a|b", {}, "-lh0-", 0, "", "a|b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Entry e;
        e.method = c.method;
        e.name = c.name;
        if (!c.directory.empty()) e.ext = {{2, c.directory}};
        if (std::strcmp(c.method, "-lhd-") == 0) {
            e.data = {};
            e.original = 0;
        }
        Archive a(c.level == 0 ? Level0(e) : c.level == 1 ? Level1(e) : Level2(e));
        ASSERT_EQ(a.Scan(), 0);
        ASSERT_EQ(a.Count(), 1);
        EXPECT_EQ(a.At(0).isLink, c.isLink);
        EXPECT_STREQ(a.At(0).directory, c.listedDirectory);
        EXPECT_STREQ(a.At(0).name, c.listedName);
        EXPECT_STREQ(a.At(0).methodId, c.method);
    }
}

// The separator is found by characters: a double-byte character whose second byte is
// 0x7C is no "|".
TEST(HeaderForms, LinkSeparatorAfterADoubleByteCharacter) {
    auto check = [] {
        const bool doubleByte = platform::IsLeadByte(0x95);
        SCOPED_TRACE(doubleByte ? "double-byte code page" : "single-byte code page");
        Entry e;
        e.method = "-lhd-";
        e.name = "\x95|x|y";
        e.data = {};
        e.original = 0;
        Archive a(Level0(e));
        ASSERT_EQ(a.Scan(), 0);
        ASSERT_EQ(a.Count(), 1);
        EXPECT_EQ(a.At(0).isLink, 1);
        EXPECT_STREQ(a.At(0).name, doubleByte ? "\x95|x" : "\x95");
    };
    check();
#ifdef ARCLHA_TEST_HOOKS
    platform::testing::SetCodePage(932);
    check();
    platform::testing::SetCodePage(1252);
#endif
}

// A name header in a level-1 chain holds the whole name, as the peers take it.
TEST(HeaderForms, Level1NameHeaderReplacesTheBaseName) {
    Entry e;
    e.name = "SHORT.TXT";
    e.ext = {{1, Text("a rather longer name.txt")}, {2, Text("docs\xFF")}};
    Archive a(Level1(e));
    ASSERT_EQ(a.Scan(), 0);
    ASSERT_EQ(a.Count(), 1);
    EXPECT_STREQ(a.At(0).name, "a rather longer name.txt");
    EXPECT_STREQ(a.At(0).directory, "docs\\");
}

// ---- Times and sizes in extended headers and extension areas ---------------------------

// A Unix time beside the DOS time of levels 0 and 1 is the entry's time; at level 2 a
// Unix-time header overrides the base header's.
TEST(HeaderForms, UnixTimesOverrideTheDosTime) {
    constexpr uint32_t kTime = 1262325600;  // 2010-01-01 06:00 UTC
    Bytes time;
    Put32(time, kTime);
    auto area = [&time](uint8_t os, uint8_t second, size_t length) {
        Bytes a{os, second};
        Append(a, time);
        while (a.size() < length) a.push_back(0x5A);
        return a;
    };
    struct Case {
        const char* what;
        int level;
        const char* method;
        Bytes extra;           // level 0
        std::vector<Ext> ext;  // levels 1 and 2
        bool hasUnixTime;
        uint8_t osId;
    };
    const std::vector<Case> cases = {
        {"level 1, Unix-time header", 1, "-lh5-", {}, {{0x54, time}}, true, 'M'},
        {"level 1, short Unix-time header", 1, "-lh5-", {}, {{0x54, {1, 2, 3}}}, false, 'M'},
        {"level 2, Unix-time header", 2, "-lh5-", {}, {{0x54, time}}, true, 'M'},
        {"level 0, Unix area", 0, "-lh5-", area('U', 0, 12), {}, true, 'U'},
        {"level 0, OS-9/68k area", 0, "-lh0-", area('K', 0, 16), {}, true, 'K'},
        {"level 0, OS-9 area", 0, "-lh0-", area('9', 0x13, 22), {}, false, '9'},
        {"level 0, Unix area cut short", 0, "-lh5-", area('U', 0, 8), {}, false, 'U'},
        {"level 0, PMarc comment", 0, "-pm0-", area('U', 0, 12), {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Entry e;
        e.method = c.method;
        e.extra = c.extra;
        e.ext = c.ext;
        Archive a(c.level == 0 ? Level0(e) : c.level == 1 ? Level1(e) : Level2(e));
        ASSERT_EQ(a.Scan(), 0);
        ASSERT_EQ(a.Count(), 1);
        const EntryRecord& r = a.At(0);
        EXPECT_EQ(r.osId, c.osId);
        if (c.hasUnixTime) {
            EXPECT_EQ(r.hasUnixTime, 1);
            EXPECT_EQ(r.unixTime, kTime);
            const extract_test::DosStamp local = extract_test::LocalDosOfUnix(kTime);
            EXPECT_EQ(r.dosDate, local.date);
            EXPECT_EQ(r.dosTime, local.time);
        } else if (c.level < 2) {
            EXPECT_EQ(r.hasUnixTime, 0);
            EXPECT_EQ(r.dosDate, e.dosDate);
            EXPECT_EQ(r.dosTime, e.dosTime);
        }
    }
}

// 64-bit sizes replace the base header's; an original size beyond 32 bits is marked, so
// that the entry is listed and never extracted.
TEST(HeaderForms, SizesOfSixtyFourBits) {
    auto sizes = [](uint64_t packed, uint64_t original) {
        Bytes b = Le64(packed);
        Append(b, Le64(original));
        return b;
    };
    struct Case {
        const char* what;
        int level;
        Bytes data;
        uint32_t packed;
        uint32_t original;
        uint8_t over32;
        uint32_t damaged;
    };
    const std::vector<Case> cases = {
        {"level 2, original over 32 bits", 2, sizes(10, 0x100000005ull), 10, 0xFFFFFFFFu, 1, 0},
        {"level 1, sizes that fit", 1, sizes(10, 77), 10, 77, 0, 0},
        {"level 2, packed over 32 bits", 2, sizes(0x200000000ull, 0x300000000ull), 0xFFFFFFFFu,
         0xFFFFFFFFu, 1, 1},
        {"15 bytes: no sizes", 2, Bytes(15, 0xFF), 10, 10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Entry e;
        e.ext = {{0x42, c.data}};
        Entry after;
        after.name = "after.txt";
        const Bytes h = c.level == 1 ? Level1(e) : Level2(e);
        Archive a(Concat({h, Level0(after)}));
        ASSERT_EQ(a.Open(), 0);
        ASSERT_EQ(a.Count(), c.damaged ? 1 : 2);
        EXPECT_EQ(a.At(0).packedSize, c.packed);
        EXPECT_EQ(a.At(0).originalSize, c.original);
        EXPECT_EQ(a.At(0).sizeOver32, c.over32);
        EXPECT_EQ(a.state()->damaged, c.damaged);
        if (!c.damaged) {
            EXPECT_STREQ(a.At(1).name, "after.txt");
        }
    }
}

}  // namespace
}  // namespace arclha
