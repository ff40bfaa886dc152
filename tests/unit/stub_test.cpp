// Opening archives behind self-extractor stubs (MS-DOS and PE executables, hand-built) and
// the file stamp taken at open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "arclha.h"
#include "core/archive_state.h"
#include "core/entry_record.h"
#include "io/archive_file.h"
#include "lha/archive_open.h"
#include "platform/platform.h"
#include "support/lha_builder.h"
#include "test_support.h"

namespace arclha {
namespace {

using namespace testsupport;

Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// A level-0 entry stored under the method identifier given.
Bytes Level0Entry(const std::string& name, const char* method, const Bytes& data) {
    lha_builder::Header h;
    h.level = 0;
    h.method = method;
    h.packed = h.original = uint32_t(data.size());
    h.time = 0x5A416000;  // 2025-02-01 12:00:00
    h.nameField = name;
    h.crc = 0x1234;
    return lha_builder::Entry(h, data);
}

// A small level-0 archive of one stored entry, "in.txt" unless named (14 bytes of data).
Bytes SmallArchive(const std::string& name = "in.txt") {
    return Level0Entry(name, "-lh0-", Text("hello, stub!\r\n"));
}

// An MS-DOS executable header in a stub of `size` bytes.
Bytes DosStub(size_t size, uint16_t pages, uint16_t lastPageBytes, uint8_t byte6 = 0x1A,
              uint8_t byte29 = 0, uint32_t peOffset = 0) {
    Bytes s(size, 0x90);
    s[0] = 'M';
    s[1] = 'Z';
    PutAt16(s, 2, lastPageBytes);
    PutAt16(s, 4, pages);
    s[6] = byte6;
    s[7] = 0;
    s[29] = byte29;
    if (size >= 64) PutAt32(s, 60, peOffset);
    return s;
}

struct Section {
    uint32_t virtualAddress;
    uint32_t rawSize;
    uint32_t rawPointer;
};
struct DebugEntry {
    uint32_t dataSize;
    uint32_t rawPointer;
};

// A PE image of `size` bytes: headers at 0x80, sections and (optionally) a debug directory
// at `debugAt` in the file. The MS-DOS header's own length rule would give 0x90.
const Section kDefaultSections[] = {{0x1000, 0x2000, 0x400}, {0x3000, 0x2C00, 0x2400}};

struct PeLayout {
    size_t size = 0x5000;
    uint32_t peOffset = 0x80;
    uint16_t optionalSize = 0xE0;
    uint32_t fileAlignment = 0x200;
    uint32_t headersSize = 0x400;
    uint32_t debugRva = 0;
    uint32_t debugSize = 0;
    std::vector<Section> sections{std::begin(kDefaultSections), std::end(kDefaultSections)};
    int sectionCount = -1;  // the count field, when not the table's length
    uint32_t debugAt = 0;
    std::vector<DebugEntry> debug;
};

Bytes PeImage(const PeLayout& p) {
    Bytes s = DosStub(p.size, 1, 0x90, 0x1A, 0, p.peOffset);
    const size_t pe = p.peOffset;
    PutAt32(s, pe, 0x00004550);
    PutAt16(s, pe + 4, 0x014C);
    PutAt16(s, pe + 6, uint16_t(p.sectionCount >= 0 ? p.sectionCount : int(p.sections.size())));
    PutAt16(s, pe + 20, p.optionalSize);
    PutAt16(s, pe + 24, 0x010B);
    PutAt32(s, pe + 60, p.fileAlignment);
    PutAt32(s, pe + 84, p.headersSize);
    PutAt32(s, pe + 168, p.debugRva);
    PutAt32(s, pe + 172, p.debugSize);
    const size_t table = pe + 24 + p.optionalSize;
    for (size_t i = 0; i < p.sections.size(); ++i) {
        const size_t at = table + 40 * i;
        if (at + 40 > s.size()) break;  // a table that lies outside the image
        PutAt32(s, at + 12, p.sections[i].virtualAddress);
        PutAt32(s, at + 16, p.sections[i].rawSize);
        PutAt32(s, at + 20, p.sections[i].rawPointer);
    }
    for (size_t i = 0; i < p.debug.size(); ++i) {
        const size_t at = p.debugAt + 28 * i;
        PutAt32(s, at + 16, p.debug[i].dataSize);
        PutAt32(s, at + 24, p.debug[i].rawPointer);
    }
    return s;
}

std::string TempPath() {
    return TestTempPath("arclha_stub_", ".exe");
}

bool WriteFile(const std::string& path, const Bytes& bytes, uint64_t lastWriteTime) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (lastWriteTime == 0) return true;
    const platform::OsFile os = platform::OpenFile(path.c_str(), true);
    if (os == platform::kNoFile) return false;
    const bool set = platform::SetFileTime(os, lastWriteTime);
    platform::CloseFile(os);
    return set;
}

// FILETIME of 2010-06-15 12:34:56 UTC: DOS date 0x3CCF, time 0x645C.
constexpr uint64_t kFileTime2010 = 129210788960000000ull;
// FILETIME of 1970-01-11 00:00:00 UTC, before the DOS epoch.
constexpr uint64_t kFileTime1970 = 116453376000000000ull;

// A file opened with OpenLhaArchive behind a handle and state of its own.
class Opened {
public:
    explicit Opened(const Bytes& bytes, uint64_t lastWriteTime = kFileTime2010)
        : path_(TempPath()) {
        EXPECT_TRUE(WriteFile(path_, bytes, lastWriteTime));
        state_ = static_cast<ArchiveState*>(platform::AllocZeroed(sizeof(ArchiveState)));
        handle_ = static_cast<ArchiveHandle*>(platform::AllocZeroed(sizeof(ArchiveHandle)));
        handle_->state = state_;
        state_->spanAllowed = 1;
        EXPECT_EQ(OpenArchiveFile(path_.c_str(), 0, 32768, &state_->file), 0);
        result_ = OpenLhaArchive(path_.c_str(), handle_);
    }
    ~Opened() {
        FreeEntryTable(state_);
        if (state_->file != nullptr) CloseArchiveFile(state_->file, false);
        platform::Free(state_);
        platform::Free(handle_);
        std::remove(path_.c_str());
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    int32_t result() const { return result_; }
    const ArchiveState& state() const { return *state_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    ArchiveState* state_ = nullptr;
    ArchiveHandle* handle_ = nullptr;
    int32_t result_ = -1;
};

// The archive behind the stub is found at `start` and listed whole.
void ExpectArchiveAt(const Bytes& stub, uint32_t start) {
    const Bytes archive = SmallArchive();
    Bytes file = stub;
    file.resize(start, 0x00);
    file = Concat(file, archive);
    Opened o(file);
    ASSERT_EQ(o.result(), 0);
    EXPECT_EQ(o.state().archiveStart, start);
    ASSERT_EQ(o.state().entryCount, 1);
    EXPECT_STREQ(EntryAt(&o.state(), 0)->name, "in.txt");
    EXPECT_EQ(EntryAt(&o.state(), 0)->dataOffset, start + archive.size() - 14);
    EXPECT_EQ(o.state().dataEnd, file.size());
}

// ---- Plain archives ---------------------------------------------------------------------

TEST(ArchiveOpen, PlainArchiveIsScannedFromTheStart) {
    const Bytes archive = SmallArchive();
    Opened o(archive);
    ASSERT_EQ(o.result(), 0);
    EXPECT_EQ(o.state().archiveStart, 0u);
    EXPECT_EQ(o.state().entryCount, 1);
    EXPECT_EQ(o.state().archiveType, kTypeLha);
    EXPECT_EQ(o.state().dataEnd, archive.size());
    EXPECT_EQ(o.state().archiveSize, archive.size());
    EXPECT_EQ(o.state().archiveDate, 0x3CCF);
    EXPECT_EQ(o.state().archiveTime, 0x645C);
    EXPECT_EQ(o.state().spanAllowed, 0u);
}

TEST(ArchiveOpen, EmptyFileOpensWithoutEntries) {
    Opened o(Bytes{});
    ASSERT_EQ(o.result(), 0);
    EXPECT_EQ(o.state().entryCount, 0);
    EXPECT_EQ(o.state().archiveStart, 0u);
    EXPECT_EQ(o.state().dataEnd, 0u);
    EXPECT_EQ(o.state().archiveDate, 0x3CCF);
}

TEST(ArchiveOpen, FilesThatAreNoArchive) {
    const Bytes archive = SmallArchive();
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t code;
    };
    // Where the scan finds no header, the code is the one the start gives.
    const std::vector<Case> cases = {
        {"one byte", {'M'}, ARCLHA_BAD_ARCHIVE},
        {"MZ without a whole MS-DOS header", {'M', 'Z', 1, 0, 1, 0}, ARCLHA_BAD_ARCHIVE},
        {"stub without MZ and no archive", Bytes(300, 0xEB), ARCLHA_NOT_AN_ARCHIVE},
        {"MZ stub whose page counts give 0, no archive", DosStub(512, 0, 0), ARCLHA_NOT_AN_ARCHIVE},
        {"MZ stub longer than the file, no archive", DosStub(512, 40, 0), ARCLHA_INVALID_DATA},
        {"MZ stub with nothing after it", DosStub(1124, 3, 100), ARCLHA_BAD_ARCHIVE},
        {"archive that begins past the scan range", Concat(Bytes(0x10000, 0xEB), archive),
         ARCLHA_NOT_AN_ARCHIVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Opened o(c.bytes);
        EXPECT_EQ(o.result(), c.code);
        EXPECT_EQ(o.state().entryCount, 0);
    }
}

// ---- Stubs found by the scan ----------------------------------------------------------

// Stubs whose length no field gives: the first whole header of the first 64 KiB that what
// follows it confirms.
TEST(ArchiveOpen, StubsFoundByTheScan) {
    Bytes named = Text("Unpacks -lh5- and -lh0- archives.\r\n$");
    named.resize(700, 0x90);
    // An Amiga program: its hunk header, then code.
    Bytes amiga(1000, 0x4E);
    const uint8_t hunkHeader[] = {0x00, 0x00, 0x03, 0xF3, 0x00, 0x00, 0x00, 0x00};
    std::copy(std::begin(hunkHeader), std::end(hunkHeader), amiga.begin());
    // A stub with an archive of its own (LhASFX keeps its usage text so), its end marker
    // and more code after it.
    Bytes ownArchive = Bytes(200, 0xEB);
    for (const Bytes& part : {SmallArchive("usage.txt"), Bytes{0}, Bytes(90, 0x4E)})
        ownArchive.insert(ownArchive.end(), part.begin(), part.end());
    // PMarc's: a "-pms-" header whose data are the program.
    const Bytes pms = Level0Entry("", "-pms-", Bytes(300, 0x90));
    struct Case {
        const char* what;
        Bytes stub;
    };
    const std::vector<Case> cases = {
        {"MS-DOS .COM stub", Bytes(300, 0xEB)},
        {"stub that names method identifiers", named},
        {"Amiga hunk stub", amiga},
        {"stub with an archive of its own", ownArchive},
        {"PMarc stub", pms},
        {"MZ stub whose page counts give 0", DosStub(512, 0, 0)},
        {"MZ stub longer than the file", DosStub(512, 40, 0)},
        {"MZ stub longer than its page counts say", DosStub(3000, 3, 100)},
        {"archive at the last offset scanned", Bytes(0xFFFF, 0xEB)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectArchiveAt(c.stub, uint32_t(c.stub.size()));
    }
}

// A stub's own archive is taken when no later one runs to the end of the file.
TEST(ArchiveOpen, StubArchiveWithSomethingAfterItIsTaken) {
    Bytes file = Bytes(200, 0xEB);
    for (const Bytes& part : {SmallArchive("usage.txt"), Bytes{0}, Text("more program text")})
        file.insert(file.end(), part.begin(), part.end());
    Opened o(file);
    ASSERT_EQ(o.result(), 0);
    EXPECT_EQ(o.state().archiveStart, 200u);
    ASSERT_EQ(o.state().entryCount, 1);
    EXPECT_STREQ(EntryAt(&o.state(), 0)->name, "usage.txt");
}

// Files that merely hold what looks like a header: no archive, whatever the bytes after
// the look-alike. A file that begins with a method identifier is a damaged archive, not a
// stub, and is not searched past.
TEST(ArchiveOpen, HeaderLookAlikesDoNotMakeAnArchive) {
    const Bytes archive = SmallArchive();
    auto after = [](const Bytes& head, const Bytes& block, const Bytes& tail) {
        Bytes file = head;
        file.insert(file.end(), block.begin(), block.end());
        file.insert(file.end(), tail.begin(), tail.end());
        return file;
    };
    const Bytes text = Text("Compressed with -lh5- (LHA), level 2; see -lh0- for stored files.\n");
    Bytes wrongSum = archive;
    wrongSum[1] ^= 0x40;
    Bytes pastTheEnd = archive;
    pastTheEnd[7] = 0xF0;  // 240 bytes of data where 14 are
    pastTheEnd[1] = uint8_t(pastTheEnd[1] + 0xF0 - 14);
    // A level-2 header of 30 bytes with its name header ("f") and 10 bytes of data stored.
    const Bytes level2 = {30, 0, '-', 'l', 'h',  '0', '-',  10,   0,   0, 0, 10, 0,   0, 0,
                          0,  0, 0,   0,   0x20, 2,   0x34, 0x12, 'M', 4, 0, 1,  'f', 0, 0};
    const Bytes level2Data(10, 'd');
    {
        Opened o(after(Bytes(100, 0xEB), level2, level2Data));
        ASSERT_EQ(o.result(), 0);  // as it stands, it is found
        EXPECT_EQ(o.state().archiveStart, 100u);
    }
    Bytes larger = level2;
    PutAt16(larger, 0, 64);  // more than the file holds
    // The base header alone, its first extended-header size pointing past its 26 bytes
    // and the end of the file.
    Bytes bare(level2.begin(), level2.begin() + 26);
    PutAt16(bare, 0, 26);
    bare[24] = 5;
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"text that names methods", text, ARCLHA_NOT_AN_ARCHIVE},
        {"level-2 base header at the end of the file", after(Bytes(100, 0xEB), bare, {}),
         ARCLHA_NOT_AN_ARCHIVE},
        {"header with a wrong byte sum", after(Bytes(100, 0xEB), wrongSum, {}),
         ARCLHA_NOT_AN_ARCHIVE},
        {"header whose data pass the end", after(Bytes(100, 0xEB), pastTheEnd, {}),
         ARCLHA_NOT_AN_ARCHIVE},
        {"header followed by no header", after(Bytes(100, 0xEB), archive, Text("trailing text")),
         ARCLHA_NOT_AN_ARCHIVE},
        {"level-2 header larger than the file", after(Bytes(100, 0xEB), larger, level2Data),
         ARCLHA_NOT_AN_ARCHIVE},
        {"damaged first header", after({}, wrongSum, archive), ARCLHA_NOT_AN_ARCHIVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Opened o(c.bytes);
        EXPECT_EQ(o.result(), c.code);
        EXPECT_EQ(o.state().entryCount, 0);
    }
}

// ---- MS-DOS stubs -----------------------------------------------------------------------

TEST(ArchiveOpen, MsDosStubLengthFromPageCounts) {
    struct Case {
        uint16_t pages;
        uint16_t lastPageBytes;
        uint8_t byte6;
        uint8_t byte29;
        uint32_t start;
    };
    const Case cases[] = {
        {3, 100, 0x1A, 0, 1124},    {3, 0, 0x1A, 0, 1536},   {3, 100, 0x00, 1, 1125},
        {3, 100, 0x1A, 1, 1124},    {3, 100, 0x00, 2, 1124}, {1, 64, 0x00, 0, 64},
        {2, 0x300, 0x1A, 0, 0x300},  // a last-page count above 511 is OR-ed in as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pages << " pages, " << c.lastPageBytes << ", "
                                        << int(c.byte6) << ", " << int(c.byte29));
        ExpectArchiveAt(DosStub(64, c.pages, c.lastPageBytes, c.byte6, c.byte29), c.start);
    }
}

// A PE header offset that is outside the file or points at no PE signature leaves the
// MS-DOS length rule in charge.
TEST(ArchiveOpen, PeOffsetWithoutPeHeaderFallsBackToTheMsDosLength) {
    for (uint32_t peOffset : {0xFFFFFFF0u, 0x80000000u, 0x7FFFFFF0u, 1124u - 2u, 0x100u}) {
        SCOPED_TRACE(peOffset);
        ExpectArchiveAt(DosStub(1124, 3, 100, 0x1A, 0, peOffset), 1124);
    }
}

// ---- PE stubs ---------------------------------------------------------------------------

TEST(ArchiveOpen, PeStubWithoutDebugDirectoryEndsAfterItsSections) {
    PeLayout p;  // 0x400 of headers, 0x2000 and 0x2C00 of sections
    ExpectArchiveAt(PeImage(p), 0x5000);

    // A debug directory that has no whole entry, is not at a section's start, or lies
    // outside the file is not used.
    PeLayout noEntry = p;
    noEntry.debugRva = 0x3000;
    noEntry.debugSize = 27;
    ExpectArchiveAt(PeImage(noEntry), 0x5000);
    PeLayout notAtSection = p;
    notAtSection.debugRva = 0x3010;
    notAtSection.debugSize = 28;
    ExpectArchiveAt(PeImage(notAtSection), 0x5000);
    PeLayout outside = p;
    outside.debugRva = 0x3000;
    outside.debugSize = 28;
    outside.sections[1].rawPointer = 0x7FFFFF00;
    ExpectArchiveAt(PeImage(outside), 0x5000);
}

TEST(ArchiveOpen, PeStubWithDebugDataEndsAfterTheLastDebugEntryRounded) {
    PeLayout p;
    p.size = 0x6200;
    p.debugRva = 0x3000;
    p.debugSize = 2 * 28;
    p.debugAt = 0x2400;
    p.debug = {{0x80, 0x5000}, {0x123, 0x6000}};
    ExpectArchiveAt(PeImage(p), 0x6200);

    PeLayout exact = p;  // data that end on the alignment stay there
    exact.debug[1] = {0x200, 0x6000};
    ExpectArchiveAt(PeImage(exact), 0x6200);
}

TEST(ArchiveOpen, PeStubsWhoseEndCannotBeWorkedOutFail) {
    const Bytes archive = SmallArchive();
    PeLayout debug;
    debug.size = 0x6200;
    debug.debugRva = 0x3000;
    debug.debugSize = 2 * 28;
    debug.debugAt = 0x2400;
    debug.debug = {{0x80, 0x5000}, {0x123, 0x6000}};

    struct Case {
        const char* what;
        PeLayout layout;
        bool appendArchive;
    };
    std::vector<Case> cases;
    cases.push_back({"no data after the sections", PeLayout{}, false});
    {
        PeLayout p;
        p.fileAlignment = 0;
        cases.push_back({"file alignment 0", p, true});
        PeLayout d = debug;
        d.fileAlignment = 0;
        cases.push_back({"file alignment 0 with debug data", d, true});
    }
    {
        PeLayout p = debug;
        p.debug[1] = {0, 0};
        cases.push_back({"last debug entry ends at 0", p, true});
    }
    {
        PeLayout p = debug;
        p.debugSize = 28 * 2000;  // the last entry lies past the end of the file
        cases.push_back({"debug directory past the end", p, true});
    }
    {
        PeLayout p = debug;
        p.debug[1] = {0x20, 0xFFFFFFF0};  // 32 bits would wrap to 0x10
        cases.push_back({"debug data beyond the file", p, true});
    }
    {
        // The sum wraps to 0x5000 in 32 bits; it is 4 GiB more in fact.
        PeLayout p;
        p.sections[0].rawSize = 0xFFFFF000;
        p.sections[1].rawSize = 0x5C00;
        cases.push_back({"section sizes beyond the file", p, true});
    }
    {
        PeLayout p;
        p.sectionCount = 0xFFFF;
        cases.push_back({"section table past the end", p, true});
    }
    {
        PeLayout p;
        p.optionalSize = 0xFFFF;
        cases.push_back({"section table after a huge optional header", p, true});
    }
    {
        PeLayout p;
        p.headersSize = 0xFFFFFFFF;
        cases.push_back({"size of headers beyond the file", p, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = PeImage(c.layout);
        if (c.appendArchive) image = Concat(image, archive);
        Opened o(image);
        EXPECT_EQ(o.result(), ARCLHA_BAD_ARCHIVE);
        EXPECT_EQ(o.state().entryCount, 0);
    }
}

TEST(ArchiveOpen, PeHeaderCutByTheEndOfTheFileFails) {
    // The signature fits, the fields after it do not.
    Bytes stub = DosStub(1200, 3, 100, 0x1A, 0, 1200 - 8);
    PutAt32(stub, 1200 - 8, 0x00004550);
    Opened o(stub);
    EXPECT_EQ(o.result(), ARCLHA_BAD_ARCHIVE);
}

// ---- File stamp -------------------------------------------------------------------------

TEST(FileStamp, ReportsDateTimeSizeAndAttributes) {
    const std::string path = TempPath();
    ASSERT_TRUE(WriteFile(path, Bytes(1234, 7), kFileTime2010));
    uint16_t date = 0, time = 0;
    uint32_t size = 0, attributes = 0;
    EXPECT_EQ(GetFileStamp(path.c_str(), &date, &time, &size, &attributes), 0);
    EXPECT_EQ(date, 0x3CCF);
    EXPECT_EQ(time, 0x645C);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(attributes & platform::kAttrDirectory, 0u);
    EXPECT_EQ(GetFileStamp(path.c_str(), nullptr, nullptr, &size, nullptr), 0);
    EXPECT_EQ(size, 1234u);
    std::remove(path.c_str());

    date = time = 0xAAAA;
    size = attributes = 0xAAAAAAAA;
    const int32_t r = GetFileStamp(path.c_str(), &date, &time, &size, &attributes);
    EXPECT_TRUE(r == 2 || r == 3) << r;
    EXPECT_EQ(date, 0);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(attributes, 0u);
}

TEST(FileStamp, TimeBeforeTheDosEpochFailsTheOpen) {
    Opened o(SmallArchive(), kFileTime1970);
    uint16_t date = 1, time = 1;
    const int32_t stamp = GetFileStamp(o.path().c_str(), &date, &time, nullptr, nullptr);
    EXPECT_NE(stamp, 0);
    EXPECT_EQ(o.result(), stamp);
    EXPECT_EQ(o.state().entryCount, 0);
    // Size and attributes alone need no conversion.
    uint32_t size = 0;
    EXPECT_EQ(GetFileStamp(o.path().c_str(), nullptr, nullptr, &size, nullptr), 0);
    EXPECT_EQ(size, SmallArchive().size());
}

}  // namespace
}  // namespace arclha
