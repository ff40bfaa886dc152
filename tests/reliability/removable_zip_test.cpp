// A ZIP archive made on a removable disk that fills up: the add that meets the full disk
// fails with 39 and leaves the archive as it was, the disk is labelled with the archive's
// name, the next add that does not fit gets the system's disk-full code, and the archive
// packs into one the peers read. Natively only: the drive table is the POSIX backend's.
#include <gtest/gtest.h>

#ifdef ARCLHA_TEST_HOOKS
#include <cstdio>
#include <string>

#include "api/extract_test_support.h"
#include "arclha.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"

namespace {

using namespace extract_test;
namespace hooks = arclha::platform::testing;

constexpr uint64_t kCapacity = 64 * 1024;

// The peer's exit status; its output goes into the test's log when it fails.
int RunPeer(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0) ADD_FAILURE() << command << ":\n" << output;
    return status;
}

std::string Label() {
    char label[65] = {};
    EXPECT_TRUE(arclha::platform::GetVolumeLabel("A:\\", label, sizeof label));
    return label;
}

class RemovableZipTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(disk());
        ASSERT_TRUE(hooks::MountDrive('A', disk().string().c_str(),
                                      arclha::platform::kDriveRemovable, kCapacity, "OLDLABEL"));
        WriteAll(sources_ / "empty.txt", Bytes{});
    }
    void TearDown() override { hooks::UnmountDrive('A'); }
    fs::path disk() const { return work_ / "floppy"; }
    fs::path onDisk() const { return disk() / "BACKUP.ZIP"; }
    // An empty file with an extra data block of the given size (one field of a private
    // tag, as peers expect), under a name of its own.
    int32_t AddWithExtra(ARCLHA_HANDLE handle, const char* name, uint32_t extraLength) {
        Bytes extra = Pattern(extraLength, uint8_t(extraLength));
        const uint32_t field = extraLength - 4;
        extra[0] = 0xFE;
        extra[1] = 0xCA;
        extra[2] = uint8_t(field);
        extra[3] = uint8_t(field >> 8);
        return ZipAddFile(handle, LibraryPath(sources_ / "empty.txt").c_str(), nullptr, name, 1,
                          nullptr, extra.data(), extraLength);
    }
    static Bytes Pattern(size_t n, uint8_t seed) {
        Bytes bytes(n);
        for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(seed + i * 7);
        return bytes;
    }
    TempDir work_;
    TempDir sources_;
};

TEST_F(RemovableZipTest, AFullDiskEndsTheAddWith39ThenTheNextWith112) {
    ARCLHA_HANDLE handle = nullptr;
    ASSERT_EQ(ZipCreate("A:\\BACKUP.ZIP", ARCLHA_TYPE_ZIP, &handle, nullptr), 0);
    ASSERT_EQ(AddWithExtra(handle, "first.txt", 20000), 0);
    const Bytes before = ReadAll(onDisk());
    uint16_t count = 0;

    // 50,000 more bytes of header and extra data do not fit.
    EXPECT_EQ(AddWithExtra(handle, "second.txt", 50000), ARCLHA_DISK_FULL);
    EXPECT_EQ(Label(), "BACKUP#ZIP");
    ASSERT_EQ(ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, &count, 2, nullptr), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(ReadAll(onDisk()), before);

    // The disk carries its label now; what does not fit fails as on any full disk.
    EXPECT_EQ(AddWithExtra(handle, "third.txt", 50000), ARCLHA_SYSTEM_DISK_FULL);
    EXPECT_EQ(ReadAll(onDisk()), before);
    ASSERT_EQ(ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, &count, 2, nullptr), 0);
    EXPECT_EQ(count, 1);

    // What fitted is a whole archive once packed.
    EXPECT_EQ(AddWithExtra(handle, "small.txt", 100), 0);
    EXPECT_EQ(ZipPack(handle), 0);
    EXPECT_EQ(ZipClose(handle), 0);
    const std::string archive = "'" + onDisk().string() + "'";
    EXPECT_EQ(RunPeer("unzip -t " + archive), 0);
    EXPECT_EQ(RunPeer("python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                      "assert z.namelist() == ['first.txt', 'small.txt'], z.namelist(); "
                      "assert z.testzip() is None\" " +
                      archive),
              0);
}

}  // namespace
#endif
