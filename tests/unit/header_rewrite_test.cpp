// Headers read from an archive, rewritten for a change: the named fields change, every other
// byte stays (extended headers of every type, the OS byte, the method identifier, level-0
// extension areas, level-1 extra bytes), a header CRC is computed anew and a level-3
// header comes back at level 2. Expected headers are built apart from the library.
#include "lha/header_rewrite.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../api/extract_test_support.h"
#include "../api/stored_header_support.h"
#include "arclha.h"
#include "core/archive_state.h"
#include "core/entry_record.h"
#include "io/archive_file.h"
#include "lha/header_reader.h"
#include "lha/header_writer.h"
#include "platform/platform.h"
#include "test_support.h"

namespace arclha {
namespace {

using stored_header::Ext;
using stored_header::Header;
using stored_header::HeaderCrc;
using stored_header::Le;
using testsupport::Bytes;

constexpr uint16_t kDate = 0x5A41;  // 2025-02-01
constexpr uint16_t kTime = 0x6B2A;  // 13:25:20
constexpr uint32_t kUnixTime = 1738416320;
const Bytes kWindowsTimes = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                             13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

// LHa for UNIX's level-0 extension area: 'U', 0, the Unix time, mode, uid, gid.
Bytes UnixArea(uint32_t unixTime) {
    Bytes area = {'U', 0};
    const Bytes rest[] = {Le(unixTime, 4), Le(0100644, 2), Le(1000, 2), Le(100, 2)};
    for (const Bytes& b : rest) area.insert(area.end(), b.begin(), b.end());
    return area;
}

// A level-1 or level-2 header of LHa for UNIX with every kind of extended header: the
// directory, the Unix ones, a comment, Windows times, one of a type no one knows, the CRC.
Header UnixStyle(int level, const std::string& name, const std::string& directory) {
    Header h;
    h.level = level;
    h.packed = 1000;
    h.original = 4000;
    h.time = level == 1 ? uint32_t(kDate) << 16 | kTime : kUnixTime;
    h.crc = 0x1234;
    h.os = 'U';
    if (level == 1) h.nameField = name;
    if (level >= 2) h.extensions.push_back(Ext(0x01, name));
    if (!directory.empty()) h.extensions.push_back(Ext(0x02, directory));
    for (const auto& e :
         stored_header::UnixExtensions(0100640, 1000, 100, "user", "staff", kUnixTime))
        h.extensions.push_back(e);
    h.extensions.push_back(Ext(0x3F, "a comment"));
    h.extensions.push_back(Ext(0x41, kWindowsTimes));
    h.extensions.push_back(Ext(0x7E, Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    h.extensions.push_back(HeaderCrc());
    return h;
}

// A record as the reader makes it of a stored header.
struct StoredRecord {
    EntryRecord r{};
    std::string directory;

    StoredRecord(const Bytes& header, const std::string& name, const std::string& dir) {
        InitEntryRecord(&r, 0, 1, name.c_str(), header[20]);
        EXPECT_EQ(SetRecordRawHeader(&r, header.data(), uint32_t(header.size())), 0);
        directory = dir;
        r.directory = directory.empty() ? kSharedEmpty : directory.c_str();
        r.methodDigit = uint16_t(header[5] - '0');
        std::memcpy(r.methodId, header.data() + 2, 5);
        r.attributes = header[19];
        r.packedSize = 1000;
        r.originalSize = 4000;
        r.dosDate = kDate;
        r.dosTime = kTime;
        r.unixTime = kUnixTime;
        r.hasUnixTime = 1;
    }
    ~StoredRecord() { platform::Free(r.rawHeader); }
    StoredRecord(const StoredRecord&) = delete;
    StoredRecord& operator=(const StoredRecord&) = delete;

    void Rename(const std::string& name) {
        std::memset(r.name, 0, sizeof r.name);
        std::memcpy(r.name, name.data(), name.size());
    }
};

struct Rewritten {
    int32_t code = -1;
    Bytes bytes;
    int level = -1;
};

Rewritten Rewrite(const EntryRecord* record, uint32_t changes) {
    RewrittenHeader h{};
    Rewritten out;
    out.code = RewriteStoredHeader(record, changes, &h);
    if (out.code == 0) {
        out.bytes.assign(h.bytes, h.bytes + h.length);
        out.level = h.level;
    }
    platform::Free(h.bytes);
    return out;
}

// The header and 1000 data bytes in a file of their own, read back by the header reader.
struct ReadBack {
    int32_t code = -1;
    std::string name;
    std::string directory;
    uint16_t attributes = 0;
    uint8_t osId = 0;
    std::string methodId;
    Bytes raw;
};

ReadBack ReadBackOne(const Bytes& header) {
    const std::string path = testsupport::TestTempPath("arclha_hrw_", ".lzh");
    Bytes file = header;
    file.insert(file.end(), 1000, 0x5A);
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    ReadBack out;
    ArchiveState state{};
    ArchiveHandle handle{};
    handle.state = &state;
    EXPECT_EQ(OpenArchiveFile(path.c_str(), 0, 32768, &state.file), 0);
    out.code = ScanLhaEntries(&handle);
    if (out.code == 0 && state.entryCount == 1) {
        const EntryRecord* r = EntryAt(&state, 0);
        out.name = r->name;
        out.directory = r->directory;
        out.attributes = r->attributes;
        out.osId = r->osId;
        out.methodId = r->methodId;
        if (r->rawHeader != nullptr)
            out.raw.assign(r->rawHeader, r->rawHeader + r->rawHeaderLength);
    }
    FreeEntryTable(&state);
    CloseArchiveFile(state.file, false);
    std::remove(path.c_str());
    return out;
}

// ---- A rename keeps everything else ---------------------------------------------------

TEST(HeaderRewrite, RenameKeepsEveryOtherByte) {
    struct Case {
        const char* what;
        Header before;
        std::string directory;  // as the record holds it
        std::string oldName, newName;
        Header after;
    };
    std::vector<Case> cases;
    {
        Header h;
        h.level = 0;
        h.method = "-lz5-";
        h.packed = 1000;
        h.original = 4000;
        h.time = uint32_t(kDate) << 16 | kTime;
        h.nameField = "DIR\\OLD.TXT";
        h.area = UnixArea(kUnixTime);
        Header after = h;
        after.nameField = "DIR\\NEW-NAME.TXT";
        cases.push_back(
            {"level 0, Unix extension area, -lz5-", h, "DIR\\", "OLD.TXT", "NEW-NAME.TXT", after});
    }
    {
        Header h = UnixStyle(1, "old.txt", "docs\xFF");
        Header after = h;
        after.nameField = "renamed.txt";
        cases.push_back({"level 1 of LHa for UNIX", h, "docs\\", "old.txt", "renamed.txt", after});
        // Extra bytes after the OS, and a name header (peers take the name from it).
        h.area = {0xAA, 0xBB};
        h.extensions.insert(h.extensions.begin(), Ext(0x01, "old.txt"));
        after = h;
        after.nameField = "n.txt";
        after.extensions[0] = Ext(0x01, "n.txt");
        cases.push_back(
            {"level 1 with extra bytes and a name header", h, "docs\\", "old.txt", "n.txt", after});
    }
    {
        Header h = UnixStyle(2, "old.txt",
                             "a\xFF"
                             "b\xFF");
        h.method = "-pm2-";
        // The CRC first, as some programs write it.
        h.extensions.insert(h.extensions.begin(), h.extensions.back());
        h.extensions.pop_back();
        Header after = h;
        after.extensions[1] = Ext(0x01, "a-longer-name.txt");
        cases.push_back(
            {"level 2, -pm2-, CRC first", h, "a\\b\\", "old.txt", "a-longer-name.txt", after});
    }
    {
        Header h = UnixStyle(2, "gpl-2", "");
        h.os = 'K';
        h.sizeAdjust = -2;
        Header after = h;
        after.extensions[0] = Ext(0x01, "gpl");
        cases.push_back(
            {"level 2 of OS-9/68k, its size two bytes short", h, "", "gpl-2", "gpl", after});
    }
    {
        Header h;
        h.level = 3;
        h.packed = 1000;
        h.original = 4000;
        h.time = kUnixTime;
        h.crc = 0x1234;
        h.os = '2';
        h.extensions = {Ext(0x01, "Long Filename.txt"), Ext(0x02, "sub\xFF"),
                        Ext(0x40, Le(0x20, 2)), Ext(0x7F, Bytes(40, 0x33)), HeaderCrc()};
        Header after = h;
        after.level = 2;
        after.extensions[0] = Ext(0x01, "Short.txt");
        cases.push_back({"level 3 of OS/2 comes back at level 2", h, "sub\\", "Long Filename.txt",
                         "Short.txt", after});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes stored = stored_header::Build(c.before);
        StoredRecord s(stored, c.oldName, c.directory);
        s.Rename(c.newName);
        const Rewritten w = Rewrite(&s.r, kHeaderPath);
        ASSERT_EQ(w.code, 0);
        EXPECT_EQ(w.bytes, stored_header::Build(c.after));
        EXPECT_EQ(w.level, c.after.level);

        // The reader takes the rewritten header: the new name, and nothing else changed.
        const ReadBack back = ReadBackOne(w.bytes);
        EXPECT_EQ(back.code, 0);
        if (back.code != 0) continue;
        EXPECT_EQ(back.directory, c.directory);
        EXPECT_EQ(back.name, c.newName);
        EXPECT_EQ(back.methodId, c.before.method);
        EXPECT_EQ(back.raw, w.bytes);
    }
}

// ---- Time, attributes and directory ---------------------------------------------------

TEST(HeaderRewrite, TimeChangeSetsEveryFieldThatHoldsTheTime) {
    const uint16_t date = extract_test::DosDate(2011, 12, 3);
    const uint16_t time = extract_test::DosTime(8, 30, 10);
    const uint32_t unixTime = extract_test::LocalDosAsUnix(date, time);
    // FILETIME: 100 ns since 1601.
    const uint64_t fileTime = uint64_t(unixTime) * 10000000 + 116444736000000000ull;
    Bytes windows = kWindowsTimes;
    lha_builder::PutLe(windows, 8, fileTime, 8);  // the modification time; the others stay

    auto withTime = [&](Header h) {
        h.time = h.level <= 1 ? uint32_t(date) << 16 | time : unixTime;
        for (auto& e : h.extensions) {
            if (e.type == 0x54) e.data = Le(unixTime, 4);
            if (e.type == 0x41) e.data = windows;
        }
        if (h.level == 0) h.area = UnixArea(unixTime);
        return h;
    };
    Header level0;
    level0.level = 0;
    level0.nameField = "x.txt";
    level0.time = uint32_t(kDate) << 16 | kTime;
    level0.area = UnixArea(kUnixTime);
    for (const Header& before :
         {level0, UnixStyle(1, "x.txt", "d\xFF"), UnixStyle(2, "x.txt", "")}) {
        SCOPED_TRACE(before.level);
        StoredRecord s(stored_header::Build(before), "x.txt", before.level == 1 ? "d\\" : "");
        s.r.dosDate = date;
        s.r.dosTime = time;
        s.r.hasUnixTime = 0;
        const Rewritten w = Rewrite(&s.r, kHeaderTime);
        ASSERT_EQ(w.code, 0);
        EXPECT_EQ(w.bytes, stored_header::Build(withTime(before)));
    }
}

TEST(HeaderRewrite, AttributeChangeGoesWhereTheReaderTakesIt) {
    struct Case {
        const char* what;
        int level;
        bool attributeHeader;
        uint8_t baseAfter;  // the attribute byte of the base header afterwards
    };
    const Case cases[] = {
        {"level 1 with an attribute header: that header", 1, true, 0x20},
        {"level 1 without: the base header", 1, false, 0x21},
        {"level 2: both", 2, true, 0x21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Header before = UnixStyle(c.level, "x.txt", "");
        if (c.attributeHeader)
            before.extensions.insert(before.extensions.begin() + (c.level == 2 ? 1 : 0),
                                     Ext(0x40, Le(0x20, 2)));
        Header after = before;
        after.attributes = c.baseAfter;
        for (auto& e : after.extensions) {
            if (e.type == 0x40) e.data = Le(0x21, 2);
        }
        StoredRecord s(stored_header::Build(before), "x.txt", "");
        s.r.attributes = 0x21;
        const Rewritten w = Rewrite(&s.r, kHeaderAttributes);
        ASSERT_EQ(w.code, 0);
        EXPECT_EQ(w.bytes, stored_header::Build(after));
        EXPECT_EQ(ReadBackOne(w.bytes).attributes, 0x21);
    }
}

// A new directory goes where the header kept its directory: in its directory header, before
// the name with the header's separator, or (when it had none) in a new directory header.
TEST(HeaderRewrite, DirectoryChangeKeepsTheHeadersForm) {
    struct Case {
        const char* what;
        int level;
        std::string stored;                      // the stored name (field or header)
        std::string directoryExt;                // "" for none
        std::string name;                        // as the record holds it
        std::string oldDirectory, newDirectory;  // as the record holds them
        std::string storedAfter, directoryExtAfter;
        bool directoryExtFirst;  // a new directory header comes first in the chain
    };
    const std::string ab =
        "b\xFF"
        "c\xFF";
    const Case cases[] = {
        {"its directory header", 1, "x.c", "a\xFF", "x.c", "a\\", "b\\c\\", "x.c", ab, false},
        {"its directory header, removed", 2, "x.c", "a\xFF", "x.c", "a\\", "", "x.c", "", false},
        {"in the name", 1, "a\\x.c", "", "x.c", "a\\", "b\\", "b\\x.c", "", false},
        {"in the name, level 2", 2, "a\\x.c", "", "x.c", "a\\", "b\\c\\", "b\\c\\x.c", "", false},
        {"none before: a new directory header", 1, "x.c", "", "x.c", "", "new\\", "x.c", "new\xFF",
         true},
        {"none before, level 2", 2, "x.c", "", "x.c", "", "new\\", "x.c", "new\xFF", true},
        // The reader splits no path at "/": that name stays as it is, the directory is new.
        {"a '/' in the name", 1, "a/x.c", "", "a/x.c", "", "b\\", "a/x.c", "b\xFF", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto make = [&](const std::string& name, const std::string& directory, bool first) {
            Header h = UnixStyle(c.level, name, "");
            if (!directory.empty()) {
                const size_t at = first ? 0 : (c.level == 2 ? 1 : 0);
                h.extensions.insert(h.extensions.begin() + long(at), Ext(0x02, directory));
            }
            return h;
        };
        StoredRecord s(stored_header::Build(make(c.stored, c.directoryExt, false)), c.name,
                       c.oldDirectory);
        s.directory = c.newDirectory;
        s.r.directory = s.directory.empty() ? kSharedEmpty : s.directory.c_str();
        const Rewritten w = Rewrite(&s.r, kHeaderPath);
        ASSERT_EQ(w.code, 0);
        EXPECT_EQ(w.bytes, stored_header::Build(
                               make(c.storedAfter, c.directoryExtAfter, c.directoryExtFirst)));
        const ReadBack back = ReadBackOne(w.bytes);
        EXPECT_EQ(back.code, 0);
        if (back.code != 0) continue;
        EXPECT_EQ(back.directory, c.newDirectory);
        EXPECT_EQ(back.name, c.name);
    }
}

// A symbolic link ("name|target") keeps its target when it is renamed.
TEST(HeaderRewrite, RenamedLinkKeepsItsTarget) {
    Header h = UnixStyle(2, "link|../target", "");
    h.method = "-lhd-";
    StoredRecord s(stored_header::Build(h), "link", "");
    s.r.isLink = 1;
    s.Rename("other");
    const Rewritten w = Rewrite(&s.r, kHeaderPath);
    ASSERT_EQ(w.code, 0);
    h.extensions[0] = Ext(0x01, "other|../target");
    EXPECT_EQ(w.bytes, stored_header::Build(h));
}

// ---- What could not be read back is refused --------------------------------------------

TEST(HeaderRewrite, RefusalsLeaveNothingBehind) {
    struct Case {
        const char* what;
        Header header;
        std::string newName;
        int32_t expected;
    };
    Header level2;  // a name header and a CRC header: 26 + 3 + n + 5
    level2.level = 2;
    level2.extensions = {Ext(0x01, "x"), HeaderCrc()};
    Header level0;
    level0.level = 0;
    level0.nameField = "x";
    level0.area = UnixArea(kUnixTime);
    Header level3 = level2;
    level3.level = 3;
    level3.extensions.push_back(Ext(0x7F, Bytes(300, 1)));
    const Case cases[] = {
        {"level 2 of 285 bytes", level2, std::string(251, 'n'), 0},
        {"level 2 of 286 bytes", level2, std::string(252, 'n'), ARCLHA_PATH_TOO_LONG},
        {"level 2 of 256 bytes, read as no header", level2, std::string(222, 'n'),
         ARCLHA_PATH_TOO_LONG},
        // The size byte counts the 22 bytes of the base header with them.
        {"level 0: name and area of 233", level0, std::string(221, 'n'), 0},
        {"level 0: name and area of 234", level0, std::string(222, 'n'), ARCLHA_PATH_TOO_LONG},
        {"a file without a name", level2, "", ARCLHA_INVALID_PARAMETER},
        {"level 3 too long for level 2", level3, "y", ARCLHA_PATH_TOO_LONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoredRecord s(stored_header::Build(c.header), "x", "");
        s.Rename(c.newName);
        const Rewritten w = Rewrite(&s.r, kHeaderPath);
        EXPECT_EQ(w.code, c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(ReadBackOne(w.bytes).name, c.newName);
        }
    }

    // Stored bytes whose chain leaves the header are no header to rewrite.
    Bytes broken = stored_header::Build(level2);
    broken[24] = 200;  // the first extended header's size
    StoredRecord s(broken, "x", "");
    EXPECT_EQ(Rewrite(&s.r, kHeaderPath).code, ARCLHA_INVALID_DATA);
}

}  // namespace
}  // namespace arclha
