// Whatever path an archive stores, an extracted entry lands below the destination: roots,
// drives and UNC prefixes are stripped; ".", ".." and empty components dropped; the
// destination is never cut back to its drive. Hand-made archives of all three header
// levels. And every output path the system takes extracts, up to its last character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arclha.h"
#include "extract_test_support.h"
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

using namespace extract_test;

// A folder name that shows a leak at once wherever it appears.
const std::string kEvil = "arclha-evil-x";

struct PathCase {
    std::string directory;  // as stored (level 0: in front of the name)
    std::string name;
    std::string expected;  // below the destination, "/"-separated
};

std::vector<PathCase> HostileCases() {
    const std::string x = kEvil;
    return {
        {"\\" + x + "\\", "f1.txt", x + "/f1.txt"},
        {"/" + x + "/", "f2.txt", x + "/f2.txt"},
        {"C:", "f3.txt", "f3.txt"},
        {"C:\\" + x + "\\", "f4.txt", x + "/f4.txt"},
        {"\\\\server\\share\\" + x + "\\", "f5.txt", x + "/f5.txt"},
        {".\\..\\..\\" + x + "\\", "f6.txt", x + "/f6.txt"},
        {"a\\\\\\b\\.\\", "f7.txt", "a/b/f7.txt"},
        {"..\\", "f8.txt", "f8.txt"},
        {"a\\..\\..\\b\\", "f9.txt", "a/b/f9.txt"},
        {"\\\\?\\C:\\" + x + "\\", "f10.txt", x + "/f10.txt"},
        {"", "../../f11.txt", "f11.txt"},
        {"", "/" + x + "/f12.txt", x + "/f12.txt"},
        {"", "C:/f13.txt", "f13.txt"},
        {"", "./f14.txt", "f14.txt"},
        {"", "//server/share/f15.txt", "f15.txt"},
        {"", "a//b/. ./f16.txt", "a/b/f16.txt"},
    };
}

class ExtractPathsTest : public ::testing::TestWithParam<int> {
protected:
    // The destination lies two folders deep in the work folder, so that anything written
    // beside or above it shows in the work folder's listing.
    ExtractPathsTest() : dest_(work_.path() / "a" / "b" / "dest") { fs::create_directories(dest_); }
    // With a drive in front natively too (C: is the root there), so that a stored root
    // would meet a destination with a drive.
    std::string Dest() const {
        std::string path = LibraryPath(dest_);
        if (path.size() > 1 && path[0] == '/') path = "C:" + path;
        return path;
    }

    TempDir archives_;
    TempDir work_;
    fs::path dest_;
};

TEST_P(ExtractPathsTest, StoredPathsStayBelowTheDestination) {
    const int level = GetParam();
    std::vector<Entry> entries;
    for (const PathCase& c : HostileCases()) {
        Bytes data(c.name.begin(), c.name.end());
        entries.push_back(Stored(level, c.directory, c.name, data));
    }
    OpenArchive archive(archives_ / "hostile.lzh", Archive(entries));
    ASSERT_EQ(archive.result(), 0);
    uint16_t count = 0;
    ASSERT_EQ(ZipGetInfo(archive.handle(), ARCLHA_ARCHIVE_ENTRY_COUNT, &count, 2, nullptr), 0);
    ASSERT_EQ(count, entries.size());

    std::vector<std::string> expected = {"a", "a/b", "a/b/dest"};
    const std::vector<PathCase> cases = HostileCases();
    for (uint16_t i = 0; i < count; ++i) {
        const PathCase& c = cases[i];
        SCOPED_TRACE(c.directory + "|" + c.name);
        for (uint32_t usePaths : {1u, 0u}) {
            // Without paths the stored directory, hostile or not, plays no part: only the
            // name (with the parts it holds itself) counts. (Level 0 stores one path, which
            // the reader splits at backslashes only.)
            const bool nameHoldsAll =
                c.directory.empty() || (level == 0 && c.directory.find('/') != std::string::npos);
            const fs::path relative = usePaths != 0 || nameHoldsAll
                                          ? fs::path(c.expected)
                                          : fs::path(c.expected).filename();
            const fs::path target = dest_ / relative;
            fs::create_directories(target.parent_path());
            ASSERT_EQ(ZipExtractFile(archive.handle(), nullptr, i, Dest().c_str(), nullptr,
                                     usePaths, nullptr),
                      0);
            EXPECT_EQ(ReadAll(target), Bytes(c.name.begin(), c.name.end()));
            for (fs::path p = relative; !p.empty(); p = p.parent_path())
                expected.push_back("a/b/dest/" + p.generic_string());
        }
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(work_.Listing(), expected);
    EXPECT_TRUE(archives_.Listing() == std::vector<std::string>{"hostile.lzh"});
    // Nor at the root of the drive, where a stored root used to lead.
    std::error_code ignored;
#ifdef _WIN32
    fs::path root = fs::path(Dest()).root_path();
#else
    fs::path root = "/";
#endif
    EXPECT_FALSE(fs::exists(root / kEvil, ignored));
    EXPECT_FALSE(fs::exists(root / "f3.txt", ignored));
}

INSTANTIATE_TEST_SUITE_P(HeaderLevels, ExtractPathsTest, ::testing::Values(0, 1, 2));

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif
// The longest output path that extracts, natively and in both DLLs: MAX_PATH less the zero,
// as the ANSI file calls take it without long-path support (Wine's would take one more).
constexpr size_t kLongestPath = 259;

// A folder below base whose path, as the library takes it, has exactly `length` characters.
std::string FolderOfLength(const fs::path& base, size_t length) {
    std::string path = LibraryPath(base);
    while (length - path.size() > 150) path += kSeparator + std::string(100, 'f');
    path += kSeparator + std::string(length - path.size() - 1, 'g');
    fs::create_directories(path);
    return path;
}

#ifdef _WIN32
// The runtime's folder walks fail on long paths (from 260 characters they list the current
// folder instead): the system's wide calls, with the prefix that lifts their limit. The
// paths here are ASCII.
std::wstring LongPath(const std::string& path) {
    return L"\\\\?\\" + std::wstring(path.begin(), path.end());
}

template <typename Visit>
void ForEachInFolder(const std::wstring& folder, Visit visit) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") visit(name, found.dwFileAttributes);
    } while (FindNextFileW(h, &found));
    FindClose(h);
}

void RemoveFolder(const std::wstring& folder) {
    ForEachInFolder(folder, [&](const std::wstring& name, DWORD attributes) {
        const std::wstring path = folder + L"\\" + name;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            RemoveFolder(path);
        } else {
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
    });
    RemoveDirectoryW(folder.c_str());
}
#endif

// Names of what a folder holds, sorted.
std::vector<std::string> FolderListing(const std::string& folder) {
    std::vector<std::string> names;
#ifdef _WIN32
    ForEachInFolder(LongPath(folder), [&](const std::wstring& name, DWORD) {
        names.push_back(std::string(name.begin(), name.end()));
    });
#else
    for (auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
#endif
    std::sort(names.begin(), names.end());
    return names;
}

class ExtractLongPathsTest : public ::testing::Test {
protected:
    void TearDown() override { ClearWork(); }
    // Removes the deep folders of a case.
    void ClearWork() {
        for (auto& item : fs::directory_iterator(work_.path())) {
#ifdef _WIN32
            RemoveFolder(LongPath(LibraryPath(item.path())));
#else
            fs::remove_all(item.path());
#endif
        }
    }

    TempDir archives_;
    TempDir work_;
};

// Lengths around the limit and beyond, with names shorter and longer than a temporary name
// beside them would be: the call succeeds up to 259 characters, and the file holds the
// entry's bytes; beyond, 206, and nothing is made.
TEST_F(ExtractLongPathsTest, EveryPathTheSystemTakesExtracts) {
    const Bytes data = Pattern(5000);
    OpenArchive archive(archives_ / "a.lzh", Archive({Stored(1, "", "entry.bin", data)}));
    ASSERT_EQ(archive.result(), 0);
    const size_t lengths[] = {249, 250, 251, 252, 253, 254, 255, 256, 257, 258,
                              259, 260, 261, 262, 265, 270, 271, 272, 280};
    for (size_t nameLength : {1, 2, 7, 8, 9, 40}) {
        const std::string name(nameLength, 'n');
        for (size_t length : lengths) {
            SCOPED_TRACE(std::to_string(length) + " with a name of " + std::to_string(nameLength));
            const std::string dest = FolderOfLength(work_.path(), length - 1 - nameLength);
            const std::string target = dest + kSeparator + name;
            ASSERT_EQ(target.size(), length);
            const bool takes = length <= kLongestPath;
            EXPECT_EQ(ZipExtractFile(archive.handle(), nullptr, 0, dest.c_str(), name.c_str(), 0,
                                     nullptr),
                      takes ? 0 : ARCLHA_PATH_TOO_LONG);
            if (takes) {
                EXPECT_EQ(ReadAll(target), data);
                EXPECT_EQ(FolderListing(dest), std::vector<std::string>{name});
            } else {
                EXPECT_EQ(FolderListing(dest), std::vector<std::string>{});
            }
            ClearWork();
        }
    }
}

// Near the limit, where no temporary file may fit beside the target, what stood at the
// path is replaced by a good entry, kept when the entry is refused before anything is
// written (or cannot be replaced), and never left half-written.
TEST_F(ExtractLongPathsTest, AFileThatStoodAtALongPathIsReplacedOrKeptNeverCut) {
    const Bytes data = Pattern(70000);
    Entry flipped = Stored(2, "", "n", data);
    flipped.packed[60000] ^= 0x04;
    Entry longer = ZeroRunEntry(2, "n", 1, 256);  // 64 KiB of zeros, CRC 0 whatever the size
    longer.originalSize -= 1;
    Entry lh6 = Stored(2, "", "n", data);
    lh6.method = "-lh3-";  // listed, not decoded
    OpenArchive archive(archives_ / "a.lzh",
                        Archive({Stored(2, "", "n", data), flipped, longer, lh6}));
    ASSERT_EQ(archive.result(), 0);
    const Bytes precious(100000, 'p');
    for (size_t length = 249; length <= 262; ++length) {
        SCOPED_TRACE(length);
        const std::string dest = FolderOfLength(work_.path(), length - 2);
        const std::string target = dest + kSeparator + "n";
        if (target.size() > kLongestPath) break;
        auto extract = [&](uint16_t index, bool readOnly) {
            WriteAll(target, precious);
            if (readOnly) fs::permissions(target, fs::perms::all, fs::perm_options::remove);
            return ZipExtractFile(archive.handle(), nullptr, index, dest.c_str(), nullptr, 0,
                                  nullptr);
        };
        const std::vector<std::string> justTheTarget{"n"};

        EXPECT_EQ(extract(0, false), 0);
        EXPECT_EQ(ReadAll(target), data);
        EXPECT_EQ(FolderListing(dest), justTheTarget);

        for (uint16_t index : {1, 2}) {
            SCOPED_TRACE(index);
            EXPECT_EQ(extract(index, false), ARCLHA_DATA_ERROR);
            // The old file, or (written directly, as replacing it) nothing.
            const std::vector<std::string> listing = FolderListing(dest);
            EXPECT_TRUE(listing.empty() ||
                        (listing == justTheTarget && ReadAll(target) == precious));
        }

        EXPECT_EQ(extract(3, false), ARCLHA_METHOD_NOT_SUPPORTED);
        EXPECT_EQ(ReadAll(target), precious);
        EXPECT_EQ(FolderListing(dest), justTheTarget);

        EXPECT_EQ(extract(0, true), 5);  // a read-only file is not replaced
        EXPECT_EQ(FolderListing(dest), justTheTarget);
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(ReadAll(target), precious);
        ClearWork();
    }
}

}  // namespace
