// Folders recorded in ZIP archives through ZipAddDirEntry, judged from the file the pack
// leaves: the entry's stored path, attributes and time; refusals that add nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arclha.h"
#include "extract_test_support.h"

namespace {

using namespace extract_test;

// The stored names of a ZIP archive's central directory, in order.
std::vector<std::string> CentralNames(const Bytes& zip, std::vector<uint32_t>* attributes) {
    std::vector<std::string> names;
    for (size_t at = 0; at + 46 <= zip.size(); ++at) {
        if (GetLe(&zip[at], 4) != 0x02014B50) continue;
        const uint32_t nameLength = GetLe(&zip[at + 28], 2);
        names.emplace_back(reinterpret_cast<const char*>(&zip[at + 46]), nameLength);
        if (attributes != nullptr) attributes->push_back(GetLe(&zip[at + 38], 4));
        at += 45 + nameLength;
    }
    return names;
}

class AddDirectoryTest : public ::testing::Test {
protected:
    fs::path Archive() const { return work_ / "a.zip"; }
    TempDir work_;
    TempDir folders_;
};

TEST_F(AddDirectoryTest, FoldersBecomeEntriesOfTheirName) {
    fs::create_directories(folders_ / "photos");
    WriteAll(folders_ / "file.txt", Bytes{'x'});
    const std::string photos = LibraryPath(folders_ / "photos");
    ARCLHA_HANDLE handle = nullptr;
    ASSERT_EQ(ZipCreate(LibraryPath(Archive()).c_str(), ARCLHA_TYPE_ZIP, &handle, nullptr), 0);
    struct Case {
        std::string folder;
        int32_t expected;
    };
    const Case cases[] = {
        {photos, 0},
        {photos + "\\", 0},                        // the component before the separator
        {LibraryPath(folders_ / "missing"), 0},    // recorded as made now
        {LibraryPath(folders_ / "file.txt"), 87},  // a file is no folder
        {"", 87},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(ZipAddDirEntry(handle, c.folder.c_str(), nullptr, 0, nullptr), c.expected);
    }
    EXPECT_EQ(ZipAddDirEntry(handle, photos.c_str(), "x", 0, nullptr), 87);
    EXPECT_EQ(ZipAddDirEntry(handle, photos.c_str(), nullptr, 1, nullptr), 87);
    EXPECT_EQ(ZipAddDirEntry(handle, nullptr, nullptr, 0, nullptr), 87);
    ASSERT_EQ(ZipPack(handle), 0);
    EXPECT_EQ(ZipClose(handle), 0);

    std::vector<uint32_t> attributes;
    const std::vector<std::string> names = CentralNames(ReadAll(Archive()), &attributes);
    EXPECT_EQ(names, (std::vector<std::string>{"photos/", "photos/", "missing/"}));
    for (uint32_t a : attributes) EXPECT_EQ(a & 0x10, 0x10u);
}

// Other archive types record no folders: 0, and nothing changes.
TEST_F(AddDirectoryTest, OtherTypesAreLeftAsTheyAre) {
    fs::create_directories(folders_ / "photos");
    const fs::path lzh = work_ / "a.lzh";
    ARCLHA_HANDLE handle = nullptr;
    ASSERT_EQ(ZipCreate(LibraryPath(lzh).c_str(), ARCLHA_TYPE_LHA, &handle, nullptr), 0);
    EXPECT_EQ(ZipAddDirEntry(handle, LibraryPath(folders_ / "photos").c_str(), nullptr, 0, nullptr),
              0);
    uint8_t count[2] = {1, 1};
    ASSERT_EQ(ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr), 0);
    EXPECT_EQ(GetLe(count, 2), 0u);
    EXPECT_EQ(ZipClose(handle), 0);
}

// An entry added with a password is enciphered: through the same handle it extracts with
// that password only (86 otherwise).
TEST_F(AddDirectoryTest, PasswordsOfZipEntries) {
    WriteAll(folders_ / "empty.txt", Bytes{});
    ARCLHA_HANDLE handle = nullptr;
    ASSERT_EQ(ZipCreate(LibraryPath(Archive()).c_str(), ARCLHA_TYPE_ZIP, &handle, nullptr), 0);
    ASSERT_EQ(ZipAddFile(handle, LibraryPath(folders_ / "empty.txt").c_str(), nullptr, nullptr, 1,
                         "secret", nullptr, 0),
              0);
    ASSERT_EQ(ZipPack(handle), 0);
    const std::string out = LibraryPath(work_.path());
    // The format checks a password by one byte of its random header: a wrong one passes
    // 1 time in 256 (and an empty entry then extracts), so several are tried.
    int refused = 0;
    for (const char* wrong : {"wrong", "Secret", "secret ", "s", "hidden", "x", "12345", "?"}) {
        const int32_t r = ZipExtractFile(handle, nullptr, 0, out.c_str(), "x.txt", 0, wrong);
        if (r == ARCLHA_INVALID_PASSWORD) {
            ++refused;
            EXPECT_FALSE(fs::exists(work_ / "x.txt")) << wrong;
        } else {
            EXPECT_EQ(r, 0) << wrong;
            fs::remove(work_ / "x.txt");
        }
    }
    EXPECT_GE(refused, 6);
    EXPECT_EQ(ZipExtractFile(handle, nullptr, 0, out.c_str(), "x.txt", 0, nullptr),
              ARCLHA_INVALID_PASSWORD);
    EXPECT_FALSE(fs::exists(work_ / "x.txt"));
    EXPECT_EQ(ZipExtractFile(handle, nullptr, 0, out.c_str(), "x.txt", 0, "secret"), 0);
    EXPECT_EQ(fs::file_size(work_ / "x.txt"), 0u);
    EXPECT_EQ(ZipClose(handle), 0);
    const Bytes zip = ReadAll(Archive());
    ASSERT_GE(zip.size(), 30u);
    EXPECT_EQ(zip[6] & 1, 1);  // general-purpose flag bit 0 of the local header
}

}  // namespace
