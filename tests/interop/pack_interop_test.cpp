// Round trips on archives of other programs: archives from the corpus and archives that jlha
// writes at header levels 0, 1 and 2 are changed (entries deleted, renamed, moved to another
// directory, given another time and attributes) and packed through the library. Reopened,
// they list exactly the change and every entry extracts byte-identical; lhasa and 7-Zip
// test them clean and lhasa lists the same paths. Entries with Unix permissions and owners,
// OS-9, Human68K and OS/2 headers show the same to lhasa after a delete or a rename and a
// pack as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "api/extract_test_support.h"
#include "api/stored_header_support.h"
#include "arclha.h"
#include "interop/shell_support.h"

namespace {

using interop::HaveProgram;
using interop::PeersInstalled;
using interop::Quote;
using interop::Shell;
using interop::ShellRun;

using namespace extract_test;

// Each test takes a snapshot of an archive as a vector of Item, makes one change both through an
// open handle and in a copy of that vector, packs, closes, then reads the file again and compares.
// ReadArchive builds the snapshots through the library, while PeerPaths and PeerVerbose parse what
// lhasa prints, so a result is checked from two sides. Items stay in archive order because their
// position serves as the entry index in the calls that change an archive. The fixture gathers the
// source archives once for the suite, and the changes go to copies in work_.
struct Item {
    std::string directory;
    std::string name;
    uint32_t originalSize = 0;
    uint32_t packedSize = 0;
    uint32_t crc = 0;
    uint32_t methodDigit = 0;
    uint16_t dosDate = 0;
    uint16_t dosTime = 0;
    uint16_t attributes = 0;
    Bytes data;  // files only
    // The directory part carries its own trailing separator, as in "moved\here\", so nothing is
    // put between the two.
    std::string Path() const { return directory + name; }
    // Either mark is enough, and the attribute is tested as a bit: 0x30 counts as a directory,
    // 0x21 does not.
    bool IsDirectory() const { return methodDigit == 52 || (attributes & 0x10) != 0; }
};

// The entries of the archive at path, with their data, by stored path.
bool ReadArchive(const fs::path& path, const TempDir& out, std::vector<Item>* items,
                 int32_t* code) {
    ARCLHA_HANDLE handle = nullptr;
    *code = ZipOpen(LibraryPath(path).c_str(), &handle, 0, nullptr);
    // On this path items is left untouched and *code keeps the library's result for the caller to
    // report.
    if (*code != 0) return false;
    // The count comes back as two bytes, low byte first: {0x05, 0x01} is 261 entries.
    uint8_t count[2] = {};
    ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr);
    // 0xFFFF is the largest length the uint16_t size argument can pass. The one buffer is reused
    // for every entry.
    std::vector<uint8_t> r(0xFFFF);
    const std::string folder = LibraryPath(out.path());
    for (uint16_t i = 0; i < GetLe(count, 2); ++i) {
        EXPECT_EQ(ZipGetFileInfo(handle, nullptr, nullptr, i, ARCLHA_FILE_RECORD, r.data(),
                                 uint16_t(r.size()), nullptr),
                  0);
        Item item;
        // Name and directory are read as zero-terminated text, the numbers below as little-endian
        // fields of 2 or 4 bytes.
        item.name = reinterpret_cast<const char*>(r.data() + ARCLHA_INFO_NAME);
        item.directory = reinterpret_cast<const char*>(r.data() + ARCLHA_INFO_DIRECTORY);
        item.originalSize = GetLe(r.data() + ARCLHA_INFO_ORIGINAL_SIZE, 4);
        item.packedSize = GetLe(r.data() + ARCLHA_INFO_PACKED_SIZE, 4);
        item.crc = GetLe(r.data() + ARCLHA_INFO_CRC, 4);
        item.methodDigit = GetLe(r.data() + ARCLHA_INFO_METHOD_DIGIT, 4);
        item.dosDate = uint16_t(GetLe(r.data() + ARCLHA_INFO_DOS_DATE, 2));
        item.dosTime = uint16_t(GetLe(r.data() + ARCLHA_INFO_DOS_TIME, 2));
        item.attributes = uint16_t(GetLe(r.data() + ARCLHA_INFO_ATTRIBUTES, 2));
        // Directories have nothing to extract; their data stays empty and so compares equal on
        // both sides.
        if (!item.IsDirectory()) {
            // Each file is extracted under the same fixed name, so the entry's own name and
            // directory do not decide where the data lands, and entries that share a name can
            // still be read one by one.
            EXPECT_EQ(ZipExtractFile(handle, nullptr, i, folder.c_str(), "x.bin", 0, nullptr), 0)
                << item.Path();
            item.data = ReadAll(out / "x.bin");
            std::error_code ignored;
            // An entry with a read-only attribute may leave a read-only file. Write permission is
            // added and the file removed so that the next entry can use the name again. The
            // error_code forms keep a file that is missing after a failed extraction from
            // throwing.
            fs::permissions(out / "x.bin", fs::perms::owner_write, fs::perm_options::add, ignored);
            fs::remove(out / "x.bin", ignored);
        }
        // Pushed in index order, so items[i] is the library's entry i. The scenarios rely on that
        // when they pass a vector position as an entry index.
        items->push_back(item);
    }
    EXPECT_EQ(ZipClose(handle), 0);
    return true;
}

// Matches entries by path and ignores their order. Of several actual entries with one path the map
// keeps the last, so a caller with repeated paths has to pass the entries in pairs, one at a time.
// The map points into actual, which outlives it.
void ExpectSameItems(const std::vector<Item>& actual, const std::vector<Item>& expected) {
    std::map<std::string, const Item*> byPath;
    for (const Item& item : actual) byPath[item.Path()] = &item;
    ASSERT_EQ(actual.size(), expected.size());
    for (const Item& e : expected) {
        SCOPED_TRACE(e.Path());
        auto it = byPath.find(e.Path());
        ASSERT_NE(it, byPath.end());
        const Item& a = *it->second;
        EXPECT_EQ(a.originalSize, e.originalSize);
        // A pack that compressed the data anew could give another size although the extracted
        // bytes agree.
        EXPECT_EQ(a.packedSize, e.packedSize);
        EXPECT_EQ(a.crc, e.crc);
        EXPECT_EQ(a.methodDigit, e.methodDigit);
        EXPECT_EQ(a.dosDate, e.dosDate);
        EXPECT_EQ(a.dosTime, e.dosTime);
        EXPECT_EQ(a.attributes, e.attributes);
        EXPECT_EQ(a.data, e.data);
    }
}

// lhasa shows the upper-case names of MS-DOS archives in lower case.
std::string Lower(std::string s) {
    // Both PeerPaths and ExpectedPeerPaths go through here, so their comparison ignores ASCII
    // case; bytes outside A to Z stay as they are.
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
}

// The paths lhasa lists, as "dir/name" (directory entries end in "/"), in lower case.
std::vector<std::string> PeerPaths(const fs::path& path) {
    const ShellRun run = Shell("lhasa l " + Quote(path));
    std::vector<std::string> paths;
    // Counts the dashed lines: 0 is the heading, 1 the entries, 2 the totals. Lines are kept while
    // it is 1.
    int rules = 0;
    size_t start = 0;
    while (start < run.output.size()) {
        size_t end = run.output.find('\n', start);
        // A last line without a newline runs to the end of the output; start then passes the size
        // and the loop ends.
        if (end == std::string::npos) end = run.output.size();
        const std::string line = run.output.substr(start, end - start);
        start = end + 1;
        if (line.rfind("----------", 0) == 0) {
            ++rules;
            continue;
        }
        if (rules != 1) continue;
        // The path is what follows the last space, which holds for paths that contain none
        // themselves. On a line without a space npos + 1 wraps to 0 and the whole line is taken.
        const size_t space = line.rfind(' ');
        paths.push_back(Lower(line.substr(space + 1)));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Brings the items into the form PeerPaths returns: "moved\here\Top.bin" becomes
// "moved/here/top.bin", and the list is sorted so that archive order plays no part.
std::vector<std::string> ExpectedPeerPaths(const std::vector<Item>& items) {
    std::vector<std::string> paths;
    for (const Item& item : items) {
        std::string p = item.Path();
        for (char& c : p) {
            if (c == '\\') c = '/';
        }
        // Goes by the method digit, not IsDirectory: an entry that has just the attribute bit gets
        // no slash added. The empty() test comes first because back() needs at least one
        // character.
        if (item.methodDigit == 52 && (p.empty() || p.back() != '/')) p += '/';
        paths.push_back(Lower(p));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// One change to an archive: applied through the handle, and to the expected items.
struct Scenario {
    std::string name;
    // Changes the open archive and the items in step, leaving pack and close to the caller. The
    // items must be in archive order and the handle open for writing.
    std::function<void(ARCLHA_HANDLE, std::vector<Item>&)> apply;
};

// Returns -1 when the archive holds no file, which the scenarios turn into a test failure before
// using it as an index.
int FirstFile(const std::vector<Item>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].IsDirectory()) return int(i);
    }
    return -1;
}

int LastFile(const std::vector<Item>& items) {
    // The test comes before the decrement takes effect in the body, so the unsigned index never
    // wraps there: size 3 visits 2, 1, 0 and size 0 visits nothing.
    for (size_t i = items.size(); i-- > 0;) {
        if (!items[i].IsDirectory()) return int(i);
    }
    return -1;
}

// The expected name changes only after the library has accepted the new one. A fatal check in here
// ends this function, not the scenario or test that called it.
void Rename(ARCLHA_HANDLE handle, std::vector<Item>& items, int index, const std::string& name) {
    ASSERT_GE(index, 0);
    // The length counts the terminating zero: "r" is passed as 2 bytes.
    ASSERT_EQ(ZipSetFileInfo(handle, nullptr, nullptr, uint16_t(index), ARCLHA_FILE_NAME,
                             name.c_str(), uint32_t(name.size() + 1)),
              0);
    items[size_t(index)].name = name;
}

// Needs a count of at least 1, because count - 1 is unsigned and would wrap at 0.
std::vector<Scenario> Scenarios(size_t count) {
    std::vector<Scenario> scenarios;
    // First, middle and last entry. The three values never decrease, so unique needs no sort
    // before it: count 5 gives 0, 2, 4; count 2 gives 0, 1, 1 and leaves 0, 1; count 1 leaves just
    // 0.
    std::vector<size_t> victims = {0, count / 2, count - 1};
    victims.erase(std::unique(victims.begin(), victims.end()), victims.end());
    for (size_t victim : victims) {
        // The lambda runs long after this loop has moved on, so it captures the index by value.
        scenarios.push_back({"delete entry " + std::to_string(victim),
                             [victim](ARCLHA_HANDLE h, std::vector<Item>& items) {
                                 ASSERT_EQ(ZipDeleteFile(h, nullptr, uint16_t(victim)), 0);
                                 items.erase(items.begin() + long(victim));
                             }});
    }
    scenarios.push_back({"rename shorter", [](ARCLHA_HANDLE h, std::vector<Item>& items) {
                             const int i = FirstFile(items);
                             ASSERT_GE(i, 0);
                             const std::string& old = items[size_t(i)].name;
                             // A name of one character cannot lose any and becomes "s". The
                             // reference to the old name stays usable because the new name is a
                             // separate string before Rename assigns it.
                             Rename(h, items, i, old.size() > 1 ? old.substr(1) : "s");
                         }});
    scenarios.push_back({"rename equal", [](ARCLHA_HANDLE h, std::vector<Item>& items) {
                             const int i = FirstFile(items);
                             ASSERT_GE(i, 0);
                             std::string name = items[size_t(i)].name;
                             // The second letter makes sure the name really changes when it
                             // already starts with Q. "quick" becomes "Quick", which
                             // ExpectSameItems tells apart although PeerPaths does not.
                             name[0] = name[0] == 'Q' ? 'R' : 'Q';
                             Rename(h, items, i, name);
                         }});
    scenarios.push_back({"rename longer", [](ARCLHA_HANDLE h, std::vector<Item>& items) {
                             const int i = FirstFile(items);
                             ASSERT_GE(i, 0);
                             // The prefix adds 15 characters, so the entry needs more room for its
                             // name than it had.
                             Rename(h, items, i, "renamed-longer-" + items[size_t(i)].name);
                         }});
    // Three changes go into one pack: directory on the first file, time on entry 0, attributes on
    // the last file. With a single entry all three meet in the same one, and the expected items
    // add up the same way.
    scenarios.push_back(
        {"directory, time and attributes", [](ARCLHA_HANDLE h, std::vector<Item>& items) {
             const int first = FirstFile(items);
             const int last = LastFile(items);
             // Checking one of the two is enough: when a first file exists, a last one does too.
             ASSERT_GE(first, 0);
             const char directory[] = "moved\\here\\";
             // sizeof includes the terminating zero, as the name length in Rename does.
             ASSERT_EQ(ZipSetFileInfo(h, nullptr, nullptr, uint16_t(first), ARCLHA_FILE_DIRECTORY,
                                      directory, sizeof directory),
                       0);
             items[size_t(first)].directory = directory;
             // Time first, then date, each low byte first: 0x6B2A is 13:25:20 and 0x5A41 is
             // 2025-02-01 in DOS form.
             const uint8_t timeDate[4] = {0x2A, 0x6B, 0x41, 0x5A};
             // Entry 0 may be a directory, so this also covers a time change on one.
             ASSERT_EQ(ZipSetFileInfo(h, nullptr, nullptr, 0, ARCLHA_FILE_TIME_DATE, timeDate, 4),
                       0);
             items[0].dosTime = 0x6B2A;
             items[0].dosDate = 0x5A41;
             // Read-only and archive in DOS terms. Bit 0x10 stays clear, so the entry still counts
             // as a file and ReadArchive extracts it.
             const uint8_t attributes[2] = {0x21, 0x00};
             ASSERT_EQ(ZipSetFileInfo(h, nullptr, nullptr, uint16_t(last), ARCLHA_FILE_ATTRIBUTES,
                                      attributes, 2),
                       0);
             items[size_t(last)].attributes = 0x21;
         }});
    return scenarios;
}

// The static members are filled once and serve every test of the suite; work_ and out_ belong to
// one test, since GoogleTest makes a new fixture object for each.
class PackInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sources_ = new std::vector<std::pair<std::string, fs::path>>();
        jlhaFolder_ = new TempDir();
        const fs::path corpus = fs::path(ARCLHA_CORPUS_DIR) / "lha";
        for (const char* file :
             {"lh2_222/easubdir.lzh", "lh2_222/eas.lzh", "lha_x68k_213/h1_subdir.lzh",
              "lha_x68k_213/h2_subdir.lzh", "lha_amiga_212/level0.lzh", "lha_amiga_212/level2.lzh",
              "lha213/lh5_long.lzh", "lha_osk_201/h1_lh5.lzh"}) {
            // A missing corpus file is noted here and not failed at once, so that just the test
            // that walks sources_ fails on it.
            if (fs::exists(corpus / file))
                sources_->push_back({file, corpus / file});
            else
                missing_ += " " + (corpus / file).string();
        }
        // The suite goes on without these archives; the test that needs jlha fails on its own
        // check of the installed peers.
        if (!HaveProgram("jlha")) return;
        const fs::path tree = jlhaFolder_->path() / "tree";
        fs::create_directories(tree / "sub" / "deeper");
        WriteAll(tree / "top.bin", Pattern(20000, 1));
        Bytes text;
        for (int i = 0; i < 5000; ++i) {
            const std::string line = "line " + std::to_string(i) + "\n";
            text.insert(text.end(), line.begin(), line.end());
        }
        WriteAll(tree / "sub" / "inner.txt", text);
        // 70000 is more than 16 bits can hold (65535), so a size cut to two bytes would show.
        WriteAll(tree / "sub" / "deeper" / "last.dat", Pattern(70000, 3));
        WriteAll(tree / "small.txt", Bytes{'h', 'i', '\n'});
        for (int level = 0; level <= 2; ++level) {
            const fs::path archive =
                jlhaFolder_->path() / ("jlha" + std::to_string(level) + ".lzh");
            // Run from inside the tree so that the stored paths are relative, as in
            // "sub/inner.txt". The level is part of the command word: a0q, a1q, a2q.
            const ShellRun run =
                Shell("cd " + Quote(tree) + " && jlha a" + std::to_string(level) + "q " +
                      Quote(archive) + " top.bin sub/inner.txt sub/deeper/last.dat small.txt");
            // An archive that jlha failed to write is left out here and noticed later by the count
            // of sources.
            if (run.status == 0)
                sources_->push_back({"jlha level " + std::to_string(level), archive});
        }
    }
    static void TearDownTestSuite() {
        delete sources_;
        delete jlhaFolder_;
    }

    // Pointers, because the objects are made in SetUpTestSuite and deleted in TearDownTestSuite
    // instead of living as long as the program.
    static std::vector<std::pair<std::string, fs::path>>* sources_;
    static TempDir* jlhaFolder_;
    static std::string missing_;  // the corpus files not found, each after a space
    // Holds the copy that is changed and packed; out_ receives the files ReadArchive extracts.
    TempDir work_;
    TempDir out_;
};

std::vector<std::pair<std::string, fs::path>>* PackInterop::sources_ = nullptr;
TempDir* PackInterop::jlhaFolder_ = nullptr;
std::string PackInterop::missing_;

TEST_F(PackInterop, RoundTripsAreReadByPeers) {
    ASSERT_TRUE(PeersInstalled({"jlha", "lhasa", "7zz"}));
    ASSERT_TRUE(missing_.empty()) << "corpus archives missing:" << missing_;
    // 8 corpus files and 3 jlha levels.
    ASSERT_EQ(sources_->size(), 11u) << "archives that jlha should have written are missing";
    std::vector<std::string> unreadable;
    for (const auto& [label, source] : *sources_) {
        SCOPED_TRACE(label);
        std::vector<Item> original;
        int32_t code = 0;
        // A corpus archive that does not open is skipped and printed at the end; for one whose
        // label starts with "jlha" the test fails as well. rfind with position 0 tests the prefix.
        if (!ReadArchive(source, out_, &original, &code)) {
            // Every level jlha writes must be readable, so that each is changed and packed.
            EXPECT_NE(label.rfind("jlha", 0), 0u) << "jlha archive not opened: " << code;
            unreadable.push_back(label + " (" + std::to_string(code) + ")");
            continue;
        }
        for (const Scenario& scenario : Scenarios(original.size())) {
            SCOPED_TRACE(scenario.name);
            const fs::path path = work_ / "a.lzh";
            // Every scenario starts from a fresh copy, so its changes do not pile up on those of
            // the one before.
            fs::copy_file(source, path, fs::copy_options::overwrite_existing);
            // copy_file takes the permissions along; a read-only source would give a copy that
            // cannot be opened for writing or overwritten by the next scenario.
            fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
            std::vector<Item> expected = original;
            ARCLHA_HANDLE handle = nullptr;
            ASSERT_EQ(ZipOpen(LibraryPath(path).c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr),
                      0);
            // A fatal check inside apply returns from the lambda alone. The pack and the
            // comparison still run, with the failure already recorded.
            scenario.apply(handle, expected);
            ASSERT_EQ(ZipPack(handle), 0);
            ASSERT_EQ(ZipClose(handle), 0);

            std::vector<Item> packed;
            ASSERT_TRUE(ReadArchive(path, out_, &packed, &code)) << code;
            ExpectSameItems(packed, expected);
            // Reached when the one entry of a single-entry archive is deleted.
            if (expected.empty()) {
                // The end mark alone; 7-Zip takes no archive without entries, lhasa does.
                EXPECT_EQ(ReadAll(path), Bytes{0});
                const ShellRun list = Shell("lhasa l " + Quote(path));
                EXPECT_EQ(list.status, 0) << list.output;
                EXPECT_NE(list.output.find("0 files"), std::string::npos) << list.output;
                continue;
            }
            const ShellRun lhasaTest = Shell("lhasa t " + Quote(path));
            EXPECT_EQ(lhasaTest.status, 0) << lhasaTest.output;
            // Matches both "Error" and "error", in case lhasa reports a problem and still exits
            // with 0.
            EXPECT_EQ(lhasaTest.output.find("rror"), std::string::npos) << lhasaTest.output;
            EXPECT_EQ(PeerPaths(path), ExpectedPeerPaths(expected));
            const ShellRun sevenZipTest = Shell("7zz t " + Quote(path));
            EXPECT_EQ(sevenZipTest.status, 0) << sevenZipTest.output;
            EXPECT_NE(sevenZipTest.output.find("Everything is Ok"), std::string::npos)
                << sevenZipTest.output;
        }
    }
    // Corpus files that the header reader refuses cannot be changed; name them.
    for (const std::string& label : unreadable) std::printf("[ not opened ] %s\n", label.c_str());
}

// ---- What lhasa shows of headers of other programs, before and after a pack ---------------

// One entry's line of `lhasa v`: what it shows of the entry (permissions and owners or the
// OS, sizes, method, CRC, time) and its path.
struct PeerLine {
    std::string shown;
    std::string path;
    // Lets EXPECT_EQ compare whole vectors of lines, order included.
    bool operator==(const PeerLine&) const = default;
};

// GoogleTest prints failures through this; the quotes make trailing spaces visible.
std::ostream& operator<<(std::ostream& out, const PeerLine& line) {
    return out << "'" << line.shown << "' '" << line.path << "'";
}

// The entries' lines in file order; the path starts where the rule of its column does.
std::vector<PeerLine> PeerVerbose(const fs::path& path) {
    const ShellRun run = Shell("lhasa v " + Quote(path));
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<PeerLine> lines;
    int rules = 0;
    size_t pathColumn = 0;
    size_t start = 0;
    while (start < run.output.size()) {
        size_t end = run.output.find('\n', start);
        if (end == std::string::npos) end = run.output.size();
        const std::string line = run.output.substr(start, end - start);
        start = end + 1;
        if (line.rfind("----------", 0) == 0) {
            // The last column of the rule starts after its last space: in "---------- ------" that
            // space is at 10, so paths start at 11. Unlike the search in PeerPaths, this keeps
            // paths with spaces whole.
            pathColumn = line.rfind(' ') + 1;
            ++rules;
            continue;
        }
        if (rules != 1) continue;
        // min turns a line shorter than the column into an empty path; substr would throw on a
        // start past the end.
        lines.push_back(
            {line.substr(0, pathColumn), line.substr(std::min(pathColumn, line.size()))});
    }
    return lines;
}

// The bytes of an archive's first entry, its header and its data.
Bytes FirstEntryBytes(const fs::path& archive) {
    // Returns no bytes when the archive does not open, the record cannot be read or the file ends
    // before the entry does.
    ARCLHA_HANDLE handle = nullptr;
    if (ZipOpen(LibraryPath(archive).c_str(), &handle, 0, nullptr) != 0) return {};
    std::vector<uint8_t> r(0xFFFF);
    const int32_t got = ZipGetFileInfo(handle, nullptr, nullptr, 0, ARCLHA_FILE_RECORD, r.data(),
                                       uint16_t(r.size()), nullptr);
    // Closed before the result is looked at, so the handle is released on both ways out.
    ZipClose(handle);
    if (got != 0) return {};
    // The data offset counts from the start of the file, so the sum is the entry's end: data at 40
    // with 100 packed bytes ends at 140.
    const uint32_t end =
        GetLe(r.data() + ARCLHA_INFO_DATA_OFFSET, 4) + GetLe(r.data() + ARCLHA_INFO_PACKED_SIZE, 4);
    Bytes bytes = ReadAll(archive);
    if (end > bytes.size()) return {};
    // Drops the later entries and the end mark, so that the results for several archives can be
    // joined into one.
    bytes.resize(end);
    return bytes;
}

// Archives whose headers carry what the library does not hold in its records: LHa for UNIX
// permissions, owners and times (levels 0 to 2), OS-9 and OS-9/68k headers, Human68K and an
// OS/2 level-3 header. Each entry in turn is deleted, or renamed, and the archive packed:
// lhasa shows every other entry exactly as before, the renamed one too but for its name,
// and a fresh open lists and extracts them.
TEST_F(PackInterop, PeersSeeEveryOtherEntryAsBeforeAfterAPack) {
    ASSERT_TRUE(PeersInstalled({"lhasa"}));
    std::vector<std::pair<std::string, Bytes>> archives;
    archives.push_back(
        {"headers made here", stored_header::Concatenated(stored_header::ForeignEntries())});
    Bytes corpus;
    for (const char* file :
         {"lha_osk_201/h2_lh5.lzh", "lha_os9_211c/h1_lh0.lzh", "lha_x68k_213/h1_lh5.lzh",
          "lha_osk_201/h0_lh5.lzh", "lha_os2_208/h3_lh5.lzh", "lha_os9_211c/h2_lh0.lzh"}) {
        const fs::path path = fs::path(ARCLHA_CORPUS_DIR) / "lha" / file;
        ASSERT_TRUE(fs::exists(path)) << "corpus archive missing: " << path;
        const Bytes entry = FirstEntryBytes(path);
        EXPECT_FALSE(entry.empty()) << "not opened: " << file;
        // The entries follow each other directly and no end mark is appended; this archive ends
        // with the file.
        corpus.insert(corpus.end(), entry.begin(), entry.end());
    }
    archives.push_back({"entries of the corpus", corpus});

    for (const auto& [label, bytes] : archives) {
        SCOPED_TRACE(label);
        const fs::path source = work_ / "source.lzh";
        WriteAll(source, bytes);
        const std::vector<PeerLine> before = PeerVerbose(source);
        std::vector<Item> original;
        int32_t code = 0;
        ASSERT_TRUE(ReadArchive(source, out_, &original, &code)) << code;
        // lines[i] and items[i] are changed under one index below, so both lists must have the
        // same entries in the same order.
        ASSERT_EQ(before.size(), original.size());
        for (const PeerLine& line : before) {
            // Every entry shows what only its header's extended parts hold.
            EXPECT_EQ(line.shown.find("[MS-DOS]"), std::string::npos) << line;
        }
        for (size_t i = 0; i < original.size(); ++i) {
            // Both changes are tried on every entry, each on its own copy: 6 entries make 12
            // packs.
            for (bool rename : {false, true}) {
                SCOPED_TRACE(testing::Message() << (rename ? "rename " : "delete ") << i);
                const fs::path path = work_ / "a.lzh";
                fs::copy_file(source, path, fs::copy_options::overwrite_existing);
                ARCLHA_HANDLE handle = nullptr;
                ASSERT_EQ(
                    ZipOpen(LibraryPath(path).c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr),
                    0);
                std::vector<PeerLine> lines = before;
                std::vector<Item> items = original;
                if (rename) {
                    // Shorter than every name: the entry keeps its place.
                    Rename(handle, items, int(i), "r");
                    // Keeps the part up to the last slash: "sub/abc.txt" becomes "sub/r". Without
                    // a slash npos + 1 is 0 and the path is just "r". The shown part stays, so a
                    // pack that alters permissions, owners, sizes or time fails the comparison.
                    lines[i].path = lines[i].path.substr(0, lines[i].path.rfind('/') + 1) + "r";
                } else {
                    ASSERT_EQ(ZipDeleteFile(handle, nullptr, uint16_t(i)), 0);
                    lines.erase(lines.begin() + long(i));
                    items.erase(items.begin() + long(i));
                }
                ASSERT_EQ(ZipPack(handle), 0);
                ASSERT_EQ(ZipClose(handle), 0);

                // Compared in file order, so an entry that changes its place fails as well.
                EXPECT_EQ(PeerVerbose(path), lines);
                const ShellRun test = Shell("lhasa t " + Quote(path));
                EXPECT_EQ(test.status, 0) << test.output;
                // In file order: the corpus entries share their names.
                std::vector<Item> packed;
                ASSERT_TRUE(ReadArchive(path, out_, &packed, &code)) << code;
                // Fatal, because the loop after it indexes packed by the positions of items.
                ASSERT_EQ(packed.size(), items.size());
                // One pair at a time: in a single call, entries with the same path would fall
                // together in the map of ExpectSameItems.
                for (size_t k = 0; k < items.size(); ++k) ExpectSameItems({packed[k]}, {items[k]});
            }
        }
    }
}

}  // namespace
