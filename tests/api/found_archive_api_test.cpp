// An archive found by searching a file (behind a stub that no header field measures)
// reads like any other; where bytes that are no end mark follow it, a change, whose pack
// would drop them, is refused and the file stays as it was.
#include <gtest/gtest.h>

#include <string>

#include "arclha.h"
#include "extract_test_support.h"

namespace {

using namespace extract_test;

class FoundArchiveTest : public testing::Test {
protected:
    TempDir work_;

    // A stub of text, the archive, then `tail`.
    Bytes Embedded(const Bytes& tail) {
        const std::string stub = "A program that is no executable of any known kind.\r\n";
        Bytes file(stub.begin(), stub.end());
        const Bytes archive = Archive(
            {Stored(1, "", "a.txt", Pattern(300)), Stored(2, "", "b.txt", Pattern(200, 2))});
        file.insert(file.end(), archive.begin(), archive.end());
        file.insert(file.end(), tail.begin(), tail.end());
        return file;
    }
};

TEST_F(FoundArchiveTest, ForeignBytesAfterItKeepTheFileFromBeingChanged) {
    const std::string text = "and here the program goes on";
    const struct {
        const char* what;
        Bytes tail;
        int32_t deleteResult;
    } cases[] = {
        {"nothing after the archive", {}, 0},
        {"an end mark and padding", {0, 0x1A, 0x1A}, 0},
        {"more of the program", Bytes(text.begin(), text.end()), ARCLHA_BAD_ARCHIVE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = work_ / "found.bin";
        const Bytes before = Embedded(c.tail);
        WriteAll(path, before);
        ARCLHA_HANDLE handle = nullptr;
        ASSERT_EQ(ZipOpen(LibraryPath(path).c_str(), &handle, ARCLHA_OPEN_READ_WRITE, nullptr), 0);
        uint16_t count = 0;
        EXPECT_EQ(ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, &count, 2, nullptr), 0);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(ZipExtractFile(handle, "b.txt", 0, LibraryPath(work_.path()).c_str(), nullptr, 0,
                                 nullptr),
                  0);
        EXPECT_EQ(ReadAll(work_ / "b.txt"), Pattern(200, 2));
        EXPECT_EQ(ZipDeleteFile(handle, "a.txt", 0), c.deleteResult);
        if (c.deleteResult == 0) {
            EXPECT_EQ(ZipPack(handle), 0);
        }
        EXPECT_EQ(ZipClose(handle), 0);
        if (c.deleteResult != 0) {
            EXPECT_EQ(ReadAll(path), before);
            continue;
        }
        // The stub stays in front of what is left.
        ASSERT_EQ(ZipOpen(LibraryPath(path).c_str(), &handle, 0, nullptr), 0);
        EXPECT_EQ(ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, &count, 2, nullptr), 0);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(ZipClose(handle), 0);
        const Bytes after = ReadAll(path);
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + 52, after.begin()));
    }
}

}  // namespace
