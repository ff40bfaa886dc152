// Every archive of the real-world corpus opens and reads the entries that the peer program
// lhasa lists ("lhasa v": stored path, packed and original size, method, CRC), with the
// scan's own state as it must be (no damage, the data's end inside the file).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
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
    std::string path;  // "\\" between the parts
    uint32_t packedSize = 0;
    uint32_t originalSize = 0;
    std::string method;  // the identifier: "-lh5-"
    uint16_t crc = 0;
};

struct ExpectedArchive {
    std::string file;  // below the corpus folder lha/
    int32_t code = 0;
    std::vector<ExpectedEntry> entries;
};

// The expectations of tests/corpus/expected.tsv (made from lhasa's listings by
// tests/corpus/make_expected.sh, which the API tests read too), by file.
std::map<std::string, ExpectedArchive> Expectations() {
    std::map<std::string, ExpectedArchive> table;
    const std::filesystem::path path =
        std::filesystem::path(ARCLHA_FIXTURES_DIR).parent_path() / "corpus" / "expected.tsv";
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() >= 4 && f[0] == "archive") {
            table[f[1]].file = f[1];
            table[f[1]].code = std::stoi(f[2]);
        } else if (f.size() >= 7 && f[0] == "entry") {
            table[f[1]].entries.push_back({f[2], uint32_t(std::stoul(f[3])),
                                           uint32_t(std::stoul(f[4])), f[5],
                                           uint16_t(std::stoul(f[6], nullptr, 16))});
        } else {
            ADD_FAILURE() << "bad line in " << path << ": " << line;
        }
    }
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
            {"", r->packedSize, r->originalSize, r->methodId, uint16_t(r->crc)});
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
    ASSERT_TRUE(std::filesystem::is_directory(root, ec)) << "no corpus at " << root;

    const std::map<std::string, ExpectedArchive> expected = Expectations();
    ASSERT_FALSE(expected.empty()) << "no expectations";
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
        const ExpectedArchive& want = found->second;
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
            EXPECT_EQ(got.entries[i].method, want.entries[i].method);
            EXPECT_EQ(got.entries[i].crc, want.entries[i].crc);
        }
    }
    EXPECT_FALSE(ec) << ec.message();
    for (const auto& [file, archive] : expected) {
        EXPECT_TRUE(seen.count(file)) << file << " is missing from the corpus";
    }
}

}  // namespace
}  // namespace arclha
