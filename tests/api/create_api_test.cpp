// ZipCreate: the empty archive of each type, open for adding or finished at once, and
// what a refused or failed create leaves at the path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "arclha.h"
#include "extract_test_support.h"

namespace {

using namespace extract_test;

class CreateTest : public ::testing::Test {
protected:
    std::string Path() const { return LibraryPath(work_ / "new.lzh"); }
    bool Exists() const { return fs::exists(work_ / "new.lzh"); }

    TempDir work_;
    TempDir out_;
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

// ---- Over an existing file -------------------------------------------------------------

// The name and the bytes of each entry a fresh open finds.
std::vector<std::pair<std::string, Bytes>> EntriesIn(const fs::path& archive,
                                                     const fs::path& scratch) {
    std::vector<std::pair<std::string, Bytes>> out;
    ARCLHA_HANDLE handle = nullptr;
    EXPECT_EQ(ZipOpen(LibraryPath(archive).c_str(), &handle, 0, nullptr), 0);
    if (handle == nullptr) return out;
    uint8_t count[2] = {};
    ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr);
    for (uint16_t i = 0; i < GetLe(count, 2); ++i) {
        char name[300] = {};
        ZipGetFileInfo(handle, nullptr, nullptr, i, ARCLHA_FILE_NAME, name, sizeof name - 1,
                       nullptr);
        EXPECT_EQ(
            ZipExtractFile(handle, nullptr, i, LibraryPath(scratch).c_str(), "x.bin", 0, nullptr),
            0);
        out.emplace_back(name, ReadAll(scratch / "x.bin"));
        fs::remove(scratch / "x.bin");
    }
    ZipClose(handle);
    return out;
}

// The names in the folder, sorted.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Over an existing archive the new one is written beside it under a temporary name, and
// takes its place, complete, at the first pack, or at the close (which packs what no pack
// wrote); until then a reader finds the old archive at the path.
TEST_F(CreateTest, OverAnExistingFileTheOldOneStaysUntilThePackOrTheClose) {
    const Bytes old = Archive({Stored(1, "", "old.txt", Pattern(3000, 4))});
    WriteAll(work_ / "source.bin", Pattern(20000, 5));
    const std::string source = LibraryPath(work_ / "source.bin");
    for (bool packed : {true, false}) {
        SCOPED_TRACE(packed ? "packed" : "closed without a pack");
        WriteAll(work_ / "new.lzh", old);
        ARCLHA_HANDLE handle = nullptr;
        ASSERT_EQ(ZipCreate(Path().c_str(), ARCLHA_TYPE_LHA, &handle, nullptr), 0);
        ASSERT_EQ(ZipAddFile(handle, source.c_str(), nullptr, nullptr, 1, nullptr, nullptr, 0), 0);
        EXPECT_EQ(ReadAll(work_ / "new.lzh"), old);
        const std::vector<std::string> during = NamesIn(work_.path());
        ASSERT_EQ(during.size(), 3u);
        EXPECT_EQ(during[1].rfind("new.lzh.~", 0), 0u) << during[1];
        if (packed) {
            EXPECT_EQ(ZipPack(handle), 0);
            EXPECT_EQ(NamesIn(work_.path()), (std::vector<std::string>{"new.lzh", "source.bin"}));
        }
        EXPECT_EQ(ZipClose(handle), 0);
        EXPECT_EQ(NamesIn(work_.path()), (std::vector<std::string>{"new.lzh", "source.bin"}));
        const auto found = EntriesIn(work_ / "new.lzh", out_.path());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].first, "source.bin");
        EXPECT_EQ(found[0].second, Pattern(20000, 5));
    }
    // Without a handle the empty archive replaces the file at once.
    WriteAll(work_ / "new.lzh", old);
    ASSERT_EQ(ZipCreate(Path().c_str(), ARCLHA_TYPE_ZIP, nullptr, nullptr), 0);
    EXPECT_EQ(ReadAll(work_ / "new.lzh").size(), 22u);  // the ZIP end record alone
    EXPECT_EQ(NamesIn(work_.path()), (std::vector<std::string>{"new.lzh", "source.bin"}));
}

#ifndef _WIN32
// The new archive keeps the permissions of the file it replaces, as a pack does.
TEST_F(CreateTest, OverAnExistingFileItsPermissionsAreKept) {
    WriteAll(work_ / "new.lzh", Bytes(100, 'x'));
    fs::permissions(work_ / "new.lzh",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(ZipCreate(Path().c_str(), ARCLHA_TYPE_LHA, nullptr, nullptr), 0);
    EXPECT_EQ(fs::status(work_ / "new.lzh").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif

// The temporaries a killed writer left beside its archive go at the next writing call;
// those of another archive, and those a live writer holds, stay.
TEST_F(CreateTest, StaleTemporariesOfTheArchiveAloneAreRemoved) {
    WriteAll(work_ / "new.lzh", Archive({Stored(1, "", "a.txt", Pattern(100, 1))}));
    WriteAll(work_ / "new.lzh.~0123abcd.tmp", Bytes(10, 1));    // stale, ours
    WriteAll(work_ / "other.lzh.~0123abcd.tmp", Bytes(10, 1));  // another archive's
    WriteAll(work_ / "new.lzh.~notours.tmp", Bytes(10, 1));     // not a name we give
    WriteAll(work_ / "elsewhere.bin", Bytes(10, 1));
    // A live create over the same path holds its temporary.
    ARCLHA_HANDLE live = nullptr;
    const std::string livePath = LibraryPath(work_ / "new.lzh");
    ASSERT_EQ(ZipCreate(livePath.c_str(), ARCLHA_TYPE_LHA, &live, nullptr), 0);
    std::string held;
    for (const std::string& name : NamesIn(work_.path()))
        if (name.rfind("new.lzh.~", 0) == 0 && name != "new.lzh.~0123abcd.tmp" &&
            name != "new.lzh.~notours.tmp")
            held = name;
    ASSERT_FALSE(held.empty());

    ARCLHA_HANDLE handle = nullptr;
    ASSERT_EQ(ZipOpen(Path().c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr), 0);
    EXPECT_EQ(ZipDeleteFile(handle, nullptr, 0), 0);
    EXPECT_EQ(ZipClose(handle), 0);
    const std::vector<std::string> names = NamesIn(work_.path());
    EXPECT_EQ(names, (std::vector<std::string>{"elsewhere.bin", "new.lzh", held,
                                               "new.lzh.~notours.tmp", "other.lzh.~0123abcd.tmp"}));
    EXPECT_EQ(ZipClose(live), 0);
}

}  // namespace
