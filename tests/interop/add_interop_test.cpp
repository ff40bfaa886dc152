// Archives that the library writes from files on disk, at header levels 0, 1 and 2, with
// text, binary, runs, random and empty files in nested folders: lhasa, 7-Zip and jlha test
// them clean, and lhasa and jlha extract every file byte-identical to its source. The same
// through the command-line host's `a` command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "api/extract_test_support.h"
#include "arclha.h"
#include "interop/shell_support.h"

namespace {

using interop::PeersInstalled;
using interop::Quote;
using interop::Shell;
using interop::ShellRun;

using namespace extract_test;

// Source text: the library's own sources, as a user's files would be.
Bytes SourceText(size_t size) {
    Bytes text;
    for (auto& item :
         fs::recursive_directory_iterator(fs::path(ARCLHA_FIXTURES_DIR) / ".." / ".." / "src")) {
        if (!item.is_regular_file()) continue;
        const Bytes part = ReadAll(item.path());
        text.insert(text.end(), part.begin(), part.end());
        if (text.size() >= size) break;
    }
    text.resize(std::min(text.size(), size));
    return text;
}

struct File {
    std::string path;  // relative, with "/"
    Bytes data;
};

std::vector<File> Files() {
    Bytes binary = ReadAll(fs::path(ARCLHA_FIXTURES_DIR) / "sample.lzh");
    while (binary.size() < 300000) binary.insert(binary.end(), binary.begin(), binary.end());
    return {
        {"empty.txt", {}},
        {"one.txt", {'x'}},
        {"docs/text-8448.txt", SourceText(8448)},
        {"docs/text.txt", SourceText(900000)},
        {"docs/deep/run.bin", Bytes(200000, 0)},
        {"docs/deep/random.bin", Pattern(70000, 3)},
        {"bin/sample-many.bin", binary},
    };
}

class AddInterop : public ::testing::Test {
protected:
    void SetUp() override {
        for (const File& f : Files()) {
            fs::create_directories((tree_ / f.path).parent_path());
            WriteAll(tree_ / f.path, f.data);
        }
    }

    // Every peer tests the archive clean and lhasa and jlha extract the tree back.
    void ExpectPeersRead(const fs::path& archive) {
        for (const std::string& test :
             {"lhasa t " + Quote(archive), "7zz t " + Quote(archive), "jlha t " + Quote(archive)}) {
            const ShellRun run = Shell(test);
            EXPECT_EQ(run.status, 0) << test << "\n" << run.output;
        }
        for (const std::string& peer : {std::string("lhasa x"), std::string("jlha x")}) {
            TempDir out;
            const ShellRun run =
                Shell("cd " + Quote(out.path()) + " && " + peer + " " + Quote(archive));
            EXPECT_EQ(run.status, 0) << peer << "\n" << run.output;
            for (const File& f : Files()) {
                EXPECT_TRUE(ReadAll(out / f.path) == f.data) << peer << ": " << f.path;
            }
        }
    }

    TempDir tree_;
    TempDir work_;
};

TEST_F(AddInterop, EveryLevelIsReadByThePeers) {
    ASSERT_TRUE(PeersInstalled({"lhasa", "7zz", "jlha"}));
    for (uint32_t level : {0u, 1u, 2u}) {
        SCOPED_TRACE(level);
        const fs::path archive = work_ / ("level" + std::to_string(level) + ".lzh");
        ARCLHA_HANDLE handle = nullptr;
        ASSERT_EQ(ZipCreate(LibraryPath(archive).c_str(), ARCLHA_TYPE_LHA, &handle, nullptr), 0);
        for (const File& f : Files()) {
            std::string stored = f.path;
            for (char& c : stored) {
                if (c == '/') c = '\\';
            }
            ASSERT_EQ(ZipAddFileEx(handle, LibraryPath(tree_ / f.path).c_str(), stored.c_str(),
                                   nullptr, 1, nullptr, nullptr, 0, level),
                      0)
                << f.path;
        }
        ASSERT_EQ(ZipPack(handle), 0);
        ASSERT_EQ(ZipClose(handle), 0);
        ExpectPeersRead(archive);
    }
}

// The longest path a level-0 or level-1 header holds (its size byte counts the base header
// too: 233 and 230 characters), and a long one at level 2, are written so that every peer
// reads them back; one character more at levels 0 and 1 is refused with 206 and the archive
// keeps what it had.
TEST_F(AddInterop, TheLongestPathOfEachLevelIsReadByThePeers) {
    ASSERT_TRUE(PeersInstalled({"lhasa", "7zz", "jlha"}));
    const struct {
        uint32_t level;
        std::string directory;  // stored with "\\"
        size_t longest;         // of the name
    } cases[] = {
        {0, "", 233},
        {0, "docs", 228},  // "docs\\" and the name share the name field
        {1, "docs", 230},
        {2, "docs", 220},  // not its longest (that depends on the extended headers)
    };
    const fs::path source = tree_ / "one.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " in '" << c.directory << "'");
        const fs::path archive = work_ / ("long" + std::to_string(c.level) + ".lzh");
        fs::remove(archive);
        const std::string name(c.longest, 'n');
        const std::string stored = c.directory.empty() ? name : c.directory + "\\" + name;
        ARCLHA_HANDLE handle = nullptr;
        ASSERT_EQ(ZipCreate(LibraryPath(archive).c_str(), ARCLHA_TYPE_LHA, &handle, nullptr), 0);
        const std::string archivePath = c.directory.empty() ? "" : c.directory + "\\";
        ASSERT_EQ(ZipAddFileEx(handle, LibraryPath(source).c_str(), archivePath.c_str(),
                               name.c_str(), 1, nullptr, nullptr, 0, c.level),
                  0);
        if (c.level < 2) {
            EXPECT_EQ(ZipAddFileEx(handle, LibraryPath(source).c_str(), archivePath.c_str(),
                                   (name + "n").c_str(), 1, nullptr, nullptr, 0, c.level),
                      ARCLHA_PATH_TOO_LONG);
        }
        ASSERT_EQ(ZipPack(handle), 0);
        ASSERT_EQ(ZipClose(handle), 0);

        ASSERT_EQ(ZipOpen(LibraryPath(archive).c_str(), &handle, 0, nullptr), 0);
        uint8_t count[2] = {};
        ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr);
        EXPECT_EQ(count[0] | (count[1] << 8), 1);
        std::vector<char> found(1024);
        EXPECT_EQ(ZipGetFileInfo(handle, nullptr, nullptr, 0, ARCLHA_FILE_NAME, found.data(),
                                 uint16_t(found.size()), nullptr),
                  0);
        EXPECT_EQ(std::string(found.data()), name);
        ZipClose(handle);
        for (const std::string& peer :
             {std::string("lhasa v "), std::string("jlha v "), std::string("7zz l ")}) {
            const ShellRun run = Shell(peer + Quote(archive));
            EXPECT_EQ(run.status, 0) << peer << "\n" << run.output;
            EXPECT_NE(run.output.find(name), std::string::npos) << peer << "\n" << run.output;
        }
        const ShellRun test = Shell("lhasa t " + Quote(archive));
        EXPECT_EQ(test.status, 0) << test.output;
    }
}

TEST_F(AddInterop, TheHostAddsAFolderTree) {
    ASSERT_TRUE(PeersInstalled({"lhasa", "7zz", "jlha"}));
    const fs::path archive = work_ / "host.lzh";
    const ShellRun run = Shell("cd " + Quote(tree_.path()) + " && " + ARCLHA_TOOL + " a " +
                               Quote(archive) + " empty.txt one.txt docs bin");
    ASSERT_EQ(run.status, 0) << run.output;
    ExpectPeersRead(archive);
}

// A ZIP archive of folders and an empty file, as the library writes it, reads clean in
// unzip, 7-Zip and Python's zipfile.
TEST_F(AddInterop, ZipFoldersAndEmptyFilesAreReadByThePeers) {
    ASSERT_TRUE(PeersInstalled({"unzip", "7zz", "python3"}));
    const fs::path archive = work_ / "folders.zip";
    ARCLHA_HANDLE handle = nullptr;
    ASSERT_EQ(ZipCreate(LibraryPath(archive).c_str(), ARCLHA_TYPE_ZIP, &handle, nullptr), 0);
    ASSERT_EQ(ZipAddDirEntry(handle, LibraryPath(tree_ / "docs").c_str(), nullptr, 0, nullptr), 0);
    ASSERT_EQ(ZipAddFile(handle, LibraryPath(tree_ / "empty.txt").c_str(), "docs\\x", nullptr, 1,
                         nullptr, nullptr, 0),
              0);
    EXPECT_EQ(ZipAddFile(handle, LibraryPath(tree_ / "one.txt").c_str(), nullptr, nullptr, 1,
                         nullptr, nullptr, 0),
              ARCLHA_METHOD_NOT_SUPPORTED);
    ASSERT_EQ(ZipAddFile(handle, LibraryPath(tree_ / "empty.txt").c_str(), "locked\\x", nullptr, 1,
                         "pass word", nullptr, 0),
              0);
    ASSERT_EQ(ZipPack(handle), 0);
    ASSERT_EQ(ZipClose(handle), 0);
    for (const std::string& test :
         {"unzip -t -P 'pass word' " + Quote(archive), "7zz t '-ppass word' " + Quote(archive),
          "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
          "z.setpassword(b'pass word'); assert z.testzip() is None; "
          "assert z.namelist() == ['docs/', 'docs/empty.txt', 'locked/empty.txt']; "
          "assert [i.flag_bits & 1 for i in z.infolist()] == [0, 0, 1]\" " +
              Quote(archive)}) {
        const ShellRun run = Shell(test);
        EXPECT_EQ(run.status, 0) << test << "\n" << run.output;
    }
}

// `arclha c --type T`: the archive of each type is read by its peers; a file the type cannot
// hold is named, skipped, and makes the exit status say so.
TEST_F(AddInterop, TheHostCreatesEveryType) {
    ASSERT_TRUE(PeersInstalled({"unzip", "python3", "nomarch", "arc", "lhasa"}));
    const struct {
        const char* type;
        const char* name;
        const char* paths;
        int exit;
        std::string test;
    } cases[] = {
        {"zip", "c.zip", "empty.txt docs", 1, "unzip -t "},
        {"zip", "e.zip", "empty.txt", 0, "python3 -m zipfile -t "},
        {"arc", "c.arc", "empty.txt", 0, "nomarch -t "},
        {"pak", "c.pak", "empty.txt", 0, "arc t "},
        {"lha", "c.lzh", "empty.txt one.txt docs", 0, "lhasa t "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path archive = work_ / c.name;
        const ShellRun run = Shell("cd " + Quote(tree_.path()) + " && " + ARCLHA_TOOL +
                                   " c --type " + c.type + " " + Quote(archive) + " " + c.paths);
        EXPECT_EQ(run.status, c.exit) << run.output;
        if (c.exit != 0) {
            EXPECT_NE(run.output.find("skipped: this archive type holds only empty files"),
                      std::string::npos)
                << run.output;
        }
        const ShellRun test = Shell(c.test + Quote(archive));
        EXPECT_EQ(test.status, 0) << c.test << "\n" << test.output;
    }
}

}  // namespace

namespace {

// The entry's method identifier as a fresh open of the archive reads it.
std::string MethodIdOf(ARCLHA_HANDLE handle, const std::string& stored) {
    char id[6] = {};
    uint16_t size = 0;
    const size_t cut = stored.rfind('\\');
    const std::string name = cut == std::string::npos ? stored : stored.substr(cut + 1);
    const std::string directory = cut == std::string::npos ? "" : stored.substr(0, cut + 1);
    if (ZipGetFileInfo(handle, name.c_str(), directory.c_str(), 0, ARCLHA_FILE_METHOD_ID, id,
                       sizeof id, &size) != 0)
        return "?";
    return std::string(id, 5);
}

std::string Stored(const std::string& path) {
    std::string stored = path;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    return stored;
}

}  // namespace

// Methods 16 and 17 write -lh6- and -lh7- entries (data they do not make smaller stored):
// the handle that wrote them extracts them, and so do a fresh open and every peer.
TEST_F(AddInterop, Lh6AndLh7AreReadByUsAndByThePeers) {
    ASSERT_TRUE(PeersInstalled({"lhasa", "7zz", "jlha"}));
    for (const uint32_t method : {uint32_t(ARCLHA_METHOD_LH6), uint32_t(ARCLHA_METHOD_LH7)}) {
        SCOPED_TRACE(method);
        const std::string id = method == ARCLHA_METHOD_LH6 ? "-lh6-" : "-lh7-";
        const fs::path archive = work_ / ("m" + std::to_string(method) + ".lzh");
        ARCLHA_HANDLE handle = nullptr;
        ASSERT_EQ(ZipCreate(LibraryPath(archive).c_str(), ARCLHA_TYPE_LHA, &handle, nullptr), 0);
        for (const File& f : Files()) {
            ASSERT_EQ(ZipAddFileEx(handle, LibraryPath(tree_ / f.path).c_str(),
                                   Stored(f.path).c_str(), nullptr, method, nullptr, nullptr, 0, 2),
                      0)
                << f.path;
        }
        // The writing handle extracts with the window it wrote.
        {
            TempDir out;
            ASSERT_EQ(ZipExtractFile(handle, "docs\\text.txt", 0, LibraryPath(out.path()).c_str(),
                                     nullptr, 0, nullptr),
                      0);
            EXPECT_TRUE(ReadAll(out / "text.txt") == SourceText(900000));
        }
        ASSERT_EQ(ZipPack(handle), 0);
        ASSERT_EQ(ZipClose(handle), 0);
        ExpectPeersRead(archive);

        ASSERT_EQ(ZipOpen(LibraryPath(archive).c_str(), &handle, 0, nullptr), 0);
        TempDir out;
        for (const File& f : Files()) {
            SCOPED_TRACE(f.path);
            const bool stored = f.data.size() <= 1 || f.path.find("random") != std::string::npos;
            EXPECT_EQ(MethodIdOf(handle, Stored(f.path)), stored ? "-lh0-" : id);
            const std::string name = fs::path(f.path).filename().string();
            ASSERT_EQ(ZipExtractFile(handle, Stored(f.path).c_str(), 0,
                                     LibraryPath(out.path()).c_str(), nullptr, 0, nullptr),
                      0);
            EXPECT_TRUE(ReadAll(out / name) == f.data);
        }
        ASSERT_EQ(ZipClose(handle), 0);
    }
}

// `a -lh5|-lh6|-lh7` and `c --type lha -lh5|-lh6|-lh7` choose the method; on another type,
// or with two, the options are a usage error.
TEST_F(AddInterop, TheHostChoosesLh6AndLh7) {
    ASSERT_TRUE(PeersInstalled({"lhasa"}));
    const struct {
        const char* command;
        int exit;
        const char* method;  // of docs/text.txt; null: no archive
    } cases[] = {
        {" a -lh7 ", 0, "-lh7-"},
        {" a -lh6 ", 0, "-lh6-"},
        {" a ", 0, "-lh5-"},
        {" c --type lha -lh6 ", 0, "-lh6-"},
        {" c -lh7 ", 0, "-lh7-"},
        {" c -lh5 ", 0, "-lh5-"},
        {" c --type zip -lh7 ", 2, nullptr},
        {" a -lh6 -lh7 ", 2, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const fs::path archive = work_ / ("host" + std::to_string(n++) + ".lzh");
        const ShellRun run = Shell("cd " + Quote(tree_.path()) + " && " + ARCLHA_TOOL + " -q" +
                                   c.command + Quote(archive) + " docs/text.txt");
        EXPECT_EQ(run.status, c.exit) << run.output;
        if (c.method == nullptr) {
            EXPECT_FALSE(fs::exists(archive));
            continue;
        }
        const ShellRun list = Shell("lhasa v " + Quote(archive));
        EXPECT_NE(list.output.find(c.method), std::string::npos) << list.output;
        EXPECT_EQ(Shell("lhasa t " + Quote(archive)).status, 0);
    }
}
