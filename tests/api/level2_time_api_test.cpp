// Level-2 header times are Unix times: listed in the zone's local DOS form, extracted to the
// very second stored, kept byte for byte when a pack rewrites a header whose time did not
// change, and converted from the new local time when ZipSetFileInfo changed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "arclha.h"
#include "extract_test_support.h"
#include "unix_time_support.h"

namespace {

using namespace extract_test;

constexpr size_t kTimeField = 15;  // of every level; a Unix time at level 2

uint32_t Get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// Stored level-2 entries whose headers hold the Unix time t.
Bytes Level2Archive(const std::vector<std::pair<std::string, uint32_t>>& entries) {
    Bytes out;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry e = Stored(2, "", entries[i].first, Pattern(300, uint32_t(i) + 1));
        lha_builder::Header h = Fields(e);
        h.time = entries[i].second;
        const Bytes one = lha_builder::Entry(h, e.packed);
        out.insert(out.end(), one.begin(), one.end());
    }
    out.push_back(0);
    return out;
}

DosStamp ListedTime(ARCLHA_HANDLE handle, uint16_t index) {
    uint8_t timeDate[4] = {};
    EXPECT_EQ(ZipGetFileInfo(handle, nullptr, nullptr, index, ARCLHA_FILE_TIME_DATE, timeDate, 4,
                             nullptr),
              0);
    return {uint16_t(timeDate[2] | timeDate[3] << 8), uint16_t(timeDate[0] | timeDate[1] << 8)};
}

// Where the level-2 header of the entry with this (unique) name starts in the file: its
// name header's data begin at offset 27.
size_t HeaderStart(const Bytes& file, const std::string& name) {
    const auto at = std::search(file.begin(), file.end(), name.begin(), name.end());
    EXPECT_NE(at, file.end()) << name;
    return at == file.end() ? 0 : size_t(at - file.begin()) - 27;
}

class Level2TimeTest : public ::testing::Test {
protected:
    std::string Out() const { return LibraryPath(out_.path()); }
    std::string ArchivePath() const { return LibraryPath(work_ / "a.lzh"); }

    TempDir work_;
    TempDir out_;
};

TEST_F(Level2TimeTest, ListedInLocalTimeAndExtractedToTheStoredSecond) {
    struct Case {
        const char* what;
        uint32_t unixTime;
    };
    const Case cases[] = {
        {"an odd second", 1751112345},  // 2025-06-28 12:05:45 UTC
        {"an even second", 1000000000},
        {"1970, which has no DOS form", 0},
        {"the last second of 2037", 2145916799},
#ifndef _WIN32
        // (The Windows runtime's std::filesystem reads no file time past 2038.)
        {"the last second 32 bits hold", 0xFFFFFFFF},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenArchive archive(work_ / "a.lzh", Level2Archive({{"t.bin", c.unixTime}}));
        ASSERT_EQ(archive.result(), 0);
        EXPECT_EQ(ListedTime(archive.handle(), 0), LocalDosOfUnix(c.unixTime));
        ASSERT_EQ(ZipExtractFile(archive.handle(), nullptr, 0, Out().c_str(), nullptr, 0, nullptr),
                  0);
        EXPECT_EQ(FileTimeSeconds(out_ / "t.bin"), int64_t(c.unixTime));
    }
}

TEST_F(Level2TimeTest, PackKeepsUnchangedTimesAndConvertsAChangedOne) {
    const uint32_t kept = 1751112345;  // odd: no DOS time holds it
    const uint32_t other = 1700000001;
    WriteAll(work_ / "a.lzh",
             Level2Archive({{"kept.bin", kept}, {"changed.bin", other}, {"clock.bin", other}}));
    ARCLHA_HANDLE handle = nullptr;
    ASSERT_EQ(ZipOpen(ArchivePath().c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr), 0);
    // New local times: the second entry's date and time, the third one's time of day alone
    // (two bytes). The headers get them as Unix times.
    const uint16_t date = DosDate(2024, 2, 29), time = DosTime(23, 59, 58);
    const uint8_t timeDate[4] = {uint8_t(time), uint8_t(time >> 8), uint8_t(date),
                                 uint8_t(date >> 8)};
    EXPECT_EQ(ZipSetFileInfo(handle, nullptr, nullptr, 1, ARCLHA_FILE_TIME_DATE, timeDate, 4), 0);
    const uint16_t clock = DosTime(1, 2, 4);
    const uint8_t clockOnly[2] = {uint8_t(clock), uint8_t(clock >> 8)};
    EXPECT_EQ(ZipSetFileInfo(handle, nullptr, nullptr, 2, ARCLHA_FILE_TIME_DATE, clockOnly, 2), 0);
    const DosStamp clockStamp{LocalDosOfUnix(other).date, clock};
    EXPECT_EQ(ZipPack(handle), 0);
    EXPECT_EQ(ZipClose(handle), 0);

    const Bytes file = ReadAll(work_ / "a.lzh");
    EXPECT_EQ(Get32(file, HeaderStart(file, "kept.bin") + kTimeField), kept);
    EXPECT_EQ(Get32(file, HeaderStart(file, "changed.bin") + kTimeField),
              uint32_t(UnixOfLocalDos(date, time)));
    EXPECT_EQ(Get32(file, HeaderStart(file, "clock.bin") + kTimeField),
              uint32_t(UnixOfLocalDos(clockStamp.date, clock)));

    OpenArchive again(work_ / "a.lzh", file);
    ASSERT_EQ(again.result(), 0);
    EXPECT_EQ(ListedTime(again.handle(), 0), LocalDosOfUnix(kept));
    EXPECT_EQ(ListedTime(again.handle(), 1), (DosStamp{date, time}));
    EXPECT_EQ(ListedTime(again.handle(), 2), clockStamp);
    ASSERT_EQ(ZipExtractFile(again.handle(), nullptr, 0, Out().c_str(), nullptr, 0, nullptr), 0);
    ASSERT_EQ(ZipExtractFile(again.handle(), nullptr, 1, Out().c_str(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(FileTimeSeconds(out_ / "kept.bin"), int64_t(kept));
    EXPECT_EQ(FileTimeSeconds(out_ / "changed.bin"), UnixOfLocalDos(date, time));
}

}  // namespace
