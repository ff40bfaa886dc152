// Every archive of the real-world corpus opens through the exports as tests/corpus/
// expected.tsv says, with the entries as the peer program lhasa lists them (stored path,
// packed and original size, method, CRC, and the stamp lhasa shows in UTC), and every entry
// extracts: to the very bytes lhasa writes (their CRC-32 is in the table) or, where lhasa
// writes none, checked by the header's CRC-16. The table is made by tests/corpus/
// make_expected.sh, which gives the reason for every difference from lhasa.
//
// Stamps: levels 0 and 1 store a local DOS time, which lhasa in UTC shows as it is; level 2
// stores a Unix time, which we report in the zone's local DOS form, so it is taken back to
// UTC here. A level-2 time before 1980 has no DOS form and is reported as 1 January 1980,
// 00:00.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "arclha.h"
#include "extract_test_support.h"
#include "unix_time_support.h"

namespace {

namespace fs = std::filesystem;

struct ExpectedEntry {
    std::string path;  // "\" between the parts
    uint32_t packed = 0;
    uint32_t original = 0;
    std::string method;
    std::string crc;    // 4 lower-case hex digits
    std::string stamp;  // UTC: "YYYY-MM-DD", or "YYYY-MM-DD HH:MM" where lhasa shows the clock;
                        // "-" where lhasa shows none
    std::string crc32;  // of the bytes lhasa extracts, 8 lower-case hex digits; "-" for none
};

struct ExpectedArchive {
    int32_t code = 0;
    size_t count = 0;
    std::string note;
    std::vector<ExpectedEntry> entries;
};

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

// The table by file below the corpus folder lha/; empty when it cannot be read.
std::map<std::string, ExpectedArchive> ReadExpected(const fs::path& table) {
    std::map<std::string, ExpectedArchive> archives;
    std::ifstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = Fields(line);
        if (f.size() >= 4 && f[0] == "archive") {
            ExpectedArchive& a = archives[f[1]];
            a.code = std::stoi(f[2]);
            a.count = std::stoul(f[3]);
            a.note = f.size() > 4 ? f[4] : "";
        } else if (f.size() == 9 && f[0] == "entry") {
            archives[f[1]].entries.push_back({f[2], uint32_t(std::stoul(f[3])),
                                              uint32_t(std::stoul(f[4])), f[5], f[6], f[7], f[8]});
        } else {
            ADD_FAILURE() << "bad line in the table: " << line;
        }
    }
    return archives;
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

uint32_t Le(const uint8_t* p, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// A DOS date and time as "YYYY-MM-DD HH:MM", cut to the length of `like`.
std::string FormatStamp(extract_test::DosStamp dos, const std::string& like) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", 1980 + (dos.date >> 9),
                  (dos.date >> 5) & 15, dos.date & 31, dos.time >> 11, (dos.time >> 5) & 63);
    return std::string(text).substr(0, like.size());
}

// The entry's stamp in UTC, to the precision of the expected one; the local DOS form of a
// level-2 time is taken back to UTC.
void ExpectStamp(ARCLHA_HANDLE handle, uint16_t index, const std::string& want) {
    if (want == "-") return;  // no stamp to compare
    uint8_t level = 0xFF;
    uint8_t timeDate[4] = {};
    ASSERT_EQ(ZipGetFileInfo(handle, nullptr, nullptr, index, ARCLHA_FILE_HEADER_LEVEL, &level, 1,
                             nullptr),
              0);
    ASSERT_EQ(ZipGetFileInfo(handle, nullptr, nullptr, index, ARCLHA_FILE_TIME_DATE, timeDate, 4,
                             nullptr),
              0);
    extract_test::DosStamp dos{uint16_t(Le(timeDate + 2, 2)), uint16_t(Le(timeDate, 2))};
    SCOPED_TRACE("level " + std::to_string(level));
    if (level == 2) {
        if (want < "1980-01-01") {
            EXPECT_EQ(dos, (extract_test::DosStamp{0x21, 0})) << "no DOS form for " << want;
            return;
        }
        dos = extract_test::DosOfSeconds(extract_test::UnixOfLocalDos(dos.date, dos.time));
    }
    EXPECT_EQ(FormatStamp(dos, want), want);
}

// The entry at index as the class-18 record reports it.
ExpectedEntry ListedEntry(ARCLHA_HANDLE handle, uint16_t index) {
    std::vector<uint8_t> record(ARCLHA_INFO_FIXED_SIZE + 256, 0);
    ExpectedEntry e;
    const int32_t r = ZipGetFileInfo(handle, nullptr, nullptr, index, ARCLHA_FILE_RECORD,
                                     record.data(), uint16_t(record.size()), nullptr);
    EXPECT_EQ(r, 0);
    if (r != 0) return e;
    e.path = std::string(reinterpret_cast<const char*>(&record[ARCLHA_INFO_DIRECTORY])) +
             reinterpret_cast<const char*>(&record[ARCLHA_INFO_NAME]);
    e.packed = Le(&record[ARCLHA_INFO_PACKED_SIZE], 4);
    e.original = Le(&record[ARCLHA_INFO_ORIGINAL_SIZE], 4);
    char id[6] = {};
    EXPECT_EQ(
        ZipGetFileInfo(handle, nullptr, nullptr, index, ARCLHA_FILE_METHOD_ID, id, 6, nullptr), 0);
    e.method = std::string(id, strnlen(id, 5));
    // The digit of the record is the identifier's fourth character.
    EXPECT_EQ(Le(&record[ARCLHA_INFO_METHOD_DIGIT], 4) + 48, uint32_t(uint8_t(id[3])));
    char crc[16];
    std::snprintf(crc, sizeof crc, "%04x", unsigned(Le(&record[ARCLHA_INFO_CRC], 4)));
    e.crc = crc;
    return e;
}

uint32_t Crc32(const extract_test::Bytes& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Extracts the entry at index into out (as one file named entry.bin): 0 and, where the
// table has lhasa's bytes, the same bytes. A folder or a link extracts to nothing.
void ExpectExtracted(ARCLHA_HANDLE handle, uint16_t index, const ExpectedEntry& want,
                     const fs::path& out) {
    const fs::path file = out / "entry.bin";
    std::error_code ec;
    fs::remove(file, ec);
    ASSERT_EQ(ZipExtractFile(handle, nullptr, index, extract_test::LibraryPath(out).c_str(),
                             "entry.bin", 0, nullptr),
              0);
    // A folder: a "-lhd-" entry, or one whose attributes say so (OS/2 keeps a folder's
    // extended attributes as its data).
    std::vector<uint8_t> record(ARCLHA_INFO_FIXED_SIZE + 256, 0);
    ASSERT_EQ(ZipGetFileInfo(handle, nullptr, nullptr, index, ARCLHA_FILE_RECORD, record.data(),
                             uint16_t(record.size()), nullptr),
              0);
    if (want.method == "-lhd-" || (record[ARCLHA_INFO_ATTRIBUTES] & 0x10) != 0) {
        EXPECT_FALSE(fs::exists(file)) << "a folder entry gave a file";
        return;
    }
    ASSERT_TRUE(fs::exists(file));
    const extract_test::Bytes data = extract_test::ReadAll(file);
    EXPECT_EQ(data.size(), want.original);
    if (want.crc32 != "-") {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", unsigned(Crc32(data)));
        EXPECT_EQ(crc, want.crc32) << "not the bytes lhasa extracts";
    }
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove(file, ec);
}

TEST(CorpusListApi, EveryArchiveOpensListsAndExtractsAsExpected) {
    std::string corpus = ARCLHA_CORPUS_DIR;
#ifdef _WIN32
    if (!corpus.empty() && corpus[0] == '/') corpus = "Z:" + corpus;
#endif
    const fs::path root = fs::path(corpus) / "lha";
    std::error_code ec;
    // The corpus is part of every run: without it nothing here would be checked.
    ASSERT_TRUE(fs::is_directory(root, ec)) << "no corpus at " << root.string();
    const fs::path table = fs::path(ARCLHA_FIXTURES_DIR).parent_path() / "corpus" / "expected.tsv";
    const std::map<std::string, ExpectedArchive> expected = ReadExpected(table);
    ASSERT_FALSE(expected.empty()) << "cannot read " << table.string();

    extract_test::TempDir out;
    std::set<std::string> seen;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().filename().string().rfind("README", 0) == 0)
            continue;
        const std::string name = it->path().lexically_relative(root).generic_string();
        SCOPED_TRACE(name);
        const auto found = expected.find(name);
        if (found == expected.end()) {
            ADD_FAILURE() << "not in " << table.string() << ": run make_expected.sh again";
            continue;
        }
        seen.insert(name);
        const ExpectedArchive& want = found->second;
        SCOPED_TRACE(want.note);

        ARCLHA_HANDLE handle = nullptr;
        EXPECT_EQ(ZipOpen(it->path().string().c_str(), &handle, 0, nullptr), want.code);
        if (want.code != 0) {
            EXPECT_EQ(handle, nullptr);
            if (handle != nullptr) ZipClose(handle);
            continue;
        }
        ASSERT_NE(handle, nullptr);
        uint8_t count[2] = {};
        EXPECT_EQ(ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr), 0);
        ASSERT_EQ(want.entries.size(), want.count);
        EXPECT_EQ(Le(count, 2), want.count);
        for (uint16_t i = 0; i < want.count && i < Le(count, 2); ++i) {
            const ExpectedEntry& w = want.entries[i];
            SCOPED_TRACE(w.path);
            const ExpectedEntry got = ListedEntry(handle, i);
            EXPECT_EQ(Lower(got.path), Lower(w.path));
            EXPECT_EQ(got.packed, w.packed);
            EXPECT_EQ(got.original, w.original);
            EXPECT_EQ(got.method, w.method);
            EXPECT_EQ(got.crc, w.crc);
            ExpectStamp(handle, i, w.stamp);
            ExpectExtracted(handle, i, w, out.path());
        }
        EXPECT_EQ(ZipClose(handle), 0);
    }
    EXPECT_FALSE(ec) << ec.message();
    for (const auto& [name, archive] : expected) {
        EXPECT_TRUE(seen.count(name)) << name << " is in the table but not in the corpus";
    }
}

}  // namespace
