// ZipCreate: the empty archive of each type, open for adding or finished at once, and
// what a refused or failed create leaves at the path.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "arclha.h"
#include "extract_test_support.h"

namespace {

using namespace extract_test;

class CreateTest : public ::testing::Test {
protected:
    std::string Path() const { return LibraryPath(work_ / "new.lzh"); }
    bool Exists() const { return fs::exists(work_ / "new.lzh"); }

    TempDir work_;
};

TEST_F(CreateTest, EmptyArchivesOfTheTypesWithoutTrailer) {
    for (int32_t type : {ARCLHA_TYPE_LHA, ARCLHA_TYPE_NO_TRAILER}) {
        SCOPED_TRACE(type);
        WriteAll(work_ / "new.lzh", Bytes(1000, 'x'));  // replaced
        ARCLHA_HANDLE handle = nullptr;
        ASSERT_EQ(ZipCreate(Path().c_str(), type, &handle, nullptr), 0);
        ASSERT_NE(handle, nullptr);
        uint8_t value[4] = {};
        ASSERT_EQ(ZipGetInfo(handle, ARCLHA_ARCHIVE_TYPE, value, 4, nullptr), 0);
        EXPECT_EQ(GetLe(value, 4), uint32_t(type));
        ASSERT_EQ(ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, value, 2, nullptr), 0);
        EXPECT_EQ(GetLe(value, 2), 0u);
        // A new archive counts as changed: packing it writes its (empty) trailer.
        EXPECT_EQ(ZipPack(handle), 0);
        EXPECT_EQ(ZipClose(handle), 0);
        // An empty LHA archive is its end mark alone (some readers take no file of 0 bytes).
        EXPECT_EQ(ReadAll(work_ / "new.lzh"), type == ARCLHA_TYPE_LHA ? Bytes{0} : Bytes{});
    }
    // An empty LHA archive opens with no entries.
    ARCLHA_HANDLE handle = nullptr;
    ASSERT_EQ(ZipOpen(Path().c_str(), &handle, 0, nullptr), 0);
    uint8_t count[2] = {1, 1};
    ASSERT_EQ(ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr), 0);
    EXPECT_EQ(GetLe(count, 2), 0u);
    EXPECT_EQ(ZipClose(handle), 0);
}

TEST_F(CreateTest, WithoutAHandleTheArchiveIsFinishedAtOnce) {
    WriteAll(work_ / "new.lzh", Bytes(1000, 'x'));
    ASSERT_EQ(ZipCreate(Path().c_str(), ARCLHA_TYPE_LHA, nullptr, nullptr), 0);
    EXPECT_EQ(ReadAll(work_ / "new.lzh"), Bytes{0});
    // Nothing holds the file: it can be removed at once (also on Windows).
    EXPECT_TRUE(fs::remove(work_ / "new.lzh"));
}

// ZIP and ARC/PAK archives begin with their empty trailer, and packing an empty one writes
// it again: the 22-byte end record, the end marks 1A 00 FE 00.
TEST_F(CreateTest, EmptyArchivesWithATrailer) {
    const Bytes zipEnd = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes arcEnd = {0x1A, 0x00, 0xFE, 0x00};
    const struct {
        int32_t type;
        const Bytes& trailer;
    } cases[] = {{ARCLHA_TYPE_ZIP, zipEnd}, {ARCLHA_TYPE_ARC, arcEnd}, {ARCLHA_TYPE_PAK, arcEnd}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(ZipCreate(Path().c_str(), c.type, nullptr, nullptr), 0);
        EXPECT_EQ(ReadAll(work_ / "new.lzh"), c.trailer);
        ARCLHA_HANDLE handle = nullptr;
        ASSERT_EQ(ZipCreate(Path().c_str(), c.type, &handle, nullptr), 0);
        EXPECT_EQ(ZipPack(handle), 0);
        EXPECT_EQ(ZipClose(handle), 0);
        EXPECT_EQ(ReadAll(work_ / "new.lzh"), c.trailer);
    }
}

TEST_F(CreateTest, RefusedTypes) {
    // Types without a format row are refused before the file is touched: what stood at the
    // path stays.
    for (int32_t type : {6, 7, 0x7FFFFFFF, 0, -1}) {
        for (bool withHandle : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << type << (withHandle ? ", handle" : ""));
            WriteAll(work_ / "new.lzh", Bytes(10, 'x'));
            ARCLHA_HANDLE handle = reinterpret_cast<ARCLHA_HANDLE>(&handle);
            EXPECT_EQ(ZipCreate(Path().c_str(), type, withHandle ? &handle : nullptr, nullptr),
                      ARCLHA_INVALID_PARAMETER);
            if (withHandle) {
                EXPECT_EQ(handle, nullptr);
            }
            EXPECT_EQ(ReadAll(work_ / "new.lzh"), Bytes(10, 'x'));
        }
    }
}

TEST_F(CreateTest, FailuresToCreateTheFile) {
    ARCLHA_HANDLE handle = reinterpret_cast<ARCLHA_HANDLE>(&handle);
    const std::string missing = LibraryPath(work_ / "no" / "such" / "folder.lzh");
    EXPECT_EQ(ZipCreate(missing.c_str(), ARCLHA_TYPE_LHA, &handle, nullptr), 3);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(ZipCreate(nullptr, ARCLHA_TYPE_LHA, &handle, nullptr), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(handle, nullptr);
    const std::string tooLong = LibraryPath(work_ / std::string(300, 'n'));
    EXPECT_EQ(ZipCreate(tooLong.c_str(), ARCLHA_TYPE_LHA, &handle, nullptr), ARCLHA_PATH_TOO_LONG);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(CreateTest, ProgressBlock) {
    ArclhaProgressBlock block{};
    block.size = ARCLHA_PROGRESS_BLOCK_SIZE;
    block.total = block.done = 77;
    ArclhaProgressBlock ignored = block;
    ignored.size = 35;
    ARCLHA_HANDLE handle = nullptr;
    ASSERT_EQ(ZipCreate(Path().c_str(), ARCLHA_TYPE_LHA, &handle, &ignored), 0);
    EXPECT_EQ(ignored.total, 77u);
    EXPECT_EQ(ignored.done, 77u);
    EXPECT_EQ(ZipClose(handle), 0);
    ASSERT_EQ(ZipCreate(Path().c_str(), ARCLHA_TYPE_LHA, &handle, &block), 0);
    EXPECT_EQ(block.total, 100u);
    EXPECT_EQ(block.done, 0u);
    EXPECT_EQ(ZipClose(handle), 0);
}

}  // namespace
