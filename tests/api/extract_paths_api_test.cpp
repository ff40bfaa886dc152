// Whatever path an archive stores, an extracted entry lands below the destination: roots,
// drives and UNC prefixes are stripped; ".", ".." and empty components dropped; the
// destination is never cut back to its drive. Hand-made archives of all three header
// levels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arclha.h"
#include "extract_test_support.h"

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

}  // namespace
