// The POSIX backend of the platform layer: Windows behaviour over a drive table.
#ifndef _WIN32

#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/test_hooks.h"

namespace arclha::platform {
namespace {

constexpr uint64_t kUnitsPerSecond = 10000000;
constexpr uint64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 as a FILETIME

uint64_t FromUnix(int64_t seconds) {
    return kUnixEpoch + static_cast<uint64_t>(seconds) * kUnitsPerSecond;
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/arclha-posix-XXXXXX";
        char* made = mkdtemp(tmpl);
        EXPECT_NE(made, nullptr);
        path_ = made != nullptr ? made : "/tmp";
    }
    ~TempDir() {
        nftw(
            path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); },
            16, FTW_DEPTH | FTW_PHYS);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

void WriteHostFile(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

bool HostExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

uint64_t HostSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
}

// Closes an OsFile on every path out of a test.
struct FileGuard {
    OsFile file;
    explicit FileGuard(OsFile f) : file(f) {}
    ~FileGuard() {
        if (file != kNoFile) CloseFile(file);
    }
};

bool WriteAll(OsFile file, const std::string& data) {
    uint32_t done = 0;
    return WriteFile(file, data.data(), static_cast<uint32_t>(data.size()), &done) &&
           done == data.size();
}

// ---- Time and text need no drive table --------------------------------------------------

struct DosCase {
    int year, month, day, hour, minute, second;
};

TEST(PosixTime, DosDateTimeRoundTripsAndMatchesTheCalendar) {
    // Unix time of 2000-02-29 12:34:56 UTC.
    uint16_t date = 0, time = 0;
    ASSERT_TRUE(FileTimeToDosDateTime(FromUnix(951827696), &date, &time));
    EXPECT_EQ(date, (20 << 9) | (2 << 5) | 29);
    EXPECT_EQ(time, (12 << 11) | (34 << 5) | 28);

    const DosCase cases[] = {{1980, 1, 1, 0, 0, 0},   {1984, 2, 29, 23, 59, 58},
                             {1999, 12, 31, 1, 2, 4}, {2038, 1, 19, 3, 14, 6},
                             {2100, 3, 1, 12, 0, 0},  {2107, 12, 31, 23, 59, 58}};
    for (const DosCase& c : cases) {
        uint16_t d = static_cast<uint16_t>(((c.year - 1980) << 9) | (c.month << 5) | c.day);
        uint16_t t = static_cast<uint16_t>((c.hour << 11) | (c.minute << 5) | (c.second / 2));
        uint64_t ft = 0;
        ASSERT_TRUE(DosDateTimeToFileTime(d, t, &ft)) << c.year << "-" << c.month;
        uint16_t d2 = 0, t2 = 0;
        ASSERT_TRUE(FileTimeToDosDateTime(ft, &d2, &t2));
        EXPECT_EQ(d2, d) << c.year;
        EXPECT_EQ(t2, t) << c.year;
    }
    // 1980-01-01 is Unix day 3652.
    uint64_t ft = 0;
    ASSERT_TRUE(DosDateTimeToFileTime(0x21, 0, &ft));
    EXPECT_EQ(ft, FromUnix(3652LL * 86400));
}

TEST(PosixTime, DosRangeLimitsAndTwoSecondTruncation) {
    uint64_t first = 0, last = 0;
    ASSERT_TRUE(DosDateTimeToFileTime(0x21, 0, &first));
    ASSERT_TRUE(DosDateTimeToFileTime(0xFF9F, 0xBF7D, &last));  // 2107-12-31 23:59:58
    uint16_t d = 0, t = 0;

    SetLastError(0);
    EXPECT_FALSE(FileTimeToDosDateTime(first - 1, &d, &t));  // 1979-12-31 23:59:59.9999999
    EXPECT_EQ(LastError(), 87u);
    SetLastError(0);
    EXPECT_FALSE(FileTimeToDosDateTime(last + 2 * kUnitsPerSecond, &d, &t));  // 2108-01-01
    EXPECT_EQ(LastError(), 87u);
    EXPECT_FALSE(FileTimeToDosDateTime(UINT64_MAX, &d, &t));

    // The last representable instant still converts; odd seconds and fractions drop.
    ASSERT_TRUE(FileTimeToDosDateTime(last + 2 * kUnitsPerSecond - 1, &d, &t));
    EXPECT_EQ(d, 0xFF9F);
    EXPECT_EQ(t, 0xBF7D);
    ASSERT_TRUE(FileTimeToDosDateTime(first + kUnitsPerSecond, &d, &t));
    EXPECT_EQ(t, 0);
    ASSERT_TRUE(FileTimeToDosDateTime(first + 3 * kUnitsPerSecond + 9999999, &d, &t));
    EXPECT_EQ(t, 1);
}

TEST(PosixTime, DosFieldsOutsideTheirRangesAreRefused) {
    struct Bad {
        uint16_t date, time;
        const char* what;
    };
    auto date = [](int y, int m, int dd) {
        return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | dd);
    };
    const Bad bad[] = {
        {0, 0, "date 0 (month 0)"},
        {date(1990, 13, 1), 0, "month 13"},
        {date(1990, 1, 0), 0, "day 0"},
        {date(1990, 2, 30), 0, "Feb 30"},
        {date(1981, 2, 29), 0, "Feb 29 outside a leap year"},
        {date(2100, 2, 29), 0, "2100 is no leap year"},
        {date(1990, 4, 31), 0, "April 31"},
        {date(1990, 1, 1), 24 << 11, "hour 24"},
        {date(1990, 1, 1), 60 << 5, "minute 60"},
        {date(1990, 1, 1), 30, "60 seconds"},
    };
    for (const Bad& b : bad) {
        uint64_t ft = 12345;
        SetLastError(0);
        EXPECT_FALSE(DosDateTimeToFileTime(b.date, b.time, &ft)) << b.what;
        EXPECT_EQ(LastError(), 87u) << b.what;
    }
    uint64_t ft = 0;
    EXPECT_TRUE(DosDateTimeToFileTime(date(2000, 2, 29), (23 << 11) | (59 << 5) | 29, &ft));
}

class ZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        hadTz_ = tz != nullptr;
        if (hadTz_) savedTz_ = tz;
    }
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", savedTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void UseZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    bool hadTz_ = false;
    std::string savedTz_;
};

TEST_F(ZoneTest, ShiftsByTheZonesPresentBias) {
    const uint64_t jan = FromUnix(1705320000);  // 2024-01-15 12:00 UTC
    const uint64_t jul = FromUnix(1721044800);  // 2024-07-15 12:00 UTC
    uint64_t out = 0;

    UseZone("UTC0");
    ASSERT_TRUE(FileTimeToLocalFileTime(jan, &out));
    EXPECT_EQ(out, jan);

    UseZone("JST-9");
    ASSERT_TRUE(FileTimeToLocalFileTime(jan, &out));
    EXPECT_EQ(out, jan + 9 * 3600 * kUnitsPerSecond);
    ASSERT_TRUE(LocalFileTimeToFileTime(out, &out));
    EXPECT_EQ(out, jan);

    UseZone("EST5");
    ASSERT_TRUE(LocalFileTimeToFileTime(jul, &out));
    EXPECT_EQ(out, jul + 5 * 3600 * kUnitsPerSecond);

    // With daylight saving, winter and summer dates get the same shift: the one in force
    // now, not the one at the date.
    UseZone("EST5EDT,M3.2.0,M11.1.0");
    uint64_t winter = 0, summer = 0;
    ASSERT_TRUE(FileTimeToLocalFileTime(jan, &winter));
    ASSERT_TRUE(FileTimeToLocalFileTime(jul, &summer));
    EXPECT_EQ(jan - winter, jul - summer);
    uint64_t shift = jan - winter;
    EXPECT_TRUE(shift == 5 * 3600 * kUnitsPerSecond || shift == 4 * 3600 * kUnitsPerSecond);
}

TEST(PosixTime, SystemTimeIsTheWallClock) {
    // time() reads the coarse clock, which may lag the precise one by a tick across a
    // second's boundary: a second of slack on each side.
    uint64_t before = FromUnix(time(nullptr) - 1);
    uint64_t now = SystemTimeAsFileTime();
    uint64_t after = FromUnix(time(nullptr) + 2);
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(PosixText, LocaleOrderFollowsWordSortForAscii) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"a", "B", -1},
        {"B", "a", 1},
        {"a", "A", -1},
        {"A", "a", 1},
        {"abc", "abc", 0},
        {"ab", "abc", -1},
        {"", "a", -1},
        {"Ab", "aC", -1},
        {"Ab", "aB", 1},
        {"_", "1", -1},
        {"1", "a", -1},
        {"z9", "Z9", -1},
        {"file.txt", "FILE.TXT", -1},
    };
    for (const Case& c : cases) {
        int r = CompareStringLocale(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
}

TEST(PosixText, RandomBytesFillTheBuffer) {
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_TRUE(RandomBytes(a, sizeof a));
    ASSERT_TRUE(RandomBytes(b, sizeof b));
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    EXPECT_TRUE(RandomBytes(a, 0));
}

TEST(PosixMemory, GlobalBlocksKeepAlignmentAndZeroFillGrowth) {
    uint8_t* p = static_cast<uint8_t*>(GlobalBlockAlloc(16));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0) << i;
    memset(p, 0xAB, 16);

    // Shrink, then grow: the bytes past the small size must come back as zeros.
    p = static_cast<uint8_t*>(GlobalBlockRealloc(p, 8));
    ASSERT_NE(p, nullptr);
    p = static_cast<uint8_t*>(GlobalBlockRealloc(p, 100000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0xAB) << i;
    int nonZero = 0;
    for (int i = 8; i < 100000; ++i) nonZero += p[i] != 0;
    EXPECT_EQ(nonZero, 0);
    GlobalBlockFree(p);

    EXPECT_EQ(GlobalBlockRealloc(nullptr, 16), nullptr);
    GlobalBlockFree(nullptr);
    void* empty = AllocZeroed(0);
    EXPECT_NE(empty, nullptr);
    Free(empty);
}

// ---- Everything below needs the test controls ------------------------------------------
#ifdef ARCLHA_TEST_HOOKS

class PosixBackend : public ::testing::Test {
protected:
    void SetUp() override { Restore(); }
    void TearDown() override { Restore(); }
    static void Restore() {
        testing::ResetDrives();
        testing::ClearFaults();
        testing::SetCodePage(1252);
    }
    TempDir dir_;
};

TEST_F(PosixBackend, PathsResolveThroughTheDriveTable) {
    ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
    WriteHostFile(dir_ / "sub/f.txt", "x");
    ASSERT_TRUE(testing::MountDrive('D', dir_.path().c_str(), kDriveFixed, 0, "DATA"));
    testing::SetCurrentDrive('D');

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir((dir_ / "sub").c_str()), 0);
    const std::string host = dir_ / "sub/f.txt";
    const std::string cDrive = "C:" + host;  // C: is "/"
    const char* found[] = {
        "D:\\sub\\f.txt", "d:/sub/f.txt", "D:sub\\f.txt", "D:\\\\sub\\f.txt",
        "\\sub\\f.txt",  // rooted on the current drive
        host.c_str(),    // a host path is taken as it is
        cDrive.c_str(),
        "f.txt",  // relative to the working directory
        ".\\f.txt",
    };
    for (const char* path : found) {
        FileInfo info{};
        EXPECT_TRUE(FindFile(path, &info)) << path << " error " << LastError();
        EXPECT_EQ(info.size, 1u) << path;
    }
    struct Missing {
        const char* path;
        uint32_t error;
    };
    const Missing missing[] = {
        {"D:\\sub\\nothing.txt", 2}, {"D:\\nodir\\f.txt", 3}, {"Q:\\f.txt", 3}, {"", 3}};
    for (const Missing& m : missing) {
        SetLastError(0);
        EXPECT_FALSE(FindFile(m.path, nullptr)) << m.path;
        EXPECT_EQ(LastError(), m.error) << m.path;
        EXPECT_EQ(OpenFile(m.path, false), kNoFile) << m.path;
        EXPECT_EQ(LastError(), m.error) << m.path;
    }
    ASSERT_EQ(chdir(cwd), 0);

    // A file created through the drive letter lands in the mounted folder.
    OsFile f = CreateFile("d:\\sub\\new.bin", 0);
    ASSERT_NE(f, kNoFile);
    CloseFile(f);
    EXPECT_TRUE(HostExists(dir_ / "sub/new.bin"));

    testing::UnmountDrive('D');
    EXPECT_FALSE(FindFile("D:\\sub\\f.txt", nullptr));
    EXPECT_EQ(LastError(), 3u);
}

TEST_F(PosixBackend, PathsOfMoreThan259CharactersFailWith206) {
    // 259 characters are still a path (this one names no file); 260 are too long.
    std::string base = dir_.path() + "/";
    std::string ok = base + std::string(259 - base.size(), 'a');
    std::string tooLong = ok + "a";
    ASSERT_EQ(ok.size(), 259u);
    SetLastError(0);
    EXPECT_EQ(OpenFile(ok.c_str(), false), kNoFile);
    EXPECT_EQ(LastError(), 2u);
    EXPECT_FALSE(FindFile(ok.c_str(), nullptr));
    EXPECT_EQ(LastError(), 2u);

    EXPECT_EQ(OpenFile(tooLong.c_str(), false), kNoFile);
    EXPECT_EQ(LastError(), 206u);
    EXPECT_EQ(CreateFile(tooLong.c_str(), 0), kNoFile);
    EXPECT_EQ(LastError(), 206u);
    EXPECT_FALSE(FindFile(tooLong.c_str(), nullptr));
    EXPECT_EQ(LastError(), 206u);
    EXPECT_FALSE(HostExists(tooLong));
}

TEST_F(PosixBackend, FilesReadWriteSeekAndCut) {
    const std::string path = dir_ / "data.bin";
    FileGuard f(CreateFile(path.c_str(), 0));
    ASSERT_NE(f.file, kNoFile);
    ASSERT_TRUE(WriteAll(f.file, "0123456789"));
    EXPECT_EQ(GetFileSize(f.file), 10u);

    EXPECT_EQ(SeekFile(f.file, 2, kSeekBegin), 2);
    EXPECT_EQ(SeekFile(f.file, 3, kSeekCurrent), 5);
    EXPECT_EQ(SeekFile(f.file, -4, kSeekEnd), 6);
    char buf[16] = {};
    uint32_t done = 0;
    ASSERT_TRUE(ReadFile(f.file, buf, sizeof buf, &done));  // short read at the end
    EXPECT_EQ(done, 4u);
    EXPECT_STREQ(buf, "6789");
    ASSERT_TRUE(ReadFile(f.file, buf, sizeof buf, &done));
    EXPECT_EQ(done, 0u);

    // A negative target fails with 131 and leaves the pointer where it was.
    SetLastError(0);
    EXPECT_EQ(SeekFile(f.file, -11, kSeekEnd), -1);
    EXPECT_EQ(LastError(), 131u);
    EXPECT_EQ(SeekFile(f.file, 0, kSeekCurrent), 10);

    // Cut at the pointer, then grow with zeros.
    EXPECT_EQ(SeekFile(f.file, 4, kSeekBegin), 4);
    ASSERT_TRUE(SetEndOfFile(f.file));
    EXPECT_EQ(GetFileSize(f.file), 4u);
    EXPECT_EQ(SeekFile(f.file, 8, kSeekBegin), 8);
    ASSERT_TRUE(SetEndOfFile(f.file));
    EXPECT_EQ(HostSize(path), 8u);

    // CreateFile truncates what was there.
    FileGuard again(CreateFile(path.c_str(), 0));
    ASSERT_NE(again.file, kNoFile);
    EXPECT_EQ(GetFileSize(again.file), 0u);
}

TEST_F(PosixBackend, SeekPositionsAreThirtyTwoBitsReadAsSigned) {
    FileGuard f(CreateFile((dir_ / "sparse").c_str(), 0));
    ASSERT_NE(f.file, kNoFile);
    EXPECT_EQ(SeekFile(f.file, INT32_MAX, kSeekBegin), INT32_MAX);
    EXPECT_EQ(SeekFile(f.file, 1, kSeekCurrent), INT32_MIN);  // 0x80000000
    EXPECT_EQ(SeekFile(f.file, 0, kSeekCurrent), INT32_MIN);
    // 0xFFFFFFFF is a position, told from failure by LastError 0.
    SetLastError(99);
    EXPECT_EQ(SeekFile(f.file, INT32_MAX, kSeekCurrent), -1);
    EXPECT_EQ(LastError(), 0u);
    // Past 4 GiB the 32-bit pointer cannot go; it stays.
    EXPECT_EQ(SeekFile(f.file, 1, kSeekCurrent), -1);
    EXPECT_EQ(LastError(), 87u);
    SetLastError(99);
    EXPECT_EQ(SeekFile(f.file, 0, kSeekCurrent), -1);
    EXPECT_EQ(LastError(), 0u);
    EXPECT_EQ(SeekFile(f.file, 0, kSeekBegin), 0);
    EXPECT_EQ(SeekFile(f.file, 0, static_cast<SeekOrigin>(3)), -1);
    EXPECT_EQ(LastError(), 87u);
}

TEST_F(PosixBackend, ReadOnlyFilesAndFoldersBehaveAsOnWindows) {
    const std::string path = dir_ / "ro.txt";
    const std::string other = dir_ / "other.txt";
    WriteHostFile(path, "keep");
    WriteHostFile(other, "new");
    ASSERT_EQ(mkdir((dir_ / "folder").c_str(), 0755), 0);

    FileInfo info{};
    ASSERT_TRUE(FindFile(path.c_str(), &info));
    EXPECT_EQ(info.attributes, kAttrArchive);
    ASSERT_TRUE(FindFile((dir_ / "folder").c_str(), &info));
    EXPECT_EQ(info.attributes, kAttrDirectory);

    ASSERT_TRUE(SetFileAttributes(path.c_str(), kAttrReadOnly | kAttrArchive));
    ASSERT_TRUE(FindFile(path.c_str(), &info));
    EXPECT_EQ(info.attributes, kAttrReadOnly | kAttrArchive);

    // Even root may not write, recreate, delete or replace it.
    SetLastError(0);
    EXPECT_EQ(OpenFile(path.c_str(), true), kNoFile);
    EXPECT_EQ(LastError(), 5u);
    EXPECT_EQ(CreateFile(path.c_str(), 0), kNoFile);
    EXPECT_EQ(LastError(), 5u);
    EXPECT_FALSE(DeleteFile(path.c_str()));
    EXPECT_EQ(LastError(), 5u);
    EXPECT_FALSE(ReplaceFile(other.c_str(), path.c_str()));
    EXPECT_EQ(LastError(), 5u);
    FileGuard reader(OpenFile(path.c_str(), false));
    ASSERT_NE(reader.file, kNoFile);
    uint32_t done = 7;
    EXPECT_FALSE(WriteFile(reader.file, "x", 1, &done));  // a read-only handle
    EXPECT_EQ(LastError(), 5u);
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(SetEndOfFile(reader.file));
    EXPECT_EQ(LastError(), 5u);
    EXPECT_EQ(HostSize(path), 4u);

    ASSERT_TRUE(SetFileAttributes(path.c_str(), kAttrNormal));
    ASSERT_TRUE(FindFile(path.c_str(), &info));
    EXPECT_EQ(info.attributes, kAttrArchive);
    EXPECT_TRUE(ReplaceFile(other.c_str(), path.c_str()));
    EXPECT_EQ(HostSize(path), 3u);
    EXPECT_FALSE(HostExists(other));

    // A folder is no file to open or delete, and "folder\" names no entry.
    const std::string folder = dir_ / "folder";
    EXPECT_EQ(OpenFile(folder.c_str(), false), kNoFile);
    EXPECT_EQ(LastError(), 5u);
    EXPECT_EQ(CreateFile(folder.c_str(), 0), kNoFile);
    EXPECT_EQ(LastError(), 5u);
    EXPECT_FALSE(DeleteFile(folder.c_str()));
    EXPECT_EQ(LastError(), 5u);
    EXPECT_FALSE(FindFile((folder + "\\").c_str(), nullptr));
    EXPECT_EQ(LastError(), 2u);

    EXPECT_TRUE(DeleteFile(path.c_str()));
    EXPECT_FALSE(DeleteFile(path.c_str()));
    EXPECT_EQ(LastError(), 2u);

    // CreateFile with the read-only attribute still hands out a writable handle.
    FileGuard created(CreateFile((dir_ / "made-ro").c_str(), kAttrReadOnly));
    ASSERT_NE(created.file, kNoFile);
    EXPECT_TRUE(WriteAll(created.file, "abc"));
    ASSERT_TRUE(FindFile((dir_ / "made-ro").c_str(), &info));
    EXPECT_EQ(info.attributes, kAttrReadOnly | kAttrArchive);
}

TEST_F(PosixBackend, LastWriteTimeAndShortNames) {
    const std::string path = dir_ / "LongFileName.lzh";
    FileGuard f(CreateFile(path.c_str(), 0));
    ASSERT_NE(f.file, kNoFile);
    const uint64_t stamp = FromUnix(951827696) + 1234567;  // sub-second part kept
    ASSERT_TRUE(SetFileTime(f.file, stamp));
    FileInfo info{};
    ASSERT_TRUE(FindFile(path.c_str(), &info));
    EXPECT_EQ(info.lastWriteTime, stamp);
    FileGuard reader(OpenFile(path.c_str(), false));
    EXPECT_FALSE(SetFileTime(reader.file, stamp));  // needs write access, as on Windows
    EXPECT_EQ(LastError(), 5u);

    // No 8.3 names here: the path comes back as given, or the room it needs.
    char out[300];
    uint32_t len = static_cast<uint32_t>(path.size());
    EXPECT_EQ(GetShortPathName(path.c_str(), out, sizeof out), len);
    EXPECT_EQ(std::string(out), path);
    EXPECT_EQ(GetShortPathName(path.c_str(), out, len), len + 1);
    EXPECT_EQ(GetShortPathName(path.c_str(), nullptr, 0), len + 1);
    ASSERT_TRUE(testing::MountDrive('D', dir_.path().c_str(), kDriveFixed, 0, nullptr));
    EXPECT_EQ(GetShortPathName("D:\\LongFileName.lzh", out, sizeof out), 19u);
    EXPECT_STREQ(out, "D:\\LongFileName.lzh");
    SetLastError(0);
    EXPECT_EQ(GetShortPathName("D:\\missing.lzh", out, sizeof out), 0u);
    EXPECT_EQ(LastError(), 2u);
}

TEST_F(PosixBackend, MappingShowsTheWholeFile) {
    const std::string path = dir_ / "map.bin";
    WriteHostFile(path, "MZ mapped bytes");
    FileGuard f(OpenFile(path.c_str(), false));
    ASSERT_NE(f.file, kNoFile);
    Mapping m{};
    ASSERT_TRUE(MapFile(f.file, &m));
    ASSERT_EQ(m.size, 15u);
    EXPECT_EQ(memcmp(m.data, "MZ mapped bytes", 15), 0);
    UnmapFile(&m);
    EXPECT_EQ(m.data, nullptr);

    WriteHostFile(dir_ / "empty", "");
    FileGuard e(OpenFile((dir_ / "empty").c_str(), false));
    ASSERT_NE(e.file, kNoFile);
    EXPECT_FALSE(MapFile(e.file, &m));
    EXPECT_EQ(m.data, nullptr);
}

TEST_F(PosixBackend, CapacityLimitsWritesAndFreeSpace) {
    ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
    WriteHostFile(dir_ / "sub/old.bin", std::string(1000, 'o'));  // counts, in a subfolder
    ASSERT_TRUE(testing::MountDrive('E', dir_.path().c_str(), kDriveRemovable, 4096, "DISK"));

    uint32_t spc = 0, bps = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpace("e:/", &spc, &bps, &freeClusters, &total));
    EXPECT_EQ(spc, 1u);
    EXPECT_EQ(bps, 512u);
    EXPECT_EQ(total, 8u);
    EXPECT_EQ(freeClusters, (4096u - 1000u) / 512u);

    FileGuard f(CreateFile("E:\\a.bin", 0));
    ASSERT_NE(f.file, kNoFile);
    ASSERT_TRUE(WriteAll(f.file, std::string(3000, 'a')));  // 4000 of 4096 used
    ASSERT_TRUE(GetDiskFreeSpace("E:\\", &spc, &bps, &freeClusters, &total));
    EXPECT_EQ(freeClusters, 0u);

    // A write that would pass the capacity writes nothing.
    uint32_t done = 5;
    SetLastError(0);
    EXPECT_FALSE(WriteFile(f.file, std::string(97, 'b').data(), 97, &done));
    EXPECT_EQ(LastError(), 112u);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(HostSize(dir_ / "a.bin"), 3000u);
    EXPECT_EQ(SeekFile(f.file, 0, kSeekCurrent), 3000);
    // Up to the capacity exactly is fine, and so is overwriting what is there.
    EXPECT_TRUE(WriteAll(f.file, std::string(96, 'c')));
    EXPECT_EQ(SeekFile(f.file, 0, kSeekBegin), 0);
    EXPECT_TRUE(WriteAll(f.file, std::string(3096, 'd')));
    EXPECT_FALSE(WriteFile(f.file, "e", 1, &done));

    // Growing the length is held to the same rule; shrinking always works.
    EXPECT_EQ(SeekFile(f.file, 3097, kSeekBegin), 3097);
    EXPECT_FALSE(SetEndOfFile(f.file));
    EXPECT_EQ(LastError(), 112u);
    EXPECT_EQ(HostSize(dir_ / "a.bin"), 3096u);
    EXPECT_EQ(SeekFile(f.file, 1096, kSeekBegin), 1096);
    ASSERT_TRUE(SetEndOfFile(f.file));
    ASSERT_TRUE(GetDiskFreeSpace("E:\\", &spc, &bps, &freeClusters, &total));
    EXPECT_EQ(freeClusters, 2000u / 512u);

    // The host path into the mounted folder meets the same limit.
    FileGuard g(CreateFile((dir_ / "sub/host.bin").c_str(), 0));
    ASSERT_NE(g.file, kNoFile);
    EXPECT_FALSE(WriteFile(g.file, std::string(2001, 'h').data(), 2001, &done));
    EXPECT_EQ(LastError(), 112u);
    EXPECT_TRUE(WriteAll(g.file, std::string(2000, 'h')));
}

TEST_F(PosixBackend, DriveTypesLabelsAndTheCurrentDrive) {
    ASSERT_TRUE(testing::MountDrive('A', dir_.path().c_str(), kDriveRemovable, 1474560, "FLOPPY"));
    struct TypeCase {
        const char* root;
        uint32_t type;
    };
    const TypeCase types[] = {{"A:\\", kDriveRemovable}, {"a:/", kDriveRemovable},
                              {"C:\\", kDriveFixed},     {"c:/", kDriveFixed},
                              {"Z:\\", kDriveNoRoot},    {"/:\\", kDriveNoRoot}};
    for (const TypeCase& t : types) EXPECT_EQ(GetDriveType(t.root), t.type) << t.root;

    char label[65];
    ASSERT_TRUE(GetVolumeLabel("C:\\", label, sizeof label));
    EXPECT_STREQ(label, "");
    ASSERT_TRUE(GetVolumeLabel("a:\\", label, sizeof label));
    EXPECT_STREQ(label, "FLOPPY");
    ASSERT_TRUE(SetVolumeLabel("a:\\", "BACKUP#ZIP"));
    ASSERT_TRUE(GetVolumeLabel("A:\\", label, sizeof label));
    EXPECT_STREQ(label, "BACKUP#ZIP");
    EXPECT_FALSE(GetVolumeLabel("A:\\", label, 10));  // no room for the zero
    EXPECT_FALSE(GetVolumeLabel("Z:\\", label, sizeof label));
    EXPECT_EQ(LastError(), 3u);
    EXPECT_FALSE(SetVolumeLabel("Z:\\", "X"));

    // A full floppy's worth of clusters; the default drive reports its file system.
    uint32_t spc = 0, bps = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpace("A:\\", &spc, &bps, &freeClusters, &total));
    EXPECT_EQ(total, 2880u);
    ASSERT_TRUE(GetDiskFreeSpace("C:\\", &spc, &bps, &freeClusters, &total));
    EXPECT_EQ(bps, 512u);
    EXPECT_GE(spc, 1u);
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeClusters, total);
    EXPECT_FALSE(GetDiskFreeSpace("Z:\\", &spc, &bps, &freeClusters, &total));
    EXPECT_EQ(LastError(), 3u);

    EXPECT_EQ(CurrentDrive(), 3);
    testing::SetCurrentDrive('a');
    EXPECT_EQ(CurrentDrive(), 1);
    testing::ResetDrives();
    EXPECT_EQ(CurrentDrive(), 3);
    EXPECT_EQ(GetDriveType("A:\\"), kDriveNoRoot);
}

TEST_F(PosixBackend, CodePage932StepsOverTwoByteCharacters) {
    // "a", a two-byte character whose second byte is "\" (0x5C), a real "\", "b".
    const char s[] = "a\x95\x5C\\b";
    EXPECT_FALSE(IsLeadByte(0x95));
    EXPECT_EQ(CharPrev(s, s + 3), s + 2);  // single-byte: any byte is a character

    testing::SetCodePage(932);
    struct Lead {
        uint8_t byte;
        bool lead;
    };
    const Lead leads[] = {{0x80, false}, {0x81, true}, {0x9F, true},  {0xA0, false}, {0xDF, false},
                          {0xE0, true},  {0xFC, true}, {0xFD, false}, {0x5C, false}};
    for (const Lead& l : leads) EXPECT_EQ(IsLeadByte(l.byte), l.lead) << int(l.byte);

    EXPECT_EQ(CharNext(s), s + 1);
    EXPECT_EQ(CharNext(s + 1), s + 3);
    EXPECT_EQ(CharNext(s + 5), s + 5);  // stays at the zero
    EXPECT_EQ(CharPrev(s, s + 5), s + 4);
    EXPECT_EQ(CharPrev(s, s + 4), s + 3);
    EXPECT_EQ(CharPrev(s, s + 3), s + 1);  // the 0x5C trail byte is no separator
    EXPECT_EQ(CharPrev(s, s + 1), s);
    EXPECT_EQ(CharPrev(s, s), s);

    // A lead byte right before the end stands alone; trail-like bytes after a lead.
    const char cut[] = "x\x95";
    EXPECT_EQ(CharNext(cut + 1), cut + 2);
    EXPECT_EQ(CharPrev(cut, cut + 2), cut + 1);
    const char pairs[] = "\x81\x81\x81\x81";  // two characters, not four
    EXPECT_EQ(CharPrev(pairs, pairs + 4), pairs + 2);
    EXPECT_EQ(CharPrev(pairs, pairs + 3), pairs + 2);
}

TEST_F(PosixBackend, InjectedFaultsFireOnceOnTheirCall) {
    FileGuard f(CreateFile((dir_ / "fault.bin").c_str(), 0));
    ASSERT_NE(f.file, kNoFile);
    ASSERT_TRUE(WriteAll(f.file, "abcdef"));
    testing::ClearFaults();

    // The second write fails with the chosen code and writes nothing; the third works.
    testing::InjectFault(testing::FaultKind::kWrite, 2, 29);
    EXPECT_TRUE(WriteAll(f.file, "1"));
    uint32_t done = 9;
    EXPECT_FALSE(WriteFile(f.file, "2", 1, &done));
    EXPECT_EQ(LastError(), 29u);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(GetFileSize(f.file), 7u);
    EXPECT_TRUE(WriteAll(f.file, "3"));
    EXPECT_EQ(testing::FaultCallCount(testing::FaultKind::kWrite), 3u);

    testing::InjectFault(testing::FaultKind::kSeek, 1, 25);
    EXPECT_EQ(SeekFile(f.file, 0, kSeekBegin), -1);
    EXPECT_EQ(LastError(), 25u);
    EXPECT_EQ(SeekFile(f.file, 0, kSeekCurrent), 8);  // not moved
    EXPECT_EQ(SeekFile(f.file, 2, kSeekBegin), 2);

    testing::InjectFault(testing::FaultKind::kSetEnd, 1, 112);
    EXPECT_FALSE(SetEndOfFile(f.file));
    EXPECT_EQ(LastError(), 112u);
    EXPECT_EQ(GetFileSize(f.file), 8u);  // not cut
    EXPECT_TRUE(SetEndOfFile(f.file));
    EXPECT_EQ(GetFileSize(f.file), 2u);

    // Each of the three allocation calls takes part in the allocation count.
    testing::ClearFaults();
    uint8_t* block = static_cast<uint8_t*>(GlobalBlockAlloc(4));
    ASSERT_NE(block, nullptr);
    memcpy(block, "keep", 4);
    testing::InjectFault(testing::FaultKind::kAlloc, 1, 0);
    EXPECT_EQ(GlobalBlockRealloc(block, 64), nullptr);
    EXPECT_EQ(memcmp(block, "keep", 4), 0);  // the old block stays
    testing::InjectFault(testing::FaultKind::kAlloc, 1, 0);
    EXPECT_EQ(AllocZeroed(8), nullptr);
    testing::InjectFault(testing::FaultKind::kAlloc, 1, 0);
    EXPECT_EQ(GlobalBlockAlloc(8), nullptr);
    EXPECT_EQ(testing::FaultCallCount(testing::FaultKind::kAlloc), 4u);
    void* ok = AllocZeroed(8);
    EXPECT_NE(ok, nullptr);
    Free(ok);
    GlobalBlockFree(block);

    // ClearFaults disarms and resets every count.
    testing::InjectFault(testing::FaultKind::kWrite, 1, 5);
    testing::ClearFaults();
    EXPECT_EQ(testing::FaultCallCount(testing::FaultKind::kAlloc), 0u);
    EXPECT_TRUE(WriteAll(f.file, "ok"));
}

TEST_F(PosixBackend, FaultCountsHoldAcrossThreads) {
    // Exactly one of the calls of two threads fails, and every call is counted.
    constexpr int kCalls = 2000;
    testing::InjectFault(testing::FaultKind::kAlloc, kCalls + 1, 0);
    std::atomic<int> failures{0};
    auto work = [&failures] {
        for (int i = 0; i < kCalls; ++i) {
            void* p = AllocZeroed(16);
            if (p == nullptr) ++failures;
            Free(p);
        }
    };
    std::thread other(work);
    work();
    other.join();
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(testing::FaultCallCount(testing::FaultKind::kAlloc), 2u * kCalls);
}

#endif  // ARCLHA_TEST_HOOKS

}  // namespace
}  // namespace arclha::platform

#endif  // _WIN32
