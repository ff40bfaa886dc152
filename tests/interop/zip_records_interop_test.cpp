// ZIP archives made record by record with the library's ZIP writers, the way the add path
// makes them (first header, extra data, provisional encryption header, data, final header,
// enciphering in place, then the central directory): unzip, zipinfo, 7-Zip and Python's
// zipfile read them clean, with and without a password, and give every entry back intact.
//
// The writers are internal routines: this program is linked to the static library, with
// src/ on its include path; without them it does not build.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "arclha.h"
#include "codec/zip_cipher.h"
#include "core/archive_state.h"
#include "core/entry_record.h"
#include "formats/zip.h"
#include "interop/shell_support.h"
#include "io/archive_file.h"

namespace arclha {
namespace {

using interop::PeersInstalled;
using interop::Quote;
using interop::Shell;
using interop::ShellRun;

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Builds whole ZIP archives from a list of Entry values and checks what the peers report against
// that same list. BuildArchive sets up the library's state and handle by hand and lets WriteEntry
// write each entry and fill its EntryRecord; WriteZipDirectory then takes those records, so it has
// to come after the last entry. The expected checksums and listing are worked out here from the
// entries and not taken from the library. Entries and records must stay in place until the
// directory is written, since the records are given pointers into the entries' strings.
constexpr const char* kPassword = "PASSWORD";
// 24 years after 1980, month 7, day 15: 0x30EF.
constexpr uint16_t kDosDate = ((2004 - 1980) << 9) | (7 << 5) | 15;
// 13:45:30 as 0x6DAF. DOS time counts seconds in twos, so the even 30 comes back unchanged in
// Python's listing.
constexpr uint16_t kDosTime = (13 << 11) | (45 << 5) | (30 / 2);

// The CRC-32 that ZIP uses, one bit at a time from the low end. The register starts with all bits
// set and is inverted at the end, so empty data gives 0.
uint32_t Crc32(const Bytes& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

Bytes Pattern(size_t size, uint32_t seed) {
    // The standard fixes the sequence of mt19937 for a given seed, so each run gets the same
    // bytes.
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = uint8_t(random());
    return bytes;
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// One entry as the test gives it: the directory with backslashes, as the library holds it.
struct Entry {
    std::string directory;
    std::string name;
    Bytes data;
    bool encrypted = false;
    uint16_t attributes = 0x20;
    std::string comment;
    Bytes extra;

    // The name a reader sees.
    std::string Stored() const {
        // ZIP names use forward slashes: the directory "dir\" with an empty name reads as "dir/".
        std::string s = directory + name;
        for (char& c : s) {
            if (c == '\\') c = '/';
        }
        return s;
    }
};

// An extra field of one well-formed block (ID 0xCAFE).
Bytes ExtraField() {
    // The ID and the length, each low byte first, then the data. The 6 has to match the length of
    // "arclha"; the whole field is 10 bytes.
    Bytes b = {0xFE, 0xCA, 6, 0};
    const Bytes data = Text("arclha");
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::vector<Entry> PlainEntries() {
    std::vector<Entry> entries(6);
    entries[0].name = "readme.txt";
    entries[0].data = Text("A stored entry, read back by every peer.\r\n");
    entries[1].directory = "dir\\";
    // An empty name makes this a directory entry; the extraction check tells directories from
    // files by it.
    entries[1].attributes = 0x10;
    entries[2].directory = "dir\\sub\\";
    entries[2].name = "data.bin";
    // More than 16 bits can hold, and more than one piece of WriteBytes.
    entries[2].data = Pattern(70000, 1);
    // No data at all: WriteBytes writes nothing and the CRC is 0.
    entries[3].name = "empty.txt";
    entries[4].name = "noted.txt";
    entries[4].data = Text("with an extra field and a comment");
    entries[4].comment = "the entry's comment";
    entries[4].extra = ExtraField();
    entries[5].directory = "dir\\";
    entries[5].name = "last.txt";
    entries[5].data = Text("last");
    entries[5].attributes = 0x21;
    return entries;
}

std::vector<Entry> EncryptedEntries() {
    std::vector<Entry> entries = PlainEntries();
    Entry secret;
    secret.name = "secret.txt";
    secret.data = Text("hello");
    secret.encrypted = true;
    // Placed second, so plain entries follow it: if its stored size were wrong, a reader going
    // from header to header would miss them.
    entries.insert(entries.begin() + 1, secret);
    Entry big;
    big.directory = "dir\\";
    big.name = "big-secret.bin";
    big.data = Pattern(100000, 2);
    big.encrypted = true;
    // An extra field on an encrypted entry puts it between the name and the encryption header.
    big.extra = ExtraField();
    entries.push_back(big);
    return entries;
}

// A directory for one test, removed with the object. Suite, test name and process ID in its name
// keep tests and parallel runs apart.
class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() / ("arclha_zipi_" + std::string(info->test_suite_name()) +
                                             "_" + info->name() + "_" + std::to_string(getpid()));
        // Clears what an earlier run with the same process ID may have left behind.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        // With an error code remove_all reports a failed removal instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would remove the directory while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Writes `bytes` at the position of the file, in pieces the file's writes take.
void WriteBytes(ArchiveFile* file, const Bytes& bytes) {
    // The piece length must fit in uint16_t. 70000 bytes go out as 32768, 32768 and 4464.
    for (size_t at = 0; at < bytes.size(); at += 32768) {
        const size_t piece = std::min<size_t>(32768, bytes.size() - at);
        ASSERT_EQ(WriteArchiveExact(file, bytes.data() + at, uint16_t(piece)), 0);
    }
}

// Writes one entry as the add path does.
void WriteEntry(ArchiveHandle* handle, const Entry& e, EntryRecord* r) {
    // Leaves the file position at the end of the entry, where the next one or the directory
    // begins, and leaves in r what the directory needs.
    ArchiveState* state = handle->state;
    InitEntryRecord(r, 1, 1, e.name.c_str(), 0);
    r->directory = e.directory.empty() ? kSharedEmpty : e.directory.c_str();
    r->comment = e.comment.empty() ? kSharedEmpty : e.comment.c_str();
    // Method 0 is stored: the data goes in as it is, so the packed size follows from the data
    // size.
    r->method = 0;
    r->attributes = e.attributes;
    r->dosDate = kDosDate;
    r->dosTime = kDosTime;
    r->encrypted = e.encrypted ? 1 : 0;
    r->originalSize = uint32_t(e.data.size());

    // First header: sizes and CRC not known yet.
    ASSERT_EQ(WriteZipLocalHeader(handle, &state->file, r, 0), 0);
    if (!e.extra.empty()) {
        // The extra field sits directly behind the header and name, so its offset is the position
        // before it is written. Its length is set after the first header, and the second header is
        // the one to state it.
        r->extraOffset = uint32_t(ArchiveFilePosition(state->file));
        r->extraLength = uint32_t(e.extra.size());
        WriteBytes(state->file, e.extra);
    }
    // Taken before the encryption header is written, so for an encrypted entry it points at that
    // header.
    r->dataOffset = uint32_t(ArchiveFilePosition(state->file));
    uint32_t keys[3];
    if (e.encrypted) {
        // Written now so that the data lands behind it and keeps its place when it is enciphered
        // later.
        ASSERT_EQ(WriteCipherHeader(handle, &state->file, keys, kPassword, 0), 0);
    }
    WriteBytes(state->file, e.data);
    // Remembered because the steps below move the position back into the entry.
    const int32_t end = ArchiveFilePosition(state->file);

    // Final header over the first, then the data enciphered in place.
    r->crc = Crc32(e.data);
    // The encryption header counts as packed data: with the 12 bytes of traditional ZIP
    // encryption, the 5 bytes of "hello" make 17.
    r->packedSize = uint32_t(e.data.size()) + (e.encrypted ? kCipherHeaderSize : 0);
    r->headerPending = 1;
    // The second header must be as long as the first, or it would run into the extra field or data
    // behind it. Name and directory therefore stay the same between the two calls.
    ASSERT_EQ(SeekArchiveTo(state->file, int32_t(r->headerOffset)), 0);
    ASSERT_EQ(WriteZipLocalHeader(handle, &state->file, r, 0), 0);
    if (e.encrypted) {
        ASSERT_EQ(EncipherEntryData(handle, &state->file, r, kPassword, 0), 0);
    }
    // Without this the next entry would be written over this one.
    ASSERT_EQ(SeekArchiveTo(state->file, end), 0);
}

void BuildArchive(const fs::path& path, const std::vector<Entry>& entries,
                  const std::string& comment) {
    // State and handle are value-initialised, so the fields not set here are zero.
    ArchiveState state{};
    state.archiveType = kTypeZip;
    state.archiveComment = comment.c_str();
    ArchiveHandle handle{};
    handle.state = &state;
    ASSERT_EQ(CreateArchiveFile(path.string().c_str(), 0, 32768, &state.file), 0);
    // Sized once before the loop: list keeps pointers to the elements, which a growing vector
    // would leave dangling.
    std::vector<EntryRecord> records(entries.size());
    std::vector<EntryRecord*> list;
    for (size_t i = 0; i < entries.size(); ++i) {
        WriteEntry(&handle, entries[i], &records[i]);
        list.push_back(&records[i]);
    }
    state.entryCount = uint16_t(entries.size());
    const int32_t written = WriteZipDirectory(&handle, &state.file, list.data());
    // The file is closed before the directory's result is checked, so a failed write does not
    // leave it open.
    EXPECT_EQ(CloseArchiveFile(state.file, true), 0);
    ASSERT_EQ(written, 0);
}

// Python's zipfile: testzip, then one line per entry with what a reader sees.
std::string PythonListing(const fs::path& archive, const char* password) {
    // The script stands in double quotes on the shell's command line, so it may hold single quotes
    // but no double quotes, dollar signs or backquotes. testzip returns None when every entry's
    // CRC is right, else the name of the first bad one.
    const std::string script =
        "import sys, zipfile, zlib\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "if len(sys.argv) > 2: z.setpassword(sys.argv[2].encode())\n"
        "print('testzip', z.testzip())\n"
        "print('comment', z.comment.decode())\n"
        "for i in z.infolist():\n"
        "    d = z.read(i)\n"
        "    print(i.filename, len(d), '%08x' % zlib.crc32(d), i.flag_bits & 1,\n"
        "          '%d-%d-%d %d:%d:%d' % i.date_time, i.external_attr, i.extra.hex(),\n"
        "          i.comment.decode(), sep='|')\n";
    std::string command = "python3 -c \"" + script + "\" " + Quote(archive);
    // As a second argument it makes len(sys.argv) 3, which turns on setpassword in the script.
    if (password != nullptr) command += std::string(" '") + password + "'";
    const ShellRun run = Shell(command);
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
}

// Follows the fields and separators of the script's print exactly; change the two together. The
// entry with the data "last" gives "dir/last.txt|4|", its CRC, then "|0|2004-7-15 13:45:30|33||"
// with the extra field and comment empty.
std::string ExpectedPythonListing(const std::vector<Entry>& entries, const std::string& comment) {
    std::ostringstream out;
    out << "testzip None\ncomment " << comment << "\n";
    for (const Entry& e : entries) {
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", Crc32(e.data));
        std::string extra;
        for (uint8_t b : e.extra) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", b);
            extra += hex;
        }
        out << e.Stored() << "|" << e.data.size() << "|" << crc << "|" << (e.encrypted ? 1 : 0)
            << "|2004-7-15 13:45:30|" << e.attributes << "|" << extra << "|" << e.comment << "\n";
    }
    return out.str();
}

// zipinfo lists every entry once; the fifth field of its line is "t" or "b" (capitalised
// for an encrypted entry) and "x" or "-" for an extra field or none.
void ExpectZipinfoMarks(const fs::path& archive, const std::vector<Entry>& entries) {
    const ShellRun run = Shell("zipinfo " + Quote(archive));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(std::to_string(entries.size()) + " files"), std::string::npos)
        << run.output;
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.Stored());
        std::istringstream lines(run.output);
        std::string line;
        std::string mark;
        while (std::getline(lines, line)) {
            // The leading space keeps "last.txt" from matching the line of "dir/last.txt".
            const std::string tail = " " + e.Stored();
            if (line.size() < tail.size() ||
                line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
                continue;
            std::istringstream fields(line);
            // Each read replaces the one before, so mark ends up as the fifth field.
            for (int i = 0; i < 5; ++i) fields >> mark;
        }
        // With no matching line mark is still empty; this stops before its characters are read.
        ASSERT_EQ(mark.size(), 2u) << run.output;
        EXPECT_EQ(mark[0] == 'T' || mark[0] == 'B', e.encrypted) << mark;
        EXPECT_EQ(mark[1], e.extra.empty() ? '-' : 'x') << mark;
    }
}

class ZipRecordsInterop : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a missing peer is reported
    // once by name.
    void SetUp() override { ASSERT_TRUE(PeersInstalled({"unzip", "zipinfo", "7zz", "python3"})); }
    TempDir dir_;
};

TEST_F(ZipRecordsInterop, PlainArchiveIsReadByEveryPeer) {
    const fs::path archive = dir_ / "plain.zip";
    const std::vector<Entry> entries = PlainEntries();
    const std::string comment = "made record by record";
    BuildArchive(archive, entries, comment);

    ShellRun run = Shell("unzip -t " + Quote(archive));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("No errors detected"), std::string::npos) << run.output;

    run = Shell("7zz t " + Quote(archive));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Everything is Ok"), std::string::npos) << run.output;

    ExpectZipinfoMarks(archive, entries);
    // One exact comparison covers order, names, sizes, CRCs, encryption flags, times, attributes,
    // extra fields and comments.
    EXPECT_EQ(PythonListing(archive, nullptr), ExpectedPythonListing(entries, comment));

    // unzip gives the data back byte for byte.
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    run = Shell("cd " + Quote(out) + " && unzip -q " + Quote(archive));
    ASSERT_EQ(run.status, 0) << run.output;
    for (const Entry& e : entries) {
        // For a directory entry it is enough that unzip made the directory.
        if (e.name.empty()) {
            EXPECT_TRUE(fs::is_directory(out / e.Stored())) << e.Stored();
            continue;
        }
        std::ifstream in(out / e.Stored(), std::ios::binary);
        // The extra parentheses keep the line from being parsed as a function declaration.
        const Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(got == e.data) << e.Stored();
    }
}

TEST_F(ZipRecordsInterop, EncryptedEntriesOpenWithThePasswordOnly) {
    const fs::path archive = dir_ / "encrypted.zip";
    const std::vector<Entry> entries = EncryptedEntries();
    BuildArchive(archive, entries, "");

    // The password goes into the command unquoted, so kPassword must not hold spaces or characters
    // special to the shell.
    ShellRun run = Shell("unzip -t -P " + std::string(kPassword) + " " + Quote(archive));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("No errors detected"), std::string::npos) << run.output;
    run = Shell("unzip -t -P wrong " + Quote(archive));
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("incorrect password"), std::string::npos) << run.output;

    run = Shell("7zz t -p" + std::string(kPassword) + " " + Quote(archive));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Everything is Ok"), std::string::npos) << run.output;
    run = Shell("7zz t -pwrong " + Quote(archive));
    EXPECT_NE(run.status, 0) << run.output;

    // zipinfo reads the directory and no data, so it needs no password.
    ExpectZipinfoMarks(archive, entries);
    EXPECT_EQ(PythonListing(archive, kPassword), ExpectedPythonListing(entries, ""));
    // With the wrong password read raises an exception and Python exits with a nonzero status. The
    // name has to match the entry in EncryptedEntries, or the command would fail for another
    // reason.
    run = Shell(
        "python3 -c \"import sys, zipfile; zipfile.ZipFile(sys.argv[1]).read("
        "'secret.txt', pwd=b'wrong')\" " +
        Quote(archive));
    EXPECT_NE(run.status, 0) << run.output;
}

}  // namespace
}  // namespace arclha
