// ARC/PAK records against the peers: archives of types 1 and 2 written entry by entry through
// their format rows (headers, stored data, extra blocks put beyond the trailer's room as a
// pack leaves them, then the trailer and the cut), tested and listed by arc and nomarch, and
// extracted by arc.
//
// The records are internal routines: the test is linked to the static library, with the
// library's sources on its include path; without them it does not build.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/extract_test_support.h"
#include "codec/crc.h"
#include "core/archive_state.h"
#include "core/entry_record.h"
#include "formats/arc.h"
#include "interop/shell_support.h"
#include "io/archive_file.h"

namespace arclha {
namespace {

using interop::PeersInstalled;
using interop::Quote;
using interop::Shell;
using interop::ShellRun;

namespace fs = std::filesystem;
using extract_test::Bytes;
using extract_test::TempDir;

// The cast keeps tolower's argument within the unsigned char range; a negative char passed
// directly would be undefined behaviour.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
}

// One entry: what the library holds, and the 8.3 name the peers must show.
struct Entry {
    std::string name;
    std::string directory;
    std::string comment;
    Bytes data;
    Bytes extra;
    // Must follow the peers' view of the name: my_long_file.htm loses its underscores and is cut
    // to eight characters, giving mylongfi.htm, and ab.c.txt keeps only its last dot, giving
    // abc.txt.
    std::string shortName;
};

// The listing checks below spell this date and time out as text ("17 May 24", "2024-05-17 10:20"),
// so a change here needs the same change there.
const uint16_t kDate = extract_test::DosDate(2024, 5, 17);
const uint16_t kTime = extract_test::DosTime(10, 20, 30);

std::vector<Entry> Entries() {
    Bytes text;
    for (int i = 0; i < 40; ++i) {
        const std::string line = "line " + std::to_string(i) + " of the readme\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    // The set covers a plain text entry, a long name with directory, comment and a 300-byte extra
    // block, a one-byte entry with a nested directory and a 3-byte block, and an entry without
    // data. Data and extra blocks must each stay below 65536 bytes, since WriteArchive passes
    // their lengths as uint16_t.
    return {
        {"README.TXT", "", "", text, {}, "README.TXT"},
        {"my_long_file.htm", "docs\\", "the long one", extract_test::Pattern(40000, 5),
         extract_test::Pattern(300, 9), "mylongfi.htm"},
        {"ab.c.txt", "a\\b\\", "", extract_test::Pattern(1, 2), {1, 2, 3}, "abc.txt"},
        {"EMPTY.DAT", "", "nothing", {}, {}, "EMPTY.DAT"},
    };
}

// Writes the archive of the row's type at path as the library lays it out once packed.
void WriteArchive(const ArchiveFormat& row, const fs::path& path,
                  const std::vector<Entry>& entries) {
    ArchiveState state{};
    state.archiveType = row.archiveType;
    ArchiveHandle handle{};
    handle.state = &state;
    ASSERT_EQ(CreateArchiveFile(path.c_str(), 0, 32768, &state.file), 0);

    // Sized once and never grown: list keeps pointers into this vector until the trailer is
    // written, and a reallocation would leave them dangling.
    std::vector<EntryRecord> records(entries.size());
    std::vector<EntryRecord*> list;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        EntryRecord* r = &records[i];
        InitEntryRecord(r, 1, 1, e.name.c_str(), 255);
        r->directory = e.directory.c_str();
        r->comment = e.comment.c_str();
        // Method 0 means the bytes go in as they are, so packed and original size are equal;
        // nomarch later names this method "2 (Stored)".
        r->method = 0;
        r->packedSize = r->originalSize = uint32_t(e.data.size());
        // The header goes out before the data, so the CRC and both sizes must be known here, ahead
        // of writeHeader.
        r->crc = Crc16Update(0, e.data.data(), e.data.size());
        r->dosDate = kDate;
        r->dosTime = kTime;
        r->extraLength = uint32_t(e.extra.size());
        ASSERT_EQ(row.writeHeader(&handle, &state.file, r, 1), 0);
        if (!e.data.empty()) {
            ASSERT_EQ(WriteArchiveExact(state.file, e.data.data(), uint16_t(e.data.size())), 0);
        }
        list.push_back(r);
    }
    state.entryCount = uint16_t(entries.size());

    // The extra blocks beyond the room the trailer takes.
    const int32_t dataEnd = ArchiveFilePosition(state.file);
    // The trailer will take 4 bytes plus one record for each entry. Its size must be known before
    // anything is written there, because the extra blocks are placed behind it.
    uint32_t room = 4;
    for (EntryRecord* r : list) room += row.trailerRecordSize(&state, r);
    // The filler holds the trailer's place, so that writing the trailer over it does not run into
    // extra blocks that still have to be moved. With these entries the 300-byte block starts at
    // dataEnd + room and the 3-byte block 300 bytes later.
    const Bytes filler(room, 0xEE);
    ASSERT_EQ(WriteArchiveExact(state.file, filler.data(), uint16_t(filler.size())), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Bytes& extra = entries[i].extra;
        if (extra.empty()) continue;
        // A temporary position that tells writeTrailer where to fetch the block. The final loop
        // reads the field again and expects it to point into the trailer.
        records[i].extraOffset = uint32_t(ArchiveFilePosition(state.file));
        ASSERT_EQ(WriteArchiveExact(state.file, extra.data(), uint16_t(extra.size())), 0);
    }

    // Go back to the end of the data so that the trailer overwrites the filler.
    ASSERT_EQ(SeekArchiveTo(state.file, dataEnd), 0);
    ASSERT_EQ(row.writeTrailer(&handle, &state.file, list.data()), 0);
    const int32_t end = ArchiveFilePosition(state.file);
    // The trailer must fill the reserved room exactly; a difference means trailerRecordSize and
    // writeTrailer disagree about a record's length.
    EXPECT_EQ(end, dataEnd + int32_t(room));
    // Cuts off the temporary copies of the extra blocks, 303 bytes here, leaving the trailer as
    // the end of the file.
    ASSERT_EQ(SetArchiveFileLength(state.file, end, true), 0);
    ASSERT_EQ(CloseArchiveFile(state.file, true), 0);

    // Each block now lies in its record of the trailer.
    const Bytes bytes = extract_test::ReadAll(path);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Bytes& extra = entries[i].extra;
        if (extra.empty()) continue;
        // An offset still pointing at the temporary copy lies past the cut and fails here, before
        // the iterators below could run beyond the buffer.
        ASSERT_LE(records[i].extraOffset + extra.size(), bytes.size());
        EXPECT_EQ(Bytes(bytes.begin() + records[i].extraOffset,
                        bytes.begin() + records[i].extraOffset + extra.size()),
                  extra);
    }
}

struct Listed {
    uint32_t size = 0;
    std::string when;
};

// "Name  Length  Date" lines between the two rules of `arc l`.
std::map<std::string, Listed> ArcListing(const std::string& output) {
    std::map<std::string, Listed> listed;
    std::istringstream lines(output);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        // Only a line that begins with the rule opens the list. This test must come before the
        // next one, which would otherwise take the opening rule for the closing one.
        if (line.rfind("====", 0) == 0) {
            inside = true;
            continue;
        }
        // The closing rule has "====" further along the line; stopping here keeps the totals below
        // it from being read as an entry.
        if (line.find("====") != std::string::npos) break;
        if (!inside) continue;
        std::istringstream fields(line);
        std::string name, day, month, year;
        Listed item;
        fields >> name >> item.size >> day >> month >> year;
        item.when = day + " " + month + " " + year;
        // Keyed by name, so two entries shown under one name would collapse and the caller's count
        // check would fail.
        listed[name] = item;
    }
    return listed;
}

// "name<TAB>method<TAB>original packed date time crc" lines of `nomarch -lv`.
struct Verbose {
    std::string method;
    uint32_t original = 0;
    uint32_t packed = 0;
    std::string when;
    std::string crc;
};

std::map<std::string, Verbose> NomarchListing(const std::string& output) {
    std::map<std::string, Verbose> listed;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        // Without a first tab the search is skipped and second becomes npos too, so one test drops
        // every line with fewer than two tabs.
        const size_t second = tab == std::string::npos ? tab : line.find('\t', tab + 1);
        if (second == std::string::npos) continue;
        std::string name = line.substr(0, tab);
        // Strips the padding after the name. For an all-blank name find_last_not_of gives npos,
        // npos + 1 wraps to 0, and the whole string is erased.
        name.erase(name.find_last_not_of(' ') + 1);
        Verbose item;
        // Cut out by the tabs and not read with >>, because the method text holds a space, as in
        // "2 (Stored)".
        item.method = line.substr(tab + 1, second - tab - 1);
        std::istringstream fields(line.substr(second + 1));
        std::string date, time;
        fields >> item.original >> item.packed >> date >> time >> item.crc;
        item.when = date + " " + time;
        listed[name] = item;
    }
    return listed;
}

// Pads to four upper-case digits to match nomarch's column: 0x1F gives "001F".
std::string Hex4(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

// The parameter is the format row itself, so one test body serves both archive types.
class ArcRecordsInterop : public ::testing::TestWithParam<const ArchiveFormat*> {};

TEST_P(ArcRecordsInterop, PeersTestListAndExtractTheArchive) {
    ASSERT_TRUE(PeersInstalled({"arc", "nomarch"}));
    const ArchiveFormat& row = *GetParam();
    const std::vector<Entry> entries = Entries();
    TempDir work;
    const fs::path archive = work / (row.archiveType == kTypePak ? "records.pak" : "records.arc");
    WriteArchive(row, archive, entries);
    // An ASSERT inside WriteArchive only leaves that function, so the test has to stop itself
    // before the peers are given a half-written archive.
    if (HasFatalFailure()) return;

    const ShellRun tested = Shell("arc t " + Quote(archive));
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;
    for (const Entry& e : entries) {
        EXPECT_NE(tested.output.find("Testing file: " + e.shortName), std::string::npos)
            << tested.output;
    }

    const ShellRun listing = Shell("arc l " + Quote(archive));
    EXPECT_EQ(listing.status, 0) << listing.output;
    const std::map<std::string, Listed> arcListed = ArcListing(listing.output);
    // Together with the lookup of each short name below, the equal count shows that arc lists no
    // entry beyond the expected ones.
    EXPECT_EQ(arcListed.size(), entries.size()) << listing.output;
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.shortName);
        const auto found = arcListed.find(e.shortName);
        ASSERT_NE(found, arcListed.end()) << listing.output;
        EXPECT_EQ(found->second.size, e.data.size());
        EXPECT_EQ(found->second.when, "17 May 24");
    }

    const ShellRun verbose = Shell("nomarch -lv " + Quote(archive));
    EXPECT_EQ(verbose.status, 0) << verbose.output;
    const std::map<std::string, Verbose> nomarchListed = NomarchListing(verbose.output);
    EXPECT_EQ(nomarchListed.size(), entries.size()) << verbose.output;
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.shortName);
        // nomarch shows names in lower case.
        const auto found = nomarchListed.find(Lower(e.shortName));
        ASSERT_NE(found, nomarchListed.end()) << verbose.output;
        EXPECT_EQ(found->second.method, "2 (Stored)");
        EXPECT_EQ(found->second.original, e.data.size());
        EXPECT_EQ(found->second.packed, e.data.size());
        EXPECT_EQ(found->second.when, "2024-05-17 10:20");
        // The peer's CRC is compared with one computed from the source bytes, not with the value
        // stored in the record.
        EXPECT_EQ(found->second.crc, Hex4(extract_test::Crc16(e.data)));
    }
    const ShellRun nomarchTested = Shell("nomarch -t " + Quote(archive));
    EXPECT_EQ(nomarchTested.status, 0) << nomarchTested.output;

    const fs::path out = work / "out";
    fs::create_directories(out);
    // arc extracts into the current folder, hence the cd into an empty one.
    const ShellRun extracted = Shell("cd " + Quote(out) + " && arc x " + Quote(archive));
    EXPECT_EQ(extracted.status, 0) << extracted.output;
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.shortName);
        // Matters most for EMPTY.DAT, which has no bytes whose comparison could show that the file
        // was created.
        EXPECT_TRUE(fs::exists(out / e.shortName));
        EXPECT_EQ(extract_test::ReadAll(out / e.shortName), e.data);
    }
}

// The generator names the two runs Pak and Arc, so a failure tells the type; googletest needs
// these names to be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Types, ArcRecordsInterop, ::testing::Values(&kArcFormat, &kPakFormat),
                         [](const ::testing::TestParamInfo<const ArchiveFormat*>& info) {
                             return info.param->archiveType == kTypePak ? std::string("Pak")
                                                                        : std::string("Arc");
                         });

}  // namespace
}  // namespace arclha
