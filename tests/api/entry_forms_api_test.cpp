// Entries of other programs' kinds, as a host meets them through the exports: a symbolic
// link and a folder without its attribute extract to nothing, a size beyond 32 bits is
// listed and refused with nothing written, and a Unix time in a level-1 header is the
// entry's time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arclha.h"
#include "extract_test_support.h"

namespace {

using namespace extract_test;

std::string Le64(uint64_t v) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[size_t(i)] = char(v >> (8 * i));
    return s;
}

std::string Le32(uint32_t v) {
    return Le64(v).substr(0, 4);
}

class EntryFormsTest : public testing::Test {
protected:
    TempDir work_;
    TempDir out_;

    std::string Out() const { return LibraryPath(out_.path()); }
};

TEST_F(EntryFormsTest, LinksAndFoldersExtractToNothing) {
    Entry link;
    link.level = 0;
    link.method = "-lhd-";
    link.name = "current|release-2.1";
    link.attributes = 0x20;
    Entry folder;
    folder.level = 2;
    folder.method = "-lhd-";
    folder.directory = "docs\\";
    folder.attributes = 0x20;  // as Unix and OS-9 tools write it
    OpenArchive archive(work_ / "a.lzh", Archive({link, folder}));
    ASSERT_EQ(archive.result(), 0);
    char name[32] = {};
    ASSERT_EQ(ZipGetFileInfo(archive.handle(), nullptr, nullptr, 0, ARCLHA_FILE_NAME, name,
                             sizeof name, nullptr),
              0);
    EXPECT_STREQ(name, "current");
    for (uint16_t i : {0, 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ZipExtractFile(archive.handle(), nullptr, i, Out().c_str(), nullptr, 1, nullptr),
                  0);
    }
    EXPECT_TRUE(out_.Listing().empty());
}

TEST_F(EntryFormsTest, ASizeBeyondThirtyTwoBitsIsListedAndRefused) {
    Entry big = Stored(2, "", "huge.bin", Pattern(10));
    big.extended = {{0x42, Le64(10) + Le64(0x100000005ull)}};
    Entry after = Stored(2, "", "after.txt", Pattern(20));
    OpenArchive archive(work_ / "a.lzh", Archive({big, after}));
    ASSERT_EQ(archive.result(), 0);
    uint16_t count = 0;
    EXPECT_EQ(ZipGetInfo(archive.handle(), ARCLHA_ARCHIVE_ENTRY_COUNT, &count, 2, nullptr), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ZipExtractFile(archive.handle(), nullptr, 0, Out().c_str(), nullptr, 0, nullptr),
              ARCLHA_FILE_TOO_LARGE);
    EXPECT_TRUE(out_.Listing().empty());
    EXPECT_EQ(ZipExtractFile(archive.handle(), nullptr, 1, Out().c_str(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(ReadAll(out_ / "after.txt"), Pattern(20));
}

TEST_F(EntryFormsTest, AUnixTimeInALevel1HeaderIsTheEntrysTime) {
    // An odd second, which no DOS time holds: the file gets the very second.
    const uint32_t seconds = 1300000001;
    Entry e = Stored(1, "", "t.txt", Pattern(30));
    e.extended = {{0x54, Le32(seconds)}};
    OpenArchive archive(work_ / "a.lzh", Archive({e}));
    ASSERT_EQ(archive.result(), 0);
    ASSERT_EQ(ZipExtractFile(archive.handle(), nullptr, 0, Out().c_str(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(FileTimeSeconds(out_ / "t.txt"), int64_t(seconds));
}

}  // namespace
