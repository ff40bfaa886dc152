// The transfer engine on real ArchiveFiles, with the store codec and small test codecs.
#include "codec/transfer.h"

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
#include "codec/crc.h"
#include "codec/zip_cipher.h"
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

// What a test codec saw: the count offered at each call and the isLast flag.
struct Recorder {
    // Counts as they stood on entry, so carried bytes and newly read ones are added together.
    std::vector<uint16_t> offered;
    std::vector<uint8_t> last;
    // The default is the largest uint16_t, so it cuts nothing until a test lowers it.
    uint32_t consumeAtMost = 0xFFFF;  // ConsumingCopy
};

// The store codec, recording its calls.
uint32_t RecordingStore(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                        void* state, uint8_t isLast, uint32_t* ok) {
    auto* r = static_cast<Recorder*>(state);
    // The count is both input and output of a codec call, so it has to be noted before StoreChunk
    // gets the pointer.
    r->offered.push_back(*inCount);
    r->last.push_back(isLast);
    return StoreChunk(in, inCount, out, outCount, nullptr, isLast, ok);
}

// Takes at most consumeAtMost bytes per call and produces exactly those: the engine must
// carry the rest and offer it again first.
uint32_t ConsumingCopy(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                       void* state, uint8_t isLast, uint32_t* ok) {
    auto* r = static_cast<Recorder*>(state);
    r->offered.push_back(*inCount);
    r->last.push_back(isLast);
    // The smallest of input, output room and the recorder's cap: with 4096 offered and a cap of
    // 1000, n is 1000. Bounding by *outCount keeps the memcpy inside the output buffer.
    uint16_t n = uint16_t(std::min<uint32_t>({*inCount, *outCount, r->consumeAtMost}));
    bool all = n == *inCount;
    std::memcpy(out, in, n);
    *inCount = n;
    *outCount = n;
    *ok = 1;
    // The end is reported only when the last chunk was taken whole. Returning 1 with bytes left
    // over would end the transfer and lose them.
    return isLast && all ? 1 : 0;
}

// Claims success but takes nothing, produces nothing and does not finish. An engine that simply
// called again would loop forever, so this drives the stall check.
uint32_t Stalling(const uint8_t*, uint16_t* inCount, uint8_t*, uint16_t* outCount, void*, uint8_t,
                  uint32_t* ok) {
    *inCount = 0;
    *outCount = 0;
    *ok = 1;
    return 0;
}

// Returns "finished" together with *ok = 0, so the engine has to look at ok and not take the 1 for
// a good end. *inCount is left as offered.
uint32_t Rejecting(const uint8_t*, uint16_t*, uint8_t*, uint16_t* outCount, void*, uint8_t,
                   uint32_t* ok) {
    *outCount = 0;
    *ok = 0;
    return 1;
}

// Finishes at its first call, having produced and consumed a whole chunk.
uint32_t FinishingAtOnce(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                         void*, uint8_t isLast, uint32_t* ok) {
    // StoreChunk's own result is dropped: the 1 below ends the transfer even when isLast is 0.
    StoreChunk(in, inCount, out, outCount, nullptr, isLast, ok);
    return 1;
}

// A write routine has no context argument, so the code it is to return travels through this
// global. Set it before the Run that uses FakeWrite.
int32_t gFakeWriteResult = 0;
// Ignores the file, so a test using it needs no CreateOutput and output_ may stay null.
int32_t FakeWrite(ArchiveFile*, const void*, uint16_t) {
    return gFakeWriteResult;
}

// Fixture for one transfer at a time: state_->file is the input and output_ the output, whichever
// direction is tested. A test calls SetInput and, unless the write routine is fake, CreateOutput;
// then it runs a job from StoreJob through Run or RunAdding and checks the code, the job's
// counters and OutputBytes.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        // The random suffix keeps test processes running side by side out of each other's folder,
        // since the file names inside are fixed.
        dir_ = fs::temp_directory_path() / ("arclha-transfer-" + std::to_string(seed()));
        fs::create_directories(dir_);
        handle_ = AllocArchiveHandle();
        state_ = AllocArchiveState();
        ASSERT_NE(handle_, nullptr);
        ASSERT_NE(state_, nullptr);
        handle_->state = state_;
        state_->archiveType = kTypeLha;
    }
    void TearDown() override {
        // Null means that OutputBytes or the test itself has closed the output already; closing it
        // here again would be a double close.
        if (output_ != nullptr) CloseArchiveFile(output_, false);
        if (state_->file != nullptr) CloseArchiveFile(state_->file, false);
        // The file is closed and its pointer cleared before the state that holds it is freed.
        state_->file = nullptr;
        FreeArchiveState(state_);
        FreeArchiveHandle(handle_);
        // Both settings are made without a handle, so they outlive this test's objects and would
        // stop transfers in later tests.
        LHA_SetMaxExtractSize(0);
        LHA_SetAbortSignal(0);
#ifdef ARCLHA_TEST_HOOKS
        platform::testing::ClearFaults();
#endif
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // The archive (the transfer's input when extracting) holds these bytes.
    void SetInput(const Bytes& data, uint16_t bufferSize = 32768) {
        fs::path path = dir_ / "input.bin";
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before OpenArchiveFile opens it below.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        // A failing ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(OpenArchiveFile(path.string().c_str(), 0, bufferSize, &state_->file), 0);
    }
    void CreateOutput() {
        ASSERT_EQ(CreateArchiveFile((dir_ / "output.bin").string().c_str(), 0, 32768, &output_), 0);
    }
    // Closes the output before reading it, so that bytes still buffered reach the disk. It works
    // once per CreateOutput, as output_ is null afterwards.
    Bytes OutputBytes() {
        EXPECT_EQ(CloseArchiveFile(output_, true), 0);
        output_ = nullptr;
        return ReadAll(dir_ / "output.bin");
    }
    // Value initialisation zeroes the remaining fields, so there is no password, CRC-16 is chosen
    // and the output count starts at 0. The output limit equals the input size because storing
    // does not change the length.
    TransferJob StoreJob(int32_t size) {
        TransferJob job{};
        job.codec = StoreChunk;
        job.computeCrc = 1;
        job.inputSize = size;
        job.outputLimit = size;
        return job;
    }
    // Extracting: the archive in, a plain file out (through write, by default its own).
    int32_t Run(TransferJob* job, WriteRoutine write = WriteArchiveExact) {
        TransferSource source = ArchiveSource(&state_->file);
        TransferSink sink = FileSink(&output_, write);
        return RunTransfer(handle_, &source, &sink, job);
    }
    // Adding: a plain file in, the archive out through the volume calls.
    int32_t RunAdding(TransferJob* job) {
        // Set here and not by the tests, so a job passed to Run keeps the 0 from StoreJob.
        job->crcOfInput = 1;
        TransferSource source = FileSource(&state_->file);
        TransferSink sink = ArchiveSink(&output_);
        return RunTransfer(handle_, &source, &sink, job);
    }

    fs::path dir_;
    ArchiveHandle* handle_ = nullptr;
    ArchiveState* state_ = nullptr;
    ArchiveFile* output_ = nullptr;
};

TEST_F(TransferTest, StoredDataMoveInChunksCutByTheOutputLimit) {
    const Bytes data = Pattern(10000, 7);
    SetInput(data);
    CreateOutput();
    Recorder recorder;
    TransferJob job = StoreJob(10000);
    job.codec = RecordingStore;
    job.codecState = &recorder;
    ASSERT_EQ(Run(&job), 0);
    // 10000 = 4096 + 4096 + 1808, and only the third call carries the last flag.
    EXPECT_EQ(recorder.offered, (std::vector<uint16_t>{4096, 4096, 1808}));
    EXPECT_EQ(recorder.last, (std::vector<uint8_t>{0, 0, 1}));
    EXPECT_EQ(job.outputCount, 10000);
    // Crc16 takes a 16-bit length, so test data checked this way must stay below 65536 bytes.
    EXPECT_EQ(job.crc, Crc16(data.data(), uint16_t(data.size()), 0));
    EXPECT_EQ(OutputBytes(), data);
}

TEST_F(TransferTest, UnconsumedInputIsOfferedAgainAndTheLastChunkUntilTheCodecFinishes) {
    const Bytes data = Pattern(9000, 7);
    SetInput(data);
    CreateOutput();
    Recorder recorder;
    recorder.consumeAtMost = 1000;
    TransferJob job = StoreJob(9000);
    job.codec = ConsumingCopy;
    job.codecState = &recorder;
    ASSERT_EQ(Run(&job), 0);
    EXPECT_EQ(OutputBytes(), data);
    // 4096 offered, 3096 carried + 1000 read; once the input is all read, the last chunk is
    // offered again (each time 1000 less) until the codec reports the end.
    ASSERT_GE(recorder.offered.size(), 3u);
    EXPECT_EQ(recorder.offered[0], 4096);
    EXPECT_EQ(recorder.offered[1], 4096);
    // Nine calls of 1000 bytes take the 9000. By the sixth call 5000 are taken and everything is
    // read, so the offers run 4000, 3000, 2000, 1000.
    EXPECT_EQ(recorder.offered.back(), 1000);
    EXPECT_EQ(recorder.last.back(), 1);
}

TEST_F(TransferTest, CodecFailuresEndTheTransfer) {
    struct Case {
        const char* what;
        CodecFunction codec;
        int32_t inputSize;
        int32_t expected;
    };
    // The file holds 20000 bytes in each case, so the input never runs short. A job size of 100
    // makes the first chunk the last one; 20000 fills the buffer with more still to come, leaving
    // no room to read once nothing is taken.
    const Case cases[] = {
        {"bad data", Rejecting, 5000, ARCLHA_DATA_ERROR},
        {"nothing taken of the last chunk", Stalling, 100, ARCLHA_CODEC_STALLED},
        {"nothing taken of a full buffer", Stalling, 20000, ARCLHA_CODEC_STALLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetInput(Pattern(20000, 7));
        CreateOutput();
        TransferJob job = StoreJob(c.inputSize);
        job.codec = c.codec;
        EXPECT_EQ(Run(&job), c.expected);
        EXPECT_EQ(job.outputCount, 0);
        // SetInput and CreateOutput overwrite these pointers in the next round, so both files must
        // be closed first.
        CloseArchiveFile(output_, false);
        output_ = nullptr;
        CloseArchiveFile(state_->file, false);
        state_->file = nullptr;
    }
}

TEST_F(TransferTest, AFinishedCodecLeavesTheRestUnread) {
    SetInput(Pattern(20000, 7));
    CreateOutput();
    TransferJob job = StoreJob(20000);
    job.codec = FinishingAtOnce;
    ASSERT_EQ(Run(&job), 0);
    // Only the first chunk was read: 15904 of the 20000 bytes stay unread, and ending below the
    // output limit is no error.
    EXPECT_EQ(ArchiveFilePosition(state_->file), 4096);
    EXPECT_EQ(job.outputCount, 4096);
}

TEST_F(TransferTest, InputThatEndsEarlyIsADataError) {
    SetInput(Pattern(5000, 7));
    CreateOutput();
    // The job promises 10000 bytes where the file has 5000.
    TransferJob job = StoreJob(10000);
    EXPECT_EQ(Run(&job), ARCLHA_DATA_ERROR);
}

TEST_F(TransferTest, AFailedWriteEndsTheTransferWithACode) {
    struct Case {
        int32_t writeResult;
        int32_t expected;
    };
    // The write routine's code ends the transfer as it is, whatever number it is.
    const Case cases[] = {{ARCLHA_WRITE_FAULT, ARCLHA_WRITE_FAULT}, {112, 112}, {-1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writeResult);
        SetInput(Pattern(5000, 7));
        TransferJob job = StoreJob(5000);
        gFakeWriteResult = c.writeResult;
        EXPECT_EQ(Run(&job, FakeWrite), c.expected);
        // Bytes count as output only once their write has succeeded.
        EXPECT_EQ(job.outputCount, 0);
        CloseArchiveFile(state_->file, false);
        state_->file = nullptr;
    }
}

TEST_F(TransferTest, CrcKinds) {
    const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    struct Case {
        const char* what;
        Bytes data;
        uint32_t computeCrc;
        uint32_t zipCrc;
        uint32_t expected;
    };
    const Case cases[] = {
        {"CRC-16 check value", check, 1, 0, 0xBB3D},
        {"CRC-32 check value", check, 1, 1, 0xCBF43926},
        {"CRC-32 of nothing: the initial value complemented", {}, 1, 1, 0},
        {"no CRC: left as the caller set it", check, 0, 1, 0x5A5A5A5A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetInput(c.data);
        CreateOutput();
        for (int pass = 0; pass < 2; ++pass) {
            // A second transfer on the same job starts its CRC afresh.
            SeekArchiveTo(state_->file, 0);
            TransferJob job = StoreJob(int32_t(c.data.size()));
            job.computeCrc = c.computeCrc;
            job.zipCrc = c.zipCrc;
            // A recognisable start value: it must survive when no CRC is asked for and must not
            // leak into the result when one is.
            job.crc = 0x5A5A5A5A;
            ASSERT_EQ(Run(&job), 0);
            EXPECT_EQ(job.crc, c.expected);
        }
        CloseArchiveFile(output_, false);
        output_ = nullptr;
        CloseArchiveFile(state_->file, false);
        state_->file = nullptr;
    }
}

TEST_F(TransferTest, MaximumExtractSizeAndAbortSignal) {
    struct Case {
        const char* what;
        int32_t size;
        int32_t maxExtract;
        uint32_t abort;
        int32_t expected;
        int32_t written;
    };
    // The total is compared with the limit after a chunk is written: 8192 meets a limit of 8192,
    // 8191 does not. That is why a limit of 100 or an abort still leaves 4096 bytes in the output.
    const Case cases[] = {
        {"limit reached by the last chunk", 8192, 8192, 0, ARCLHA_EXTRACT_LIMIT, 8192},
        {"one byte below the limit", 8191, 8192, 0, 0, 8191},
        {"a limit of 2^31 or more stops at the first write", 10000, int32_t(0x80000000u), 0,
         ARCLHA_EXTRACT_LIMIT, 4096},
        {"abort signal set before: the first chunk is still written", 10000, 0, 1,
         ARCLHA_ABORTED_BY_SIGNAL, 4096},
        {"abort wins over the limit", 10000, 100, 1, ARCLHA_ABORTED_BY_SIGNAL, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetInput(Pattern(size_t(c.size), 7));
        CreateOutput();
        LHA_SetMaxExtractSize(c.maxExtract);
        LHA_SetAbortSignal(c.abort);
        TransferJob job = StoreJob(c.size);
        EXPECT_EQ(Run(&job), c.expected);
        EXPECT_EQ(job.outputCount, c.written);
        LHA_SetMaxExtractSize(0);
        LHA_SetAbortSignal(0);
        EXPECT_EQ(OutputBytes().size(), size_t(c.written));
        CloseArchiveFile(state_->file, false);
        state_->file = nullptr;
    }
}

TEST_F(TransferTest, ProgressAfterEveryChunkButTheLastAndCancel) {
    uint8_t block[36] = {36};
    handle_->progress = block;
    SetInput(Pattern(10000, 7));
    CreateOutput();
    TransferJob job = StoreJob(10000);
    ASSERT_EQ(Run(&job), 0);
    uint32_t total, done;
    // The fields are copied out because a byte array need not be aligned for uint32_t.
    std::memcpy(&total, block + 4, 4);
    std::memcpy(&done, block + 8, 4);
    EXPECT_EQ(total, 10000u);
    // Two chunks of 4096 are reported; the final 1808 bytes are not, so the count stops short of
    // the total.
    EXPECT_EQ(done, 8192u);

    // A cancel field set stops the transfer after its first chunk; a one-chunk transfer
    // never looks at it.
    block[12] = 1;
    SeekArchiveTo(state_->file, 0);
    // A fresh job puts outputCount back to 0, so the 4096 below belongs to this run alone.
    job = StoreJob(10000);
    EXPECT_EQ(Run(&job), ARCLHA_OPERATION_ABORTED);
    EXPECT_EQ(job.outputCount, 4096);
    SeekArchiveTo(state_->file, 0);
    job = StoreJob(4096);
    EXPECT_EQ(Run(&job), 0);
}

TEST_F(TransferTest, AddingReadsTheSourceAndWritesTheArchiveThroughTheVolume) {
    // Adding: the input is a source file, the output the archive.
    const Bytes data = Pattern(9000, 7);
    SetInput(data, 0);
    CreateOutput();
    TransferJob job = StoreJob(9000);
    ASSERT_EQ(RunAdding(&job), 0);
    EXPECT_EQ(job.crc, Crc16(data.data(), uint16_t(data.size()), 0));
    EXPECT_EQ(OutputBytes(), data);

    // The maximum extract size caps an add's output too.
    SeekArchiveTo(state_->file, 0);
    CreateOutput();
    LHA_SetMaxExtractSize(5000);
    job = StoreJob(9000);
    EXPECT_EQ(RunAdding(&job), ARCLHA_EXTRACT_LIMIT);
    // After the first chunk 4096 is still under 5000; the second brings 8192, and the check comes
    // after the write.
    EXPECT_EQ(job.outputCount, 8192);
}

// With a password the input is deciphered with the job's keys before the codec sees it,
// across chunks.
TEST_F(TransferTest, EncipheredDataAreDecipheredOnTheWay) {
    const Bytes plain = Pattern(10000, 7);
    Bytes cipher = plain;
    uint32_t keys[3];
    InitCipherKeys(keys, "pw");
    CipherBytes(keys, cipher.data(), uint16_t(cipher.size()), kEncipher);
    SetInput(cipher);
    CreateOutput();
    TransferJob job = StoreJob(10000);
    job.password = "pw";
    // The job needs newly initialised keys: the ZIP cipher changes its keys with every byte, so
    // those used above are no longer the starting ones.
    InitCipherKeys(job.keys, "pw");
    EXPECT_EQ(Run(&job), 0);
    EXPECT_EQ(job.outputCount, 10000);
    EXPECT_EQ(OutputBytes(), plain);
}

TEST_F(TransferTest, ArchiveReadsAndCodecState) {
    SetInput(Pattern(10, 7));
    uint8_t buffer[16];
    uint16_t got = 0;
    // A short read is fine here: 16 bytes are asked for, 10 exist, and got tells how many came.
    EXPECT_EQ(ReadArchiveData(handle_, &state_->file, buffer, 16, &got), 0);
    EXPECT_EQ(got, 10);
    SeekArchiveTo(state_->file, 0);
    EXPECT_EQ(ReadArchiveDataExact(handle_, &state_->file, buffer, 10), 0);
    SeekArchiveTo(state_->file, 4);
    // From position 4 only 6 bytes remain of the 10 demanded, which the exact read refuses.
    EXPECT_EQ(ReadArchiveDataExact(handle_, &state_->file, buffer, 10), ARCLHA_BAD_ARCHIVE);

    void* codecState = platform::AllocZeroed(64);
    // Takes the address of the pointer so that it can clear it, which makes the repeated call
    // below harmless.
    FreeCodecState(&codecState, 15, 0);
    EXPECT_EQ(codecState, nullptr);
    FreeCodecState(&codecState, 15, 1);  // nothing to free: nothing happens
    FreeCodecState(nullptr, 0, 0);
}

// Moves the archive away while it codes, as another user of the file might between chunks.
struct Mover {
    // The same file the transfer is reading from, borrowed from the fixture.
    ArchiveFile* archive;
    // Has an effect only in builds with ARCLHA_TEST_HOOKS.
    bool armSeekFault;
};

uint32_t MovingCopy(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                    void* state, uint8_t isLast, uint32_t* ok) {
    auto* mover = static_cast<Mover*>(state);
    SeekArchiveTo(mover->archive, 0);
#ifdef ARCLHA_TEST_HOOKS
    // Armed after the seek above, so the seek that fails is the engine's own before its next read.
    if (mover->armSeekFault)
        platform::testing::InjectFault(platform::testing::FaultKind::kSeek, 1, 25);
#endif
    return StoreChunk(in, inCount, out, outCount, nullptr, isLast, ok);
}

TEST_F(TransferTest, TheArchiveIsPositionedAgainBeforeEveryRead) {
    const Bytes data = Pattern(10000, 7);
    SetInput(data, 0);
    CreateOutput();
    Mover mover{state_->file, false};
    TransferJob job = StoreJob(10000);
    job.codec = MovingCopy;
    job.codecState = &mover;
    ASSERT_EQ(Run(&job), 0);
    // Without repositioning, the second read would start at 0 and repeat the first 4096 bytes.
    EXPECT_EQ(OutputBytes(), data);
}

#ifdef ARCLHA_TEST_HOOKS
TEST_F(TransferTest, FailuresOfTheArchiveAndOfMemoryArePassedOn) {
    SetInput(Pattern(10000, 7), 0);
    CreateOutput();
    Mover mover{state_->file, true};
    TransferJob job = StoreJob(10000);
    job.codec = MovingCopy;
    job.codecState = &mover;
    EXPECT_EQ(Run(&job), ARCLHA_SEEK_FAILED);
    // The first chunk was coded and written before the seek for the second one failed.
    EXPECT_EQ(job.outputCount, 4096);

    // Fails the first allocation, then the second, so both must be reported as lack of memory.
    for (uint32_t nth : {1u, 2u}) {
        platform::testing::ClearFaults();
        platform::testing::InjectFault(platform::testing::FaultKind::kAlloc, nth, 0);
        // Back to the plain store codec, so MovingCopy cannot arm another seek fault.
        job = StoreJob(10000);
        EXPECT_EQ(Run(&job), ARCLHA_NO_MEMORY);
    }
}
#endif

}  // namespace
}  // namespace arclha
