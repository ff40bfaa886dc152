// ZIP, ARC and PAK archives changed through the handle that made them (delete, a longer
// name, a new directory, time, attributes, comment, extra data) and packed: the peers test
// them clean and find every change.
#include <gtest/gtest.h>

#include <string>

#include "api/extract_test_support.h"
#include "arclha.h"
#include "interop/shell_support.h"

namespace {

using interop::PeersInstalled;
using interop::Quote;
using interop::Shell;
using interop::ShellRun;
using namespace extract_test;

// A ZIP extra block of one field of a private tag.
Bytes ExtraField(size_t size, uint8_t seed) {
    // The pattern fills the whole block, then its first four bytes become the field header: the
    // tag 0xCAFE and the payload length, both low byte first. For size 300 the length is 296,
    // 0x0128, stored as 0x28, 0x01. The size must be at least 4.
    Bytes extra = Pattern(size, seed);
    extra[0] = 0xFE;
    extra[1] = 0xCA;
    extra[2] = uint8_t(size - 4);
    extra[3] = uint8_t((size - 4) >> 8);
    return extra;
}

class FormatChangesInterop : public ::testing::Test {
protected:
    void SetUp() override { WriteAll(sources_ / "empty.txt", Bytes{}); }

    // Five empty entries (one in docs\), packed, then changed and packed again.
    void MakeAndChange(const fs::path& archive, int32_t type) {
        const std::string empty = LibraryPath(sources_ / "empty.txt");
        const Bytes shortExtra = ExtraField(40, 1);
        ARCLHA_HANDLE h = nullptr;
        ASSERT_EQ(ZipCreate(LibraryPath(archive).c_str(), type, &h, nullptr), 0);
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
            const bool withExtra = name[0] == 'e';
            // Only e.txt starts with an extra block. The last part of "docs\\x" does not become
            // part of the stored directory: the entry is addressed below as "docs", and the ZIP
            // test finds it as docs/a.txt.
            ASSERT_EQ(ZipAddFile(h, empty.c_str(), name[0] == 'a' ? "docs\\x" : nullptr, name, 1,
                                 nullptr, withExtra ? shortExtra.data() : nullptr,
                                 withExtra ? uint32_t(shortExtra.size()) : 0),
                      0)
                << name;
        }
        // Packing first means the changes below are made to entries already written to the
        // archive, not to ones still waiting to be added.
        ASSERT_EQ(ZipPack(h), 0);

        const Bytes longExtra = ExtraField(300, 2);
        // The time word comes first, low byte first. 0x3905 splits into 7 hours, 8 minutes and 5
        // two-second units; 0x3CA6 into year 30 after 1980, month 5, day 6.
        const uint8_t time[4] = {0x05, 0x39, 0xA6, 0x3C};  // 07:08:10, 2010-05-06
        // 0x21 is the DOS archive bit 0x20 plus read-only 0x01.
        const uint8_t readOnly[2] = {0x21, 0x00};
        // These three are arrays, not pointers, so that sizeof below gives the text length
        // including its closing zero.
        const char longer[] = "c-renamed.txt";
        const char directory[] = "newdir";
        const char comment[] = "a note";
        EXPECT_EQ(ZipDeleteFile(h, "b.txt", 0), 0);
        EXPECT_EQ(ZipSetFileInfo(h, "c.txt", nullptr, 0, ARCLHA_FILE_NAME, longer, sizeof longer),
                  0);
        EXPECT_EQ(ZipSetFileInfo(h, "d.txt", nullptr, 0, ARCLHA_FILE_DIRECTORY, directory,
                                 sizeof directory),
                  0);
        EXPECT_EQ(ZipSetFileInfo(h, "a.txt", "docs", 0, ARCLHA_FILE_TIME_DATE, time, 4), 0);
        EXPECT_EQ(ZipSetFileInfo(h, "a.txt", "docs", 0, ARCLHA_FILE_ATTRIBUTES, readOnly, 2), 0);
        EXPECT_EQ(
            ZipSetFileInfo(h, "e.txt", nullptr, 0, ARCLHA_FILE_COMMENT, comment, sizeof comment),
            0);
        // Replaces the 40-byte block with a 300-byte one, so the entry's stored information has to
        // grow.
        EXPECT_EQ(ZipSetFileInfo(h, "e.txt", nullptr, 0, ARCLHA_FILE_EXTRA, longExtra.data(),
                                 uint16_t(longExtra.size())),
                  0);
        // The second pack works through the same handle; the peers only see the archive after it
        // and the close.
        EXPECT_EQ(ZipPack(h), 0);
        EXPECT_EQ(ZipClose(h), 0);
    }

    // Judges a peer by its exit status alone and shows its output on failure.
    static void ExpectClean(const std::string& command) {
        const ShellRun run = Shell(command);
        EXPECT_EQ(run.status, 0) << command << "\n" << run.output;
    }

    TempDir work_;
    TempDir sources_;
};

TEST_F(FormatChangesInterop, ZipChangesReachThePeers) {
    ASSERT_TRUE(PeersInstalled({"unzip", "zipinfo", "7zz", "python3"}));
    const fs::path archive = work_ / "changed.zip";
    MakeAndChange(archive, ARCLHA_TYPE_ZIP);
    ExpectClean("unzip -t " + Quote(archive));
    ExpectClean("zipinfo " + Quote(archive));
    ExpectClean("7zz t " + Quote(archive));
    // The script uses single quotes throughout because the shell command wraps it in double
    // quotes. It checks each change: the exact name list covers the deletion, the rename and the
    // move, and the extra length of 300 shows that the old 40-byte block is gone.
    ExpectClean(
        "python3 -c \"import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "names = sorted(z.namelist())\n"
        "assert names == ['c-renamed.txt', 'docs/a.txt', 'e.txt', 'newdir/d.txt'], names\n"
        "a = z.getinfo('docs/a.txt')\n"
        "assert a.date_time == (2010, 5, 6, 7, 8, 10), a.date_time\n"
        "assert a.external_attr & 0xFF == 0x21, a.external_attr\n"
        "e = z.getinfo('e.txt')\n"
        "assert e.comment == b'a note', e.comment\n"
        "assert len(e.extra) == 300 and e.extra[:2] == bytes([0xFE, 0xCA]), len(e.extra)\n"
        "\" " +
        Quote(archive));
}

TEST_F(FormatChangesInterop, ArcAndPakChangesReachThePeers) {
    ASSERT_TRUE(PeersInstalled({"arc", "nomarch"}));
    for (int32_t type : {ARCLHA_TYPE_ARC, ARCLHA_TYPE_PAK}) {
        SCOPED_TRACE(type);
        const fs::path archive = work_ / (type == ARCLHA_TYPE_ARC ? "changed.arc" : "changed.pak");
        MakeAndChange(archive, type);
        ExpectClean("arc t " + Quote(archive));
        ExpectClean("nomarch -t " + Quote(archive));
        // Here c-renamed.txt must appear as c-rename.txt, its base cut to eight characters.
        const ShellRun list = Shell("nomarch -l " + Quote(archive));
        EXPECT_EQ(list.status, 0) << list.output;
        // The header keeps an 8.3 name; the longer name and the directories live in the
        // trailer, which these peers skip.
        for (const char* name : {"a.txt", "c-rename.txt", "d.txt", "e.txt"})
            EXPECT_NE(list.output.find(name), std::string::npos) << name << "\n" << list.output;
        // The deleted entry must be gone from the headers, which are what nomarch reads.
        EXPECT_EQ(list.output.find("b.txt"), std::string::npos) << list.output;
        // The new time of a.txt, the only entry given this date; the listing stops at minutes, so
        // the 10 seconds are not checked here.
        EXPECT_NE(list.output.find("2010-05-06 07:08"), std::string::npos) << list.output;
    }
}

}  // namespace
