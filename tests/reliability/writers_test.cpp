// A pack killed at any point, writers that meet, and what the packed file keeps of the old
// one (permissions, links, attributes, a self-extractor's stub).
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/test_hooks.h"
#include "reliability_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace reliability {
namespace {

namespace hooks = arclha::platform::testing;

// Forty entries of mixed levels and sizes; the pack child deletes every second one.
std::vector<Entry> FortyEntries() {
    std::vector<Entry> entries;
    for (int i = 0; i < 40; ++i) {
        const size_t size = (i % 5 == 0) ? 40000 + 1000 * i : 50 + 37 * i;
        entries.push_back(Stored(1 + i % 2, "", "f" + std::to_string(i) + ".bin",
                                 Pattern(size, uint32_t(i + 1))));
    }
    return entries;
}

Contents AfterPackChild(const std::vector<Entry>& entries) {
    Contents after;
    const int count = int(entries.size());
    for (int i = count - 1; i >= 0; --i)
        if ((count - 1 - i) % 2 != 0) after[entries[size_t(i)].name] = entries[size_t(i)].packed;
    return after;
}

class Writers : public ::testing::Test {
protected:
    void TearDown() override { hooks::ClearFaults(); }
    fs::path Archive() const { return work_ / "a.lzh"; }
    std::string Path() const { return LibraryPath(Archive()); }

    TempDir work_;
    TempDir out_;
};

// A crash at any write, write-back or rename of the pack: the file is the old archive or
// the new one, whole.
TEST_F(Writers, APackKilledAnywhereLeavesTheOldArchiveOrTheNewOne) {
    const std::vector<Entry> entries = FortyEntries();
    const Contents before = ContentsOf(entries);
    const Contents after = AfterPackChild(entries);
    for (const char* kind : {"write", "flush", "rename"}) {
        int olds = 0;
        int news = 0;
        for (uint32_t n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << kind << " " << n);
            ASSERT_LT(n, 2000u);
            WriteAll(Archive(), extract_test::Archive(entries));
            const int code = RunPackChild(Archive(), kind, n);
            ASSERT_TRUE(code == 0 || code == hooks::kKilledExitCode) << code;
            const Contents found = FreshContents(Archive(), out_);
            if (found == before) {
                ++olds;
            } else {
                EXPECT_EQ(found, after);
                ++news;
            }
            if (code == 0 || HasFailure()) break;
        }
        EXPECT_GT(news, 0);
        std::printf("[ crash ] killed before the nth %s: %d left the old archive, %d the new\n",
                    kind, olds, news - 1);
    }
}

// One handle packs while another, of this process, is held inside its pack: the second gets
// 33 while the first holds the lock, and 33 afterwards because the file is no longer the one
// it read. Nothing of the first pack is lost.
TEST_F(Writers, TwoHandlesOfOneProcess) {
    const std::vector<Entry> entries = FortyEntries();
    WriteAll(Archive(), extract_test::Archive(entries));
    ARCLHA_HANDLE first = nullptr;
    ARCLHA_HANDLE second = nullptr;
    ASSERT_EQ(ZipOpen(Path().c_str(), &first, ARCLHA_OPEN_READ_WRITE, nullptr), 0);
    ASSERT_EQ(ZipOpen(Path().c_str(), &second, ARCLHA_OPEN_READ_WRITE, nullptr), 0);
    ASSERT_EQ(ZipDeleteFile(first, "f0.bin", 0), 0);

    hooks::InjectFault(hooks::FaultKind::kWrite, 1, hooks::kHoldCall);
    int32_t packed = -1;
    std::thread packer([&] { packed = ZipPack(first); });
    while (!hooks::CallHeld()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ZipDeleteFile(second, "f1.bin", 0), 33);
    const uint8_t time[4] = {1, 2, 3, 4};
    EXPECT_EQ(ZipSetFileInfo(second, "f2.bin", nullptr, 0, ARCLHA_FILE_TIME_DATE, time, 4), 33);
    // Readers are never blocked.
    ARCLHA_HANDLE reader = nullptr;
    EXPECT_EQ(ZipOpen(Path().c_str(), &reader, 0, nullptr), 0);
    EXPECT_EQ(
        ZipExtractFile(reader, "f3.bin", 0, LibraryPath(out_.path()).c_str(), "r.bin", 0, nullptr),
        0);
    EXPECT_EQ(ZipClose(reader), 0);
    hooks::ReleaseHeldCall();
    packer.join();
    hooks::ClearFaults();
    EXPECT_EQ(packed, 0);

    EXPECT_EQ(ZipDeleteFile(second, "f1.bin", 0), 33);
    EXPECT_EQ(ZipClose(second), 0);
    EXPECT_EQ(ZipClose(first), 0);
    Contents expected = ContentsOf(entries);
    expected.erase("f0.bin");
    EXPECT_EQ(FreshContents(Archive(), out_), expected);
}

// Another process packs the archive while this one has it open: this handle's writing calls
// get 33 and change nothing; the other process's pack stands.
TEST_F(Writers, TwoProcesses) {
    const std::vector<Entry> entries = FortyEntries();
    WriteAll(Archive(), extract_test::Archive(entries));
    ARCLHA_HANDLE handle = nullptr;
    ASSERT_EQ(ZipOpen(Path().c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr), 0);
    ASSERT_EQ(ZipDeleteFile(handle, "f0.bin", 0), 0);
    ASSERT_EQ(RunPackChild(Archive(), "none", 0), 0);
    EXPECT_EQ(ZipPack(handle), 33);
    EXPECT_EQ(ZipDeleteFile(handle, "f1.bin", 0), 33);
    EXPECT_EQ(ZipClose(handle), 0);
    EXPECT_EQ(FreshContents(Archive(), out_), AfterPackChild(entries));
}

// The file's identity on its volume: another file after a replacement, the same after a
// pack in place.
uint64_t FileIndex(const fs::path& path) {
#ifdef _WIN32
    HANDLE h = CreateFileA(path.string().c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
#else
    struct stat st {};
    stat(path.c_str(), &st);
    return uint64_t(st.st_ino);
#endif
}

// Packing on a removable drive moves the entries in place (the file stays the same file);
// on a fixed drive the packed copy replaces it. Natively the drive is one of the platform
// layer's drive table; under Wine a folder the test run maps as a floppy drive (its letter
// in ARCLHA_REMOVABLE_DRIVE).
TEST_F(Writers, ARemovableDriveIsPackedInPlace) {
    const std::vector<Entry> entries = FortyEntries();
    Contents expected = ContentsOf(entries);
    expected.erase("f0.bin");
#ifdef _WIN32
    const char* letter = std::getenv("ARCLHA_REMOVABLE_DRIVE");
    ASSERT_NE(letter, nullptr) << "the test run maps no removable drive";
    const std::string root = std::string(1, letter[0]) + ":\\";
    ASSERT_EQ(GetDriveTypeA(root.c_str()), DRIVE_REMOVABLE);
    const fs::path removable = root + "a.lzh";
#else
    ASSERT_TRUE(hooks::MountDrive('R', work_.path().string().c_str(), 2, 0, "FLOPPY"));
    const fs::path removable = work_ / "r.lzh";
    const std::string removablePath = "R:\\r.lzh";
#endif
    for (bool onRemovable : {true, false}) {
        SCOPED_TRACE(onRemovable ? "removable" : "fixed");
        const fs::path file = onRemovable ? removable : Archive();
#ifdef _WIN32
        const std::string path = LibraryPath(file);
#else
        const std::string path = onRemovable ? removablePath : LibraryPath(file);
#endif
        WriteAll(file, extract_test::Archive(entries));
        const uint64_t before = FileIndex(file);
        ARCLHA_HANDLE handle = nullptr;
        ASSERT_EQ(ZipOpen(path.c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr), 0);
        ASSERT_EQ(ZipDeleteFile(handle, "f0.bin", 0), 0);
        ASSERT_EQ(ZipPack(handle), 0);
        EXPECT_EQ(ZipClose(handle), 0);
        EXPECT_EQ(FileIndex(file) == before, onRemovable);
        EXPECT_EQ(FreshContents(file, out_), expected);
        std::error_code ignored;
        fs::remove(file, ignored);
    }
#ifndef _WIN32
    hooks::UnmountDrive('R');
#endif
}

#ifndef _WIN32
struct Keeping {
    const char* name;
    mode_t mode;
    bool symlink;
    bool hardLink;
    size_t stub;
};

// The packed file keeps its permission bits (also an executable's), a symbolic link at its
// path stays a link, a file with two names is packed in place so both keep seeing it, and
// a stub in front is copied unchanged.
TEST_F(Writers, ThePackedFileKeepsWhatTheOldOneWas) {
    const Keeping cases[] = {
        {"0600", 0600, false, false, 0},          {"0640", 0640, false, false, 0},
        {"symbolic link", 0644, true, false, 0},  {"two hard links", 0644, false, true, 0},
        {"stub, 0755", 0755, false, false, 1124},
    };
    const std::vector<Entry> entries = FortyEntries();
    for (const Keeping& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(work_.path(), ignored);
        fs::create_directories(work_ / "real");
        const fs::path file = work_ / "real" / "a.lzh";
        // An MS-DOS executable header whose page counts give the stub's length.
        Bytes bytes(c.stub, 0x90);
        if (c.stub > 0) {
            const size_t pages = (c.stub + 511) / 512;
            bytes[0] = 'M';
            bytes[1] = 'Z';
            bytes[2] = uint8_t(c.stub % 512);
            bytes[3] = uint8_t((c.stub % 512) >> 8);
            bytes[4] = uint8_t(pages);
            bytes[5] = uint8_t(pages >> 8);
            bytes[6] = 0x1A;
            bytes[7] = 0;
            bytes[29] = 0;
        }
        const Bytes archive = extract_test::Archive(entries);
        bytes.insert(bytes.end(), archive.begin(), archive.end());
        WriteAll(file, bytes);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        fs::path opened = file;
        if (c.symlink) {
            opened = work_ / "a.lzh";
            fs::create_symlink(file, opened);
        }
        if (c.hardLink) fs::create_hard_link(file, work_ / "other.lzh");
        struct stat before;
        ASSERT_EQ(stat(file.c_str(), &before), 0);

        ARCLHA_HANDLE handle = nullptr;
        ASSERT_EQ(ZipOpen(LibraryPath(opened).c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr),
                  0);
        ASSERT_EQ(ZipDeleteFile(handle, "f0.bin", 0), 0);
        ASSERT_EQ(ZipPack(handle), 0);
        EXPECT_EQ(ZipClose(handle), 0);

        Contents expected = ContentsOf(entries);
        expected.erase("f0.bin");
        EXPECT_EQ(FreshContents(opened, out_), expected);
        struct stat after;
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        if (c.symlink) {
            EXPECT_TRUE(fs::is_symlink(opened));
        }
        if (c.hardLink) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(FreshContents(work_ / "other.lzh", out_), expected);
        }
        const Bytes now = ReadAll(file);
        ASSERT_GE(now.size(), c.stub);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + long(c.stub), now.begin()));
        EXPECT_EQ(FolderNames(work_ / "real").size(), 1u);
    }
}
#else
// The packed file keeps the old one's attributes (hidden, archive; read-only cleared by the
// host for the pack).
TEST_F(Writers, ThePackedFileKeepsItsAttributes) {
    const std::vector<Entry> entries = FortyEntries();
    WriteAll(Archive(), extract_test::Archive(entries));
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesA(Path().c_str(), kept | FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesA(Path().c_str(), kept));
    ARCLHA_HANDLE handle = nullptr;
    ASSERT_EQ(ZipOpen(Path().c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr), 0);
    ASSERT_EQ(ZipDeleteFile(handle, "f0.bin", 0), 0);
    ASSERT_EQ(ZipPack(handle), 0);
    EXPECT_EQ(ZipClose(handle), 0);
    EXPECT_EQ(GetFileAttributesA(Path().c_str()) & (kept | FILE_ATTRIBUTE_READONLY), kept);
    Contents expected = ContentsOf(entries);
    expected.erase("f0.bin");
    EXPECT_EQ(FreshContents(Archive(), out_), expected);
    SetFileAttributesA(Path().c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif

}  // namespace
}  // namespace reliability
