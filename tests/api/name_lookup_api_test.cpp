// Calls that take a stored path (ZipGetFileInfo, ZipExtractFile, ZipDeleteFile,
// ZipSetFileInfo) after the entries change: a renamed entry answers to its new path and no
// longer to its old one, a deleted one to nothing, an added one at once; where a path repeats
// the last entry of that path answers; and all of it again from a fresh open after the pack.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "arclha.h"
#include "extract_test_support.h"
#ifndef _WIN32  // the peers are Linux programs; the Windows builds run these under Wine
#include "../interop/shell_support.h"
#endif

namespace {

using namespace extract_test;

class NameLookupTest : public ::testing::Test {
protected:
    void TearDown() override { Close(); }

    void Open(const Bytes& bytes) {
        WriteAll(work_ / "a.lzh", bytes);
        Reopen();
    }
    void Reopen() {
        Close();
        ASSERT_EQ(ZipOpen(LibraryPath(work_ / "a.lzh").c_str(), &handle_, ARCLHA_OPEN_READ_WRITE,
                          nullptr),
                  0);
    }
    // lhasa tests the packed file: every entry to its size and CRC. Its listing has the
    // paths in `present` and none of `gone`.
    void ExpectPeerReads(std::initializer_list<const char*> present,
                         std::initializer_list<const char*> gone) {
#ifndef _WIN32
        ASSERT_TRUE(interop::PeersInstalled({"lhasa"}));
        const interop::ShellRun run =
            interop::Shell("lhasa t '" + (work_ / "a.lzh").string() + "'");
        EXPECT_EQ(run.status, 0) << run.output;
        for (const char* path : present)
            EXPECT_NE(run.output.find(path), std::string::npos) << path << " in " << run.output;
        for (const char* path : gone) EXPECT_EQ(run.output.find(path), std::string::npos) << path;
#else
        (void)present;
        (void)gone;
#endif
    }
    void Close() {
        if (handle_ != nullptr) {
            EXPECT_EQ(ZipClose(handle_), 0);
        }
        handle_ = nullptr;
    }

    // The original size of the entry the path names, or -1 when none answers.
    int64_t SizeOf(const char* path) {
        uint8_t size[4] = {};
        const int32_t r =
            ZipGetFileInfo(handle_, path, nullptr, 0, ARCLHA_FILE_ORIGINAL_SIZE, size, 4, nullptr);
        if (r == ARCLHA_INVALID_PARAMETER) return -1;
        EXPECT_EQ(r, 0) << path;
        return int64_t(GetLe(size, 4));
    }

    // The index of the entry whose original size is `size`, or -1.
    int IndexOfSize(int64_t size) {
        uint8_t count[2] = {};
        EXPECT_EQ(ZipGetInfo(handle_, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr), 0);
        for (uint16_t i = 0; i < GetLe(count, 2); ++i) {
            uint8_t value[4] = {};
            EXPECT_EQ(ZipGetFileInfo(handle_, nullptr, nullptr, i, ARCLHA_FILE_ORIGINAL_SIZE, value,
                                     4, nullptr),
                      0);
            if (GetLe(value, 4) == size) return i;
        }
        return -1;
    }

    // The data ZipExtractFile writes for the path, or the code it returns.
    Bytes Extract(const char* path, int32_t* code) {
        *code =
            ZipExtractFile(handle_, path, 0, LibraryPath(out_.path()).c_str(), "x.bin", 0, nullptr);
        if (*code != 0) return {};
        Bytes data = ReadAll(out_ / "x.bin");
        std::error_code ignored;
        fs::permissions(out_ / "x.bin", fs::perms::owner_write, fs::perm_options::add, ignored);
        fs::remove(out_ / "x.bin", ignored);
        return data;
    }

    // Each path answers with the data of the given size (-1: no entry answers).
    void ExpectAnswers(const std::vector<std::pair<const char*, int64_t>>& answers) {
        for (const auto& [path, size] : answers) {
            SCOPED_TRACE(path);
            EXPECT_EQ(SizeOf(path), size);
            int32_t code = 0;
            const Bytes data = Extract(path, &code);
            if (size < 0) {
                EXPECT_EQ(code, ARCLHA_INVALID_PARAMETER);
            } else {
                EXPECT_EQ(code, 0);
                EXPECT_EQ(data, Pattern(size_t(size), uint32_t(size)));
            }
        }
    }

    TempDir work_;
    TempDir out_;
    ARCLHA_HANDLE handle_ = nullptr;
};

// Every entry's data tell it apart: its size is its own, and so is its pattern.
Entry File(int level, const std::string& directory, const std::string& name, size_t size) {
    return Stored(level, directory, name, Pattern(size, uint32_t(size)));
}

TEST_F(NameLookupTest, RenamesDeletesAndAddsAreSeenAtOnceAndAfterAFreshOpen) {
    // Levels 1 and 2 store directories with 0xFF between their parts.
    Open(Archive({File(1, "", "a.txt", 101), File(2, "dir\xFF", "b.txt", 102),
                  File(1, "DIR\xFF", "B.TXT", 103), File(2, "", "keep.txt", 104),
                  File(0, "", "gone.txt", 105)}));
    ExpectAnswers({{"dir\\b.txt", 103}, {"a.txt", 101}, {"C:\\keep.txt", 104}});

    // The later of the two "dir\b.txt" is renamed: the name goes to the earlier one.
    ASSERT_EQ(ZipSetFileInfo(handle_, "dir\\b.txt", nullptr, 0, ARCLHA_FILE_NAME, "c.txt", 6), 0);
    ExpectAnswers({{"dir\\b.txt", 102}, {"dir\\c.txt", 103}, {"DIR\\C.TXT", 103}});
    // A new directory, and a name that another entry had.
    ASSERT_EQ(ZipSetFileInfo(handle_, "a.txt", nullptr, 0, ARCLHA_FILE_DIRECTORY, "new", 4), 0);
    ASSERT_EQ(ZipSetFileInfo(handle_, "keep.txt", nullptr, 0, ARCLHA_FILE_NAME, "gone.txt", 9), 0);
    ExpectAnswers({{"a.txt", -1}, {"new\\a.txt", 101}, {"keep.txt", -1}, {"gone.txt", 105}});
    // A delete by name takes the last "gone.txt"; the renamed one answers then.
    ASSERT_EQ(ZipDeleteFile(handle_, "gone.txt", 0), 0);
    ExpectAnswers({{"gone.txt", 104}});
    ASSERT_EQ(ZipDeleteFile(handle_, "dir\\b.txt", 0), 0);
    EXPECT_EQ(ZipDeleteFile(handle_, "dir\\b.txt", 0), ARCLHA_ENTRY_NOT_FOUND);
    // An entry added under a name in use answers in its place.
    WriteAll(out_ / "src.bin", Pattern(106, 106));
    ASSERT_EQ(ZipAddFile(handle_, LibraryPath(out_ / "src.bin").c_str(), "\\new\\x", "A.TXT", 1,
                         nullptr, nullptr, 0),
              0);
    ExpectAnswers({{"new\\a.txt", 106}, {"dir\\c.txt", 103}});

    ASSERT_EQ(ZipPack(handle_), 0);
    ExpectPeerReads({"DIR/c.txt", "gone.txt", "new/a.txt", "new/A.TXT"}, {"keep.txt", "b.txt"});
    const std::vector<std::pair<const char*, int64_t>> after = {
        {"a.txt", -1},     {"keep.txt", -1},      {"dir\\b.txt", -1}, {"dir\\c.txt", 103},
        {"gone.txt", 104}, {"C:\\gone.txt", 104}, {"new\\", -1},      {"b.txt", -1},
    };
    {
        SCOPED_TRACE("same handle, packed");
        ExpectAnswers(after);
        ExpectAnswers({{"new\\a.txt", 106}, {"NEW\\A.TXT", 106}});
    }
    Reopen();
    SCOPED_TRACE("fresh open");
    ExpectAnswers(after);
    // Both "new\a.txt" are in the file; the one later in it answers, and once it is
    // deleted, the other.
    const int64_t later = IndexOfSize(106) > IndexOfSize(101) ? 106 : 101;
    ExpectAnswers({{"new\\a.txt", later}, {"NEW\\A.TXT", later}});
    ASSERT_EQ(ZipDeleteFile(handle_, "new\\a.txt", 0), 0);
    ExpectAnswers({{"new\\a.txt", 207 - later}});
}

// Half of a few hundred entries deleted by name, folders among them, in an order that is
// not the table's: every name resolves to its own entry up to the end.
TEST_F(NameLookupTest, DeletingHalfByNameKeepsEveryOtherNameRight) {
    std::vector<Entry> entries;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        // Built by appending: GCC 12 at -O3 warns falsely of "literal" + std::string.
        std::string folder("d");
        folder.append(std::to_string(i % 7));
        std::string name("f");
        name.append(std::to_string(i)).append(".bin");
        entries.push_back(File(1 + i % 2, folder + '\xFF', name, size_t(200 + i)));
        names.push_back(folder.append(1, '\\').append(name));
    }
    Open(Archive(entries));
    std::vector<int> odd;
    for (int i = 1; i < 300; i += 2) odd.push_back(i);
    for (size_t k = 0; k < odd.size(); ++k) std::swap(odd[k], odd[(k * 61) % odd.size()]);
    for (int i : odd) ASSERT_EQ(ZipDeleteFile(handle_, names[size_t(i)].c_str(), 0), 0) << i;
    auto check = [&] {
        for (int i = 0; i < 300; ++i) {
            EXPECT_EQ(SizeOf(names[size_t(i)].c_str()), i % 2 == 0 ? 200 + i : -1) << i;
        }
    };
    check();
    ASSERT_EQ(ZipPack(handle_), 0);
    ExpectPeerReads({"d4/f298.bin", "d0/f0.bin"}, {"f299.bin", "f1.bin"});
    Reopen();
    check();
    int32_t code = 0;
    EXPECT_EQ(Extract("D4\\F298.BIN", &code), Pattern(498, 498));
    EXPECT_EQ(code, 0);
}

}  // namespace
