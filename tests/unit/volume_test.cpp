// Volume-aware writing, seeking and skipping, on a fixed drive and on a removable drive of
// the POSIX drive table (a folder mounted with a kind, a capacity and a label).
#include "core/volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "arclha.h"
#include "core/archive_state.h"
#include "platform/platform.h"
#ifdef ARCLHA_TEST_HOOKS
#include "platform/test_hooks.h"
#endif
#include "test_support.h"

namespace arclha {
namespace {

namespace fs = std::filesystem;
using namespace testsupport;

class VolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        dir_ = fs::temp_directory_path() / ("arclha-volume-" + std::to_string(seed()));
        fs::create_directories(dir_);
        handle_ = AllocArchiveHandle();
        state_ = AllocArchiveState();
        ASSERT_NE(handle_, nullptr);
        ASSERT_NE(state_, nullptr);
        handle_->state = state_;
        state_->archiveType = kTypeZip;
    }
    void TearDown() override {
        if (state_->file != nullptr) CloseArchiveFile(state_->file, false);
        state_->file = nullptr;
        FreeArchiveState(state_);
        FreeArchiveHandle(handle_);
#ifdef ARCLHA_TEST_HOOKS
        platform::testing::ClearFaults();
        platform::testing::ResetDrives();
#endif
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Creates the archive at `path` (Windows form for a mounted drive) as the state's file.
    void CreateArchive(const std::string& path, bool spanAllowed) {
        ASSERT_LT(path.size(), sizeof(state_->path));
        std::memcpy(state_->path, path.c_str(), path.size() + 1);
        ASSERT_EQ(CreateArchiveFile(path.c_str(), 0, 32768, &state_->file), 0);
        state_->spanAllowed = spanAllowed ? 1 : 0;
    }
    // Writes in 4096-byte pieces as the transfer engine does; the first code, or 0.
    int32_t WriteAll(const Bytes& data, uint32_t flushAfter, size_t* taken) {
        *taken = 0;
        while (*taken < data.size()) {
            uint16_t n = uint16_t(std::min<size_t>(4096, data.size() - *taken));
            int32_t r = VolumeWrite(handle_, &state_->file, data.data() + *taken, n, flushAfter);
            if (r != 0) return r;
            *taken += n;
        }
        return 0;
    }

    // The position a volume seek or skip reports; one that fails is a failure of the test
    // (-1).
    int32_t SeekPosition(int32_t offset, uint32_t origin) {
        int32_t at = -1;
        const int32_t r = VolumeSeek(handle_, &state_->file, 0, offset, origin, &at);
        EXPECT_EQ(r, 0) << "seek to " << offset << " from " << origin;
        return r == 0 ? at : -1;
    }
    int32_t SkipPosition(int32_t distance) {
        int32_t at = -1;
        const int32_t r = VolumeSkip(handle_, &state_->file, distance, &at);
        EXPECT_EQ(r, 0) << "skip of " << distance;
        return r == 0 ? at : -1;
    }

    fs::path dir_;
    ArchiveHandle* handle_ = nullptr;
    ArchiveState* state_ = nullptr;
};

TEST_F(VolumeTest, OnAFixedDriveTheCallsAreThePlainFileCalls) {
    fs::path path = dir_ / "fixed.zip";
    CreateArchive(path.string(), false);
    const Bytes data = Pattern(5000, 3);
    EXPECT_EQ(VolumeWrite(handle_, &state_->file, data.data(), 5000, 1), 0);
    EXPECT_EQ(fs::file_size(path), 0u) << "the bytes wait in the buffer";
    EXPECT_EQ(SeekPosition(100, 0), 100);
    EXPECT_EQ(SkipPosition(50), 150);
    EXPECT_EQ(VolumeSeek(handle_, &state_->file, 0, 5001, 0, nullptr), ARCLHA_INVALID_DATA);
    EXPECT_EQ(SelectVolume(handle_, &state_->file, 7, 4), 0);
    EXPECT_EQ(ArchiveFilePosition(state_->file), 150);
    EXPECT_EQ(FlushRemovable(handle_, nullptr, 0), ARCLHA_INVALID_PARAMETER);
}

TEST_F(VolumeTest, ASkipToTheEndStopsThereAndOneBeyondIsRefused) {
    fs::path path = dir_ / "skip.zip";
    CreateArchive(path.string(), true);
    const Bytes data = Pattern(3000, 3);
    ASSERT_EQ(VolumeWrite(handle_, &state_->file, data.data(), 3000, 0), 0);
    ASSERT_EQ(SeekPosition(1000, 0), 1000);
    EXPECT_EQ(SkipPosition(2000), 3000);
    EXPECT_EQ(SkipPosition(-2500), 500);
    EXPECT_EQ(VolumeSkip(handle_, &state_->file, 2501, nullptr), ARCLHA_INVALID_DATA);
    EXPECT_EQ(ArchiveFilePosition(state_->file), 500);
}

#ifdef ARCLHA_TEST_HOOKS
class RemovableVolumeTest : public VolumeTest {
protected:
    void Mount(uint64_t capacity) {
        fs::create_directories(dir_ / "floppy");
        ASSERT_TRUE(platform::testing::MountDrive('A', (dir_ / "floppy").string().c_str(),
                                                  platform::kDriveRemovable, capacity, "OLDLABEL"));
    }
    std::string Label() {
        char label[65] = {};
        EXPECT_TRUE(platform::GetVolumeLabel("A:\\", label, sizeof(label)));
        return label;
    }
    fs::path OnDisk() const { return dir_ / "floppy" / "BACKUP.ZIP"; }
};

TEST_F(RemovableVolumeTest, AFullDiskIsLabelledAndEndsTheWriteWith39) {
    Mount(65536);
    CreateArchive("A:\\BACKUP.ZIP", true);
    ASSERT_TRUE(state_->file->removable);
    ASSERT_EQ(state_->file->bufferSize, 32768);
    const Bytes data = Pattern(100000, 3);
    size_t taken = 0;
    // The engine's writes flush after each piece and keep 2048 bytes of the reserved space
    // free once the drive reports none left.
    EXPECT_EQ(WriteAll(data, 1, &taken), ARCLHA_DISK_FULL);
    EXPECT_EQ(Label(), "BACKUP#ZIP");
    EXPECT_EQ(state_->spanAllowed, 0u);
    EXPECT_EQ(state_->file->logicalSize, 65536 - 2048);
    CloseArchiveFile(state_->file, false);
    state_->file = nullptr;
    // Closing gives the reserved space back: what is on the disk is what fitted.
    Bytes onDisk = ReadAll(OnDisk());
    ASSERT_EQ(onDisk.size(), size_t(65536 - 2048));
    EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), data.begin()));
}

TEST_F(RemovableVolumeTest, WritesThatFillTheBufferExactlyStillMeetTheFullDisk) {
    Mount(65536);
    CreateArchive("A:\\BACKUP.ZIP", true);
    const Bytes data = Pattern(100000, 3);
    size_t taken = 0;
    // Header writes (flush after 0) keep nothing free: the disk is filled to the last byte.
    EXPECT_EQ(WriteAll(data, 0, &taken), ARCLHA_DISK_FULL);
    EXPECT_EQ(Label(), "BACKUP#ZIP");
    EXPECT_EQ(state_->file->logicalSize, 65536);

    // From now on the archive's own write-back reports the disk full.
    EXPECT_EQ(WriteAll(Pattern(40000, 3), 0, &taken), ARCLHA_SYSTEM_DISK_FULL);
    CloseArchiveFile(state_->file, false);
    state_->file = nullptr;
    Bytes onDisk = ReadAll(OnDisk());
    ASSERT_EQ(onDisk.size(), 65536u);
    EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), data.begin()));
}

TEST_F(RemovableVolumeTest, ASeekOutsideTheWindowWritesBackAndLandsWhereAsked) {
    Mount(1 << 20);
    CreateArchive("A:\\BACKUP.ZIP", true);
    ASSERT_EQ(state_->file->bufferSize, 32768);
    const Bytes data = Pattern(40000, 3);
    // 32768 bytes reach the disk when the buffer fills; 7232 wait in the buffer.
    ASSERT_EQ(VolumeWrite(handle_, &state_->file, data.data(), 40000, 0), 0);
    // Inside the window: no write-back.
    ASSERT_EQ(SeekPosition(-100, 1), 39900);
    EXPECT_TRUE(state_->file->dirty);
    // Outside: the buffer is written back first, and the relative target is taken from
    // where the caller stood, not from the end of the written buffer.
    EXPECT_EQ(SeekPosition(-20000, 1), 19900);
    EXPECT_FALSE(state_->file->dirty);
    EXPECT_EQ(ArchiveFilePosition(state_->file), 19900);
    uint8_t byte = 0;
    ASSERT_EQ(ReadArchiveExact(state_->file, &byte, 1), 0);
    EXPECT_EQ(byte, data[19900]);
    // A skip is a seek from where the caller stands: to the end, and not beyond it.
    EXPECT_EQ(SkipPosition(40000 - 19901), 40000);
    EXPECT_EQ(VolumeSkip(handle_, &state_->file, 1, nullptr), ARCLHA_INVALID_DATA);
    CloseArchiveFile(state_->file, false);
    state_->file = nullptr;
    EXPECT_EQ(ReadAll(OnDisk()), data);
}

TEST_F(RemovableVolumeTest, AWriteErrorKeepsTheBufferForAnotherTry) {
    Mount(1 << 20);
    CreateArchive("A:\\BACKUP.ZIP", true);
    const Bytes data = Pattern(3000, 3);
    ASSERT_EQ(VolumeWrite(handle_, &state_->file, data.data(), 3000, 0), 0);
    platform::testing::InjectFault(platform::testing::FaultKind::kWrite, 1, ARCLHA_WRITE_FAULT);
    EXPECT_EQ(FlushRemovable(handle_, &state_->file, 0), ARCLHA_SEEK_FAILED);
    EXPECT_TRUE(state_->file->dirty);
    EXPECT_EQ(state_->file->bufferFill, 3000);
    EXPECT_EQ(state_->spanAllowed, 1u);
    EXPECT_EQ(FlushRemovable(handle_, &state_->file, 0), 0);
    EXPECT_EQ(state_->file->bufferBase, 3000);
    // A clean buffer is dropped: the position moves to its end.
    EXPECT_EQ(FlushRemovable(handle_, &state_->file, 0), 0);
    CloseArchiveFile(state_->file, false);
    state_->file = nullptr;
    EXPECT_EQ(ReadAll(OnDisk()), data);
    EXPECT_EQ(Label(), "OLDLABEL");
}
#endif

TEST(DiskLabelTest, ShortNameWithHashForTheDot) {
    char label[12];
    BuildDiskLabel("C:\\WORK\\BACKUP.ZIP", label);
    EXPECT_STREQ(label, "BACKUP#ZIP");
    BuildDiskLabel("C:\\WORK\\NOTES", label);
    EXPECT_STREQ(label, "NOTES");
}

}  // namespace
}  // namespace arclha
