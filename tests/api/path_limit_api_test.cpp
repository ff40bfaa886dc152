// The path limit the exported functions give, the same natively and in both DLLs: paths of
// up to 259 characters (MAX_PATH less its zero, as the ANSI file calls take them without
// long-path support) work; one more gives ARCLHA_PATH_TOO_LONG (206) and touches nothing.
#include <gtest/gtest.h>

#include <string>

#include "arclha.h"
#include "extract_test_support.h"

namespace {

using namespace extract_test;

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif
constexpr size_t kLongestPath = 259;

// A path below base of exactly `length` characters, as the library takes it, ending in
// `ending`; its folders are made.
std::string PathOfLength(const fs::path& base, size_t length, const std::string& ending) {
    std::string folder = LibraryPath(base);
    while (length - folder.size() > 150) folder += kSeparator + std::string(100, 'f');
    fs::create_directories(folder);
    return folder + kSeparator + std::string(length - folder.size() - 1 - ending.size(), 'n') +
           ending;
}

class PathLimitTest : public ::testing::TestWithParam<size_t> {
protected:
    size_t length() const { return GetParam(); }
    int32_t expected() const { return length() <= kLongestPath ? ARCLHA_OK : ARCLHA_PATH_TOO_LONG; }
    TempDir work_;
};

TEST_P(PathLimitTest, ZipCreate) {
    const std::string path = PathOfLength(work_.path(), length(), ".lzh");
    ASSERT_EQ(path.size(), length());
    ARCLHA_HANDLE handle = nullptr;
    EXPECT_EQ(ZipCreate(path.c_str(), ARCLHA_TYPE_LHA, &handle, nullptr), expected());
    if (handle != nullptr) {
        EXPECT_EQ(ZipClose(handle), ARCLHA_OK);
    }
    EXPECT_EQ(fs::exists(path), expected() == ARCLHA_OK);
}

TEST_P(PathLimitTest, ZipOpen) {
    const std::string path = PathOfLength(work_.path(), length(), ".lzh");
    WriteAll(path, Archive({Stored(1, "", "a.txt", Pattern(100))}));
    ARCLHA_HANDLE handle = nullptr;
    EXPECT_EQ(ZipOpen(path.c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr), expected());
    EXPECT_EQ(handle != nullptr, expected() == ARCLHA_OK);
    if (handle != nullptr) {
        EXPECT_EQ(ZipClose(handle), ARCLHA_OK);
    }
    EXPECT_EQ(ReadAll(path), Archive({Stored(1, "", "a.txt", Pattern(100))}));
}

TEST_P(PathLimitTest, ZipAddFileSource) {
    const std::string source = PathOfLength(work_.path() / "in", length(), ".txt");
    WriteAll(source, Pattern(1000));
    const std::string archive = LibraryPath(work_.path() / "a.lzh");
    ARCLHA_HANDLE handle = nullptr;
    ASSERT_EQ(ZipCreate(archive.c_str(), ARCLHA_TYPE_LHA, &handle, nullptr), ARCLHA_OK);
    EXPECT_EQ(ZipAddFile(handle, source.c_str(), nullptr, "a.txt", 1, nullptr, nullptr, 0),
              expected());
    EXPECT_EQ(ZipPack(handle), ARCLHA_OK);
    EXPECT_EQ(ZipClose(handle), ARCLHA_OK);

    // A fresh open holds the entry only when the add succeeded.
    ASSERT_EQ(ZipOpen(archive.c_str(), &handle, 0, nullptr), ARCLHA_OK);
    uint16_t count = 0xFFFF;
    EXPECT_EQ(ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, &count, sizeof count, nullptr),
              ARCLHA_OK);
    EXPECT_EQ(count, expected() == ARCLHA_OK ? 1 : 0);
    EXPECT_EQ(ZipClose(handle), ARCLHA_OK);
}

TEST_P(PathLimitTest, ZipExtractFileTarget) {
    const std::string archive = LibraryPath(work_.path() / "a.lzh");
    OpenArchive opened(archive, Archive({Stored(1, "", "a.txt", Pattern(100))}));
    ASSERT_EQ(opened.result(), ARCLHA_OK);
    const std::string target = PathOfLength(work_.path() / "out", length(), ".txt");
    const std::string folder = target.substr(0, target.rfind(kSeparator));
    const std::string name = target.substr(folder.size() + 1);
    EXPECT_EQ(ZipExtractFile(opened.handle(), nullptr, 0, folder.c_str(), name.c_str(), 0, nullptr),
              expected());
    EXPECT_EQ(ReadAll(target), expected() == ARCLHA_OK ? Pattern(100) : Bytes{});
}

INSTANTIATE_TEST_SUITE_P(AroundTheLimit, PathLimitTest, ::testing::Values(258, 259, 260, 261),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
