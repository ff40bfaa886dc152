// Entry times against the peers: level-2 headers that the library packs carry the Unix
// times lhasa extracts (kept to the second where the time did not change, the new local
// time converted where it did), and `arclha l` shows a stored time that is no date as such.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../api/extract_test_support.h"
#include "../api/unix_time_support.h"
#include "arclha.h"
#include "shell_support.h"

namespace {

using namespace extract_test;
using interop::PeersInstalled;
using interop::Quote;
using interop::Shell;

// Stored entries of one level; at level 2 the header holds the Unix time t, at levels 0
// and 1 the DOS time and date of t's 32 bits.
Bytes StoredArchive(int level, const std::vector<std::pair<std::string, uint32_t>>& entries) {
    Bytes out;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry e = Stored(level, "", entries[i].first, Pattern(500, uint32_t(i) + 7));
        lha_builder::Header h = Fields(e);
        h.time = entries[i].second;
        const Bytes one = lha_builder::Entry(h, e.packed);
        out.insert(out.end(), one.begin(), one.end());
    }
    out.push_back(0);
    return out;
}

TEST(TimeInterop, LhasaExtractsTheLevel2TimesOfAPackedArchive) {
    ASSERT_TRUE(PeersInstalled({"lhasa"}));
    TempDir work;
    const uint32_t kept = 1751112345;  // an odd second: no DOS time holds it
    WriteAll(work / "a.lzh", StoredArchive(2, {{"kept.bin", kept}, {"changed.bin", 1700000001}}));
    ARCLHA_HANDLE handle = nullptr;
    ASSERT_EQ(
        ZipOpen(LibraryPath(work / "a.lzh").c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr), 0);
    const uint16_t date = DosDate(2012, 10, 5), time = DosTime(7, 8, 10);
    const uint8_t timeDate[4] = {uint8_t(time), uint8_t(time >> 8), uint8_t(date),
                                 uint8_t(date >> 8)};
    EXPECT_EQ(ZipSetFileInfo(handle, nullptr, nullptr, 1, ARCLHA_FILE_TIME_DATE, timeDate, 4), 0);
    EXPECT_EQ(ZipPack(handle), 0);
    EXPECT_EQ(ZipClose(handle), 0);

    EXPECT_EQ(Shell("lhasa t " + Quote(work / "a.lzh")).status, 0);
    TempDir peer;
    ASSERT_EQ(Shell("cd " + Quote(peer.path()) + " && lhasa x " + Quote(work / "a.lzh")).status, 0);
    EXPECT_EQ(FileTimeSeconds(peer / "kept.bin"), int64_t(kept));
    EXPECT_EQ(FileTimeSeconds(peer / "changed.bin"), UnixOfLocalDos(date, time));
}

#ifdef ARCLHA_TOOL
// What `arclha l` prints for the archive.
std::string Listing(const fs::path& archive) {
    std::string out;
    FILE* pipe = popen((Quote(ARCLHA_TOOL) + " l " + Quote(archive)).c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[512];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0);
    return out;
}

std::string LineOf(const std::string& listing, const std::string& name) {
    const size_t at = listing.find(" " + name + "\n");
    if (at == std::string::npos) return "";
    return listing.substr(listing.rfind('\n', at) + 1, at - listing.rfind('\n', at) - 1);
}

TEST(TimeInterop, ListShowsAStoredTimeThatIsNoDateAsSuch) {
    TempDir work;
    const uint32_t valid = uint32_t(DosDate(2004, 7, 15)) << 16 | DosTime(13, 45, 30);
    // Month 13; minute 61 (a DOS time's six minute bits hold up to 63).
    const uint32_t month13 = uint32_t(DosDate(2004, 13, 1)) << 16 | DosTime(10, 0, 0);
    const uint32_t minute61 = uint32_t(DosDate(2004, 7, 15)) << 16 | (10u << 11 | 61u << 5);
    WriteAll(
        work / "a.lzh",
        StoredArchive(1, {{"valid.txt", valid}, {"mon13.txt", month13}, {"min61.txt", minute61}}));
    const std::string listing = Listing(work / "a.lzh");
    EXPECT_NE(LineOf(listing, "valid.txt").find(" 2004-07-15 13:45:30 "), std::string::npos)
        << listing;
    char expected[32];
    std::snprintf(expected, sizeof expected, " invalid %04x %04x ", unsigned(month13 >> 16),
                  unsigned(month13 & 0xFFFF));
    EXPECT_NE(LineOf(listing, "mon13.txt").find(expected), std::string::npos) << listing;
    std::snprintf(expected, sizeof expected, " invalid %04x %04x ", unsigned(minute61 >> 16),
                  unsigned(minute61 & 0xFFFF));
    EXPECT_NE(LineOf(listing, "min61.txt").find(expected), std::string::npos) << listing;
    // The columns after the stamp stay where they are.
    EXPECT_EQ(LineOf(listing, "mon13.txt").size(), LineOf(listing, "valid.txt").size()) << listing;
}
#endif

}  // namespace
