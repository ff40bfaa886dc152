// The maximum extract size, the abort signal and the ProgressBlock, seen through
// ZipExtractFile.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "arclha.h"
#include "extract_test_support.h"

namespace {

using namespace extract_test;

// The size limit and the abort signal are set by calls that take no handle, so they outlast the
// archive a test opened. TearDown puts both back to 0 even when an ASSERT ends a test early;
// otherwise a leftover limit or signal would stop the next test's extractions.
class TransferSettingsTest : public ::testing::Test {
protected:
    void TearDown() override {
        LHA_SetMaxExtractSize(0);
        LHA_SetAbortSignal(0);
    }
    // A null name with index 0 picks the first entry, which is enough because each archive in
    // these tests holds just one.
    int32_t Extract(ARCLHA_HANDLE handle) {
        return ZipExtractFile(handle, nullptr, 0, LibraryPath(out_.path()).c_str(), nullptr, 0,
                              nullptr);
    }
    TempDir work_;
    TempDir out_;
};

TEST_F(TransferSettingsTest, MaximumExtractSize) {
    struct Case {
        const char* what;
        size_t size;
        int32_t limit;
        int32_t expected;
    };
    // A transfer stops once the bytes written reach the limit: 8192 bytes against 8192 fail, 8191
    // pass. Zero switches the limit off, while a value with the top bit set, negative as int32_t,
    // stops even an empty entry.
    const Case cases[] = {
        {"the output reaches the limit", 8192, 8192, ARCLHA_EXTRACT_LIMIT},
        {"one byte below it", 8191, 8192, 0},
        // Counted by the bytes written, not by what the output's buffer held on top.
        {"just below it, with the output buffered", 40000, 40001, 0},
        {"2^31 or more stops every transfer", 100, int32_t(0x80000000u), ARCLHA_EXTRACT_LIMIT},
        {"and an entry without data too", 0, int32_t(0xFFFFFFFFu), ARCLHA_EXTRACT_LIMIT},
        {"no limit", 70000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes data = Pattern(c.size);
        OpenArchive archive(work_ / "a.lzh", Archive({Stored(1, "", "f.bin", data)}));
        ASSERT_EQ(archive.result(), 0);
        LHA_SetMaxExtractSize(c.limit);
        EXPECT_EQ(Extract(archive.handle()), c.expected);
        LHA_SetMaxExtractSize(0);
        if (c.expected == 0) {
            EXPECT_EQ(ReadAll(out_ / "f.bin"), data);
            // With the good output removed, the listing check below serves both outcomes: a
            // stopped transfer leaves no partial file, and a finished one leaves nothing beside
            // f.bin.
            fs::remove(out_ / "f.bin");
        }
        EXPECT_TRUE(out_.Listing().empty());
    }
}

TEST_F(TransferSettingsTest, TheLimitCutsACompressedEntryToo) {
    // 16 MiB of output from a few bytes of input.
    OpenArchive archive(work_ / "a.lzh", Archive({ZeroRunEntry(0, "zeros.bin", 1)}));
    ASSERT_EQ(archive.result(), 0);
    // 1 << 20 is 1 MiB, a sixteenth of the output but far more than the packed input, so only a
    // count of unpacked bytes can trip it.
    LHA_SetMaxExtractSize(1 << 20);
    EXPECT_EQ(Extract(archive.handle()), ARCLHA_EXTRACT_LIMIT);
    EXPECT_TRUE(out_.Listing().empty());
}

TEST_F(TransferSettingsTest, AnAbortSignalSetBeforeStopsEveryExtractionUntilCleared) {
    OpenArchive archive(work_ / "a.lzh", Archive({Stored(2, "", "f.bin", Pattern(10))}));
    ASSERT_EQ(archive.result(), 0);
    LHA_SetAbortSignal(1);
    EXPECT_EQ(Extract(archive.handle()), ARCLHA_ABORTED_BY_SIGNAL);
    // The second call shows that a stopped extraction does not clear the signal.
    EXPECT_EQ(Extract(archive.handle()), ARCLHA_ABORTED_BY_SIGNAL);
    // It wins over the limit.
    LHA_SetMaxExtractSize(1);
    // A limit of 1 would stop this 10-byte entry by itself, so the code returned tells which of
    // the two takes precedence.
    EXPECT_EQ(Extract(archive.handle()), ARCLHA_ABORTED_BY_SIGNAL);
    EXPECT_TRUE(out_.Listing().empty());
    LHA_SetMaxExtractSize(0);
    LHA_SetAbortSignal(0);
    EXPECT_EQ(Extract(archive.handle()), 0);
}

TEST_F(TransferSettingsTest, AnotherThreadStopsALargeExtraction) {
    // 128 MiB of output from 52 KiB of input: about 10 MiB per input chunk. The second
    // thread sets the signal once the first chunk is reported done.
    ArclhaProgressBlock progress{};
    // The size must be filled in, since a block of another size is ignored; done would then stay 0
    // and the stopper would never set the signal.
    progress.size = ARCLHA_PROGRESS_BLOCK_SIZE;
    OpenArchive archive(work_ / "a.lzh", Archive({ZeroRunEntry(2, "big.bin", 8192, 64)}),
                        &progress);
    ASSERT_EQ(archive.result(), 0);
    std::atomic<bool> finished{false};
    std::atomic<bool> signalled{false};
    std::thread stopper([&] {
        // Reading through volatile makes each pass fetch done again while the extraction updates
        // it. The finished flag ends the wait if no progress is ever reported.
        const volatile uint32_t* done = &progress.done;
        while (*done == 0 && !finished) std::this_thread::yield();
        if (finished) return;
        LHA_SetAbortSignal(1);
        signalled = true;
    });
    int32_t result = Extract(archive.handle());
    // This has to come before the join, or a stopper still waiting for progress would never
    // return.
    finished = true;
    stopper.join();
    EXPECT_TRUE(signalled);
    EXPECT_EQ(result, ARCLHA_ABORTED_BY_SIGNAL);
    EXPECT_TRUE(out_.Listing().empty());
}

TEST_F(TransferSettingsTest, ProgressBlockAndCancel) {
    struct Case {
        const char* what;
        size_t size;
        uint32_t blockSize;
        uint32_t cancel;
        int32_t expected;
        uint32_t total;
        uint32_t done;
    };
    const uint32_t untouched = 0xA5A5A5A5u;
    // Data moves in chunks of 4096 bytes, and progress is reported and cancel read only between
    // chunks. 10000 bytes make 4096 + 4096 + 1808, so done ends at 8192, or at 4096 when cancelled
    // after the first.
    const Case cases[] = {
        {"after every chunk but the last", 10000, 36, 0, 0, 10000, 8192},
        {"one chunk: reset by the call, not written by the transfer", 4096, 36, 0, 0, 100, 0},
        {"one chunk: cancel not looked at", 4096, 36, 1, 0, 100, 0},
        {"cancel after the first chunk", 10000, 36, 1, ARCLHA_OPERATION_ABORTED, 10000, 4096},
        {"a block of another size is ignored", 10000, 35, 1, 0, untouched, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArclhaProgressBlock progress;
        // The fill makes a field that nobody wrote read as 0xA5A5A5A5, which tells it apart from
        // one set to 0.
        std::memset(&progress, 0xA5, sizeof(progress));
        progress.size = c.blockSize;
        progress.cancel = 0;
        const Bytes data = Pattern(c.size);
        OpenArchive archive(work_ / "a.lzh", Archive({Stored(0, "", "f.bin", data)}), &progress);
        ASSERT_EQ(archive.result(), 0);
        // Cancel is still 0 while the archive is opened, so only the extraction can react to it.
        progress.cancel = c.cancel;
        EXPECT_EQ(Extract(archive.handle()), c.expected);
        EXPECT_EQ(progress.total, c.total);
        EXPECT_EQ(progress.done, c.done);
        EXPECT_EQ(progress.reserved[0], untouched);
        if (c.expected == 0) {
            EXPECT_EQ(ReadAll(out_ / "f.bin"), data);
            fs::remove(out_ / "f.bin");
        }
        EXPECT_TRUE(out_.Listing().empty());
    }
}

}  // namespace
