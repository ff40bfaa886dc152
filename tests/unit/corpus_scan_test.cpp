// Every archive of the real-world corpus opens with the outcome we expect: for the LHA
// archives the entries that the peer program lhasa lists ("lhasa v": stored path, packed and
// original size, method, CRC), for the others the code that refuses them.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "arclha.h"
#include "core/archive_state.h"
#include "core/entry_record.h"
#include "io/archive_file.h"
#include "lha/archive_open.h"
#include "platform/platform.h"

namespace arclha {
namespace {

struct ExpectedEntry {
    const char* path;  // as lhasa shows it: "/" between parts, directories ending in "/"
    uint32_t packedSize;
    uint32_t originalSize;
    char methodChar;  // of "-lh?-"
    uint16_t crc;
};

struct ExpectedArchive {
    const char* file;  // below the corpus folder lha/
    int32_t code;
    std::vector<ExpectedEntry> entries;
};

constexpr int32_t kBad = ARCLHA_BAD_ARCHIVE;
constexpr int32_t kNotArchive = ARCLHA_NOT_AN_ARCHIVE;

// Where the outcome is not lhasa's listing:
// - kNotArchive: the first header's identifier is not "-lh?-" ("-lz4-", "-lz5-", "-lzs-",
//   "-pm0-" to "-pm2-"), or a self-extractor stub without "MZ" (.com, .run, .x, .tos), which
//   is scanned from offset 0; lhasa searches such files for a header.
// - kBad: level-3 headers (lha_os2_208/h3_*); level-0 headers with more extra bytes than 6
//   (lha_os9_211c/h0_*: 22, lha_osk_201/h0_*: 16); level-2 headers whose name is not the
//   first extended header (lha_osk_201/h2_*); a file entry with an empty stored name
//   (lha_amiga_122/lh0_dirs_bug.lzh, its third header).
// - tascal_lha_051h/abspath.lzh: the leading separator of an absolute directory is dropped.
// - lhasa shows MS-DOS names in lower case; stored paths are compared ignoring case.
const std::vector<ExpectedArchive>& Expectations() {
    // clang-format off
    static const std::vector<ExpectedArchive> table = {
        {"generated/lzs/long.lzs", kNotArchive, {}},
        {"generated/lzs/lzs.lzs", kNotArchive, {}},
        {"generated/pm1/pm1.pma", kNotArchive, {}},
        {"larc333/initial.lzs", kNotArchive, {}},
        {"larc333/long.lzs", kNotArchive, {}},
        {"larc333/lz4.lzs", kNotArchive, {}},
        {"larc333/lz5.lzs", kNotArchive, {}},
        {"larc333/sfx.com", kNotArchive, {}},
        {"larc333/subdir.lzs", kNotArchive, {}},
        {"lengths/lh1-0.lzh", 0, {{"0.bin", 0, 0, '1', 0x0000}}},
        {"lengths/lh1-1.lzh", 0, {{"1.bin", 1, 1, '0', 0x0000}}},
        {"lengths/lh1-1m.lzh", 0, {{"1m.bin", 21888, 1048576, '1', 0x0000}}},
        {"lengths/lh1-2m.lzh", 0, {{"2m.bin", 43733, 2097152, '1', 0x0000}}},
        {"lengths/lh1-64k.lzh", 0, {{"65536.bin", 1408, 65536, '1', 0x0000}}},
        {"lengths/lz5-0.lzs", kNotArchive, {}},
        {"lengths/lz5-1.lzs", kNotArchive, {}},
        {"lengths/lz5-1m.lzs", kNotArchive, {}},
        {"lengths/lz5-64k.lzs", kNotArchive, {}},
        {"lh2_222/eas.lzh", 0, {
            {"EAS/hello.txt", 294, 420, '5', 0x8820},
            {"hello.txt", 14, 14, '0', 0xf1c6},
            {"Apply-Ea.Cmd", 292, 505, '5', 0x9118},
        }},
        {"lh2_222/easubdir.lzh", 0, {
            {"subdir", 354, 570, '5', 0x9b49},
            {"subdir/subdir2/hello.txt", 14, 14, '0', 0xf1c6},
            {"Apply-Ea.Cmd", 277, 486, '5', 0x1961},
        }},
        {"lh2_222/lh0.lzh", 0, {{"gpl-2.gz", 6829, 6829, '0', 0xb6d5}}},
        {"lh2_222/lh5.lzh", 0, {{"gpl-2", 6996, 18092, '5', 0xa33a}}},
        {"lh2_222/readonly.lzh", 0, {{"readonly.txt", 12, 12, '0', 0x5406}}},
        {"lh2_222/sfx.exe", 0, {{"gpl-2.gz", 6829, 6829, '0', 0xb6d5}}},
        {"lh2_222/subdir.lzh", 0, {{"subdir/SUBDIR2/HELLO.TXT", 14, 14, '0', 0xf1c6}}},
        {"lha213/lh0.lzh", 0, {{"gpl-2.gz", 6829, 6829, '0', 0xb6d5}}},
        {"lha213/lh5.lzh", 0, {{"gpl-2", 7004, 18092, '5', 0xa33a}}},
        {"lha213/lh5_long.lzh", 0, {{"long.txt", 84000, 1241658, '5', 0x6a7c}}},
        {"lha213/sfx.exe", 0, {{"gpl-2", 7004, 18092, '5', 0xa33a}}},
        {"lha213/subdir.lzh", 0, {{"subdir/subdir2/hello.txt", 12, 12, '0', 0x9778}}},
        {"lha255e/lh0.lzh", 0, {{"gpl-2.gz", 6829, 6829, '0', 0xb6d5}}},
        {"lha255e/lh5.lzh", 0, {{"gpl-2", 7004, 18092, '5', 0xa33a}}},
        {"lha255e/sfx.exe", 0, {{"gpl-2", 7004, 18092, '5', 0xa33a}}},
        {"lha255e/subdir.lzh", 0, {{"subdir/subdir2/hello.txt", 12, 12, '0', 0x9778}}},
        {"lha_amiga_122/level0.lzh", 0, {{"subdir/subdir2/hello.txt", 12, 12, '0', 0x9778}}},
        {"lha_amiga_122/level1.lzh", 0, {{"subdir/subdir2/hello.txt", 12, 12, '0', 0x9778}}},
        {"lha_amiga_122/level2.lzh", 0, {{"subdir/subdir2/hello.txt", 12, 12, '0', 0x9778}}},
        {"lha_amiga_122/lh0.lzh", 0, {{"gpl-2.gz", 6829, 6829, '0', 0xb6d5}}},
        {"lha_amiga_122/lh0_dirs_bug.lzh", kBad, {}},
        {"lha_amiga_122/lh1.lzh", 0, {{"gpl-2", 7201, 18092, '1', 0xa33a}}},
        {"lha_amiga_122/lh4.lzh", 0, {{"gpl-2", 7095, 18092, '4', 0xa33a}}},
        {"lha_amiga_122/lh4_long.lzh", 0, {{"long.txt", 86725, 1241658, '4', 0x6a7c}}},
        {"lha_amiga_122/lh5.lzh", 0, {{"gpl-2", 6996, 18092, '5', 0xa33a}}},
        {"lha_amiga_122/sfx.run", kNotArchive, {}},
        {"lha_amiga_122/subdir.lzh", 0, {{"subdir/subdir2/hello.txt", 12, 12, '0', 0x9778}}},
        {"lha_amiga_212/level0.lzh", 0, {{"subdir/subdir2/hello.txt", 12, 12, '0', 0x9778}}},
        {"lha_amiga_212/level1.lzh", 0, {{"subdir/subdir2/hello.txt", 12, 12, '0', 0x9778}}},
        {"lha_amiga_212/level2.lzh", 0, {{"subdir/subdir2/hello.txt", 12, 12, '0', 0x9778}}},
        {"lha_amiga_212/lh1.lzh", 0, {{"gpl-2", 7201, 18092, '1', 0xa33a}}},
        {"lha_amiga_212/lh6.lzh", 0, {{"gpl-2", 6832, 18092, '6', 0xa33a}}},
        {"lha_os2_208/h3_lfn.lzh", kBad, {}},
        {"lha_os2_208/h3_lh0.lzh", kBad, {}},
        {"lha_os2_208/h3_lh5.lzh", kBad, {}},
        {"lha_os2_208/h3_subdir.lzh", kBad, {}},
        {"lha_os2_208/lfn.lzh", 0, {{"Long Filename.txt", 14, 14, '0', 0x3197}}},
        {"lha_os2_208/lh0.lzh", 0, {{"GPL-2.gz", 6829, 6829, '0', 0xb6d5}}},
        {"lha_os2_208/lh1.lzh", 0, {{"gpl-2", 7208, 18092, '1', 0xa33a}}},
        {"lha_os2_208/lh5.lzh", 0, {{"gpl-2", 7004, 18092, '5', 0xa33a}}},
        {"lha_os2_208/subdir.lzh", 0, {
            {"subdir/", 0, 0, 'd', 0x0000},
            {"subdir/subdir2/", 0, 0, 'd', 0x0000},
            {"subdir/subdir2/HELLO.TXT", 14, 14, '0', 0x3197},
        }},
        {"lha_os9_211c/h0_lh0.lzh", kBad, {}},
        {"lha_os9_211c/h0_lh1.lzh", kBad, {}},
        {"lha_os9_211c/h0_subdir.lzh", kBad, {}},
        {"lha_os9_211c/h1_lh0.lzh", 0, {{"gpl2.gz", 6829, 6829, '0', 0xb6d5}}},
        {"lha_os9_211c/h1_lh1.lzh", 0, {{"gpl2", 7514, 18092, '1', 0xa33a}}},
        {"lha_os9_211c/h1_subdir.lzh", 0, {{"SUBDIR/SUBDIR2/hello.txt", 12, 12, '0', 0x9778}}},
        {"lha_os9_211c/h2_lh0.lzh", 0, {{"gpl2.gz", 6829, 6829, '0', 0xb6d5}}},
        {"lha_os9_211c/h2_lh1.lzh", 0, {{"gpl2", 7514, 18092, '1', 0xa33a}}},
        {"lha_os9_211c/h2_subdir.lzh", 0, {{"SUBDIR/SUBDIR2/hello.txt", 12, 12, '0', 0x9778}}},
        {"lha_osk_201/h0_lh0.lzh", kBad, {}},
        {"lha_osk_201/h0_lh1.lzh", kBad, {}},
        {"lha_osk_201/h0_lh5.lzh", kBad, {}},
        {"lha_osk_201/h0_subdir.lzh", kBad, {}},
        {"lha_osk_201/h1_lh0.lzh", 0, {{"gpl-2.gz", 6829, 6829, '0', 0xb6d5}}},
        {"lha_osk_201/h1_lh1.lzh", 0, {{"gpl-2", 7208, 18092, '1', 0xa33a}}},
        {"lha_osk_201/h1_lh5.lzh", 0, {{"gpl-2", 7004, 18092, '5', 0xa33a}}},
        {"lha_osk_201/h1_subdir.lzh", 0, {
            {"subdir/", 0, 0, 'd', 0x0000},
            {"subdir/subdir2/", 0, 0, 'd', 0x0000},
            {"subdir/subdir2/hello.txt", 12, 12, '0', 0x9778},
        }},
        {"lha_osk_201/h2_lh0.lzh", kBad, {}},
        {"lha_osk_201/h2_lh1.lzh", kBad, {}},
        {"lha_osk_201/h2_lh5.lzh", kBad, {}},
        {"lha_osk_201/h2_subdir.lzh", kBad, {}},
        {"lha_x68k_213/h0_lh0.lzh", 0, {{"gpl-2.gz", 6829, 6829, '0', 0xb6d5}}},
        {"lha_x68k_213/h0_lh5.lzh", 0, {{"gpl-2", 7004, 18092, '5', 0xa33a}}},
        {"lha_x68k_213/h0_subdir.lzh", 0, {{"subdir/subdir2/HELLO.TXT", 12, 12, '0', 0x9778}}},
        {"lha_x68k_213/h1_lh0.lzh", 0, {{"GPL-2.GZ", 6829, 6829, '0', 0xb6d5}}},
        {"lha_x68k_213/h1_lh5.lzh", 0, {{"GPL-2", 7004, 18092, '5', 0xa33a}}},
        {"lha_x68k_213/h1_subdir.lzh", 0, {
            {"subdir/", 0, 0, 'd', 0x0000},
            {"subdir/subdir2/", 0, 0, 'd', 0x0000},
            {"subdir/subdir2/HELLO.TXT", 12, 12, '0', 0x9778},
        }},
        {"lha_x68k_213/h2_lh0.lzh", 0, {{"GPL-2.GZ", 6829, 6829, '0', 0xb6d5}}},
        {"lha_x68k_213/h2_lh5.lzh", 0, {{"GPL-2", 7004, 18092, '5', 0xa33a}}},
        {"lha_x68k_213/h2_subdir.lzh", 0, {
            {"subdir/", 0, 0, 'd', 0x0000},
            {"subdir/subdir2/", 0, 0, 'd', 0x0000},
            {"subdir/subdir2/HELLO.TXT", 12, 12, '0', 0x9778},
        }},
        {"lha_x68k_213/sfx.x", kNotArchive, {}},
        {"lharc113/lh0.lzh", 0, {{"gpl-2.gz", 6829, 6829, '0', 0xb6d5}}},
        {"lharc113/lh1.lzh", 0, {{"gpl-2", 7518, 18092, '1', 0xa33a}}},
        {"lharc113/long.lzh", 0, {{"long.txt", 114249, 1241658, '1', 0x6a7c}}},
        {"lharc113/sfx.com", kNotArchive, {}},
        {"lharc113/subdir.lzh", 0, {{"subdir/subdir2/hello.txt", 12, 12, '0', 0x9778}}},
        {"lharc_atari_313a/h1_lh5.lzh", 0, {{"gpl2", 7004, 18092, '5', 0xa33a}}},
        {"lharc_atari_313a/h1_lz5.lzh", kNotArchive, {}},
        {"lharc_atari_313a/h1_subdir.lzh", 0, {{"subdir/subdir2/hello.txt", 12, 12, '0', 0x9778}}},
        {"lharc_atari_313a/h2_lh5.lzh", 0, {{"gpl2", 7004, 18092, '5', 0xa33a}}},
        {"lharc_atari_313a/h2_lz5.lzh", kNotArchive, {}},
        {"lharc_atari_313a/h2_subdir.lzh", 0, {{"subdir/subdir2/hello.txt", 12, 12, '0', 0x9778}}},
        {"lharc_atari_313a/lh0.lzh", 0, {{"gpl2.gz", 6829, 6829, '0', 0xb6d5}}},
        {"lharc_atari_313a/lh5.lzh", 0, {{"gpl2", 7004, 18092, '5', 0xa33a}}},
        {"lharc_atari_313a/lz5.lzh", kNotArchive, {}},
        {"lharc_atari_313a/sfx.tos", kNotArchive, {}},
        {"lharc_atari_313a/shorter.lzh", 0, {{"shorter.txt", 83043, 286015, '5', 0xea66}}},
        {"lharc_atari_313a/subdir.lzh", 0, {{"subdir/subdir2/hello.txt", 12, 12, '0', 0x9778}}},
        {"lhark04d/lh0.lzh", 0, {{"GPL-2.GZ", 6829, 6829, '0', 0xb6d5}}},
        {"lhark04d/lh5.lzh", 0, {{"GPL-2", 6980, 18092, '5', 0xa33a}}},
        {"lhark04d/lh7.lzh", 0, {{"GPL-2", 6798, 18092, '7', 0xa33a}}},
        {"lhark04d/lh7_long.lzh", 0, {{"LONG.TXT", 146716, 399527, '7', 0x6dc1}}},
        {"pmarc124/mtcd.pma", kNotArchive, {}},
        {"pmarc124/pm0.pma", kNotArchive, {}},
        {"pmarc124/pm1.pma", kNotArchive, {}},
        {"pmarc124/pm1_long.pma", kNotArchive, {}},
        {"pmarc2/comment.pma", kNotArchive, {}},
        {"pmarc2/long.pma", kNotArchive, {}},
        {"pmarc2/pm0.pma", kNotArchive, {}},
        {"pmarc2/pm2.pma", kNotArchive, {}},
        {"pmarc2/sfx.com", kNotArchive, {}},
        {"tascal_lha_051h/abspath.lzh", 0, {
            {"Mounted Volume/subdir/subdir2/hello.txt", 12, 12, '0', 0x9778},
        }},
        {"tascal_lha_051h/lh0.lzh", 0, {{"Mounted Volume/gpl-2.gz", 6829, 6829, '0', 0xb6d5}}},
        {"tascal_lha_051h/lh5.lzh", 0, {{"Mounted Volume/gpl-2", 6996, 18092, '5', 0xa33a}}},
    };
    // clang-format on
    return table;
}

std::string Normalised(std::string path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return path;
}

struct Listing {
    int32_t code = 0;
    uint32_t damaged = 0;
    uint32_t dataEnd = 0;
    uint32_t archiveSize = 0;
    std::vector<ExpectedEntry> entries;
    std::vector<std::string> paths;
};

Listing OpenAndList(const std::string& path) {
    Listing out;
    auto* state = static_cast<ArchiveState*>(platform::AllocZeroed(sizeof(ArchiveState)));
    auto* handle = static_cast<ArchiveHandle*>(platform::AllocZeroed(sizeof(ArchiveHandle)));
    handle->state = state;
    out.code = OpenArchiveFile(path.c_str(), 0, 32768, &state->file);
    if (out.code == 0) out.code = OpenLhaArchive(path.c_str(), handle);
    out.damaged = state->damaged;
    out.dataEnd = state->dataEnd;
    out.archiveSize = state->archiveSize;
    for (uint16_t i = 0; i < state->entryCount; ++i) {
        const EntryRecord* r = EntryAt(state, i);
        out.paths.push_back(Normalised(std::string(r->directory) + r->name));
        out.entries.push_back(
            {nullptr, r->packedSize, r->originalSize, char(r->methodDigit + 48), uint16_t(r->crc)});
    }
    FreeEntryTable(state);
    if (state->file != nullptr) CloseArchiveFile(state->file, false);
    platform::Free(state);
    platform::Free(handle);
    return out;
}

TEST(CorpusScan, EveryArchiveListsAsExpected) {
    const std::filesystem::path root = std::filesystem::path(ARCLHA_CORPUS_DIR) / "lha";
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) GTEST_SKIP() << "no corpus at " << root;

    std::map<std::string, const ExpectedArchive*> expected;
    for (const ExpectedArchive& a : Expectations()) expected[a.file] = &a;
    std::set<std::string> seen;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().filename() == "README") continue;
        const std::string name = it->path().lexically_relative(root).generic_string();
        SCOPED_TRACE(name);
        const auto found = expected.find(name);
        if (found == expected.end()) {
            ADD_FAILURE() << "no expectation for this corpus file";
            continue;
        }
        seen.insert(name);
        const ExpectedArchive& want = *found->second;
        const Listing got = OpenAndList(it->path().string());
        EXPECT_EQ(got.code, want.code);
        if (want.code != 0) {
            EXPECT_TRUE(got.entries.empty());
            continue;
        }
        EXPECT_EQ(got.damaged, 0u);
        EXPECT_LE(got.dataEnd, got.archiveSize);
        ASSERT_EQ(got.entries.size(), want.entries.size());
        for (size_t i = 0; i < want.entries.size(); ++i) {
            SCOPED_TRACE(want.entries[i].path);
            EXPECT_EQ(got.paths[i], Normalised(want.entries[i].path));
            EXPECT_EQ(got.entries[i].packedSize, want.entries[i].packedSize);
            EXPECT_EQ(got.entries[i].originalSize, want.entries[i].originalSize);
            EXPECT_EQ(got.entries[i].methodChar, want.entries[i].methodChar);
            EXPECT_EQ(got.entries[i].crc, want.entries[i].crc);
        }
    }
    EXPECT_FALSE(ec) << ec.message();
    for (const ExpectedArchive& a : Expectations()) {
        EXPECT_TRUE(seen.count(a.file)) << a.file << " is missing from the corpus";
    }
}

}  // namespace
}  // namespace arclha
