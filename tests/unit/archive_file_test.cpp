// The buffered archive file: positioning, the window buffer, lengths, write-back and the
// removable-drive rules. Cases on fixed drives run in both builds; the removable-drive and
// fault cases need the POSIX backend's test controls.
#include "io/archive_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arclha.h"
#include "platform/platform.h"
#ifdef ARCLHA_TEST_HOOKS
#include "platform/test_hooks.h"
#endif
#include "test_support.h"

namespace arclha {
namespace {

namespace fs = std::filesystem;
using namespace testsupport;

// Deleter for files a test leaves open, as when a fatal assertion returns early. It closes without
// writing back, so buffered bytes are discarded, and it drops the result code. A unique_ptr
// doesn't call its deleter on null, so a failed open needs no special case.
struct Closer {
    void operator()(ArchiveFile* f) const { CloseArchiveFile(f, false); }
};
using FilePtr = std::unique_ptr<ArchiveFile, Closer>;

// Closes on purpose and returns the library's code, which the deleter cannot do. release() empties
// the pointer first, so the deleter does not close the same file again. The caller may then assign
// a new file to the same variable.
int32_t Close(FilePtr& f, bool writeBack) {
    return CloseArchiveFile(f.release(), writeBack);
}

// The position a seek reports; a seek that fails is a failure of the test (-1).
int32_t SeekPosition(ArchiveFile* f, int32_t offset, uint32_t origin) {
    int32_t at = -1;
    const int32_t r = SeekArchiveFile(f, offset, origin, &at);
    EXPECT_EQ(r, 0) << "seek to " << offset << " from " << origin;
    // EXPECT does not leave the function, so a failed seek still reaches this line. No valid
    // position is -1, so a caller's ASSERT_EQ on the result then fails too.
    return r == 0 ? at : -1;
}

// The bytes a read copies; a read that fails is a failure of the test.
int32_t BytesRead(ArchiveFile* f, void* destination, uint16_t count) {
    // Starts at 0, so a read that fails without setting the count is not taken for one that
    // delivered bytes.
    uint16_t copied = 0;
    EXPECT_EQ(ReadArchiveFile(f, destination, count, &copied), 0) << "read of " << count;
    return copied;
}

// Each test gets a folder of its own, addressed by the library in its Windows form (a
// drive letter and backslashes) in both builds.
class ArchiveFileTest : public ::testing::Test {
protected:
    // The random number in the folder name keeps test processes that run at the same time apart. A
    // fatal failure here makes the framework skip the test body, though TearDown still runs.
    void SetUp() override {
        std::error_code ec;
        std::random_device rd;
        host_ = fs::temp_directory_path(ec) / ("arclha-af-" + std::to_string(rd()));
        fs::create_directories(host_, ec);
        ASSERT_FALSE(ec) << host_;
    }
    // Armed faults and mounted drives are set through free functions and outlive the fixture
    // object, so they are cleared here, even after a failed test. Otherwise a fault that was armed
    // but not reached could hit the next test.
    void TearDown() override {
#ifdef ARCLHA_TEST_HOOKS
        platform::testing::ClearFaults();
        platform::testing::ResetDrives();
#endif
        std::error_code ec;
        fs::remove_all(host_, ec);
    }

    fs::path Host(const std::string& name) const {
        return host_ / name;
    }

    // With the folder /tmp/x, "a.bin" becomes C:\tmp\x\a.bin in the POSIX build. Path("") gives
    // the folder with a trailing separator, which the length arithmetic for overlong paths relies
    // on.
    std::string Path(const std::string& name) const {
#ifdef _WIN32
        return Host(name).string();
#else
        std::string p = "C:" + Host(name).string();  // C: is the root in the drive table
        std::replace(p.begin(), p.end(), '/', '\\');
        return p;
#endif
    }

    // Writes through the host's file system and not the library, so a test's starting content does
    // not depend on the code under test. An existing file is replaced. A fatal failure leaves this
    // helper, not the calling test.
    void WriteHost(const std::string& name, const Bytes& data) const {
        std::ofstream out(Host(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        ASSERT_TRUE(out.good()) << name;
    }

    // Reads what is really on disk, past the library's buffer. A file that cannot be opened gives
    // an empty vector, the same as an empty file.
    Bytes ReadHost(const std::string& name) const {
        std::ifstream in(Host(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Can be used while the library still has the file open, to tell bytes on disk from bytes
    // still in the buffer. On an error file_size returns the largest uintmax_t, so a missing file
    // does not pass for an empty one.
    uintmax_t HostSize(const std::string& name) const {
        std::error_code ec;
        return fs::file_size(Host(name), ec);
    }

    // A function that returns a value cannot use ASSERT, so a failed open is recorded and the
    // pointer handed back may be null; tests follow up with ASSERT_TRUE(f). The default flags of 3
    // let the tests write, while a file opened with 0 is refused at write-back.
    FilePtr OpenPath(const std::string& path, uint16_t bufferSize, uint32_t flags = 3) const {
        ArchiveFile* f = nullptr;
        EXPECT_EQ(OpenArchiveFile(path.c_str(), flags, bufferSize, &f), 0) << path;
        return FilePtr(f);
    }
    FilePtr CreatePath(const std::string& path, uint16_t bufferSize) const {
        ArchiveFile* f = nullptr;
        EXPECT_EQ(CreateArchiveFile(path.c_str(), 0, bufferSize, &f), 0) << path;
        return FilePtr(f);
    }
    FilePtr Open(const std::string& name, uint16_t size, uint32_t flags = 3) const {
        return OpenPath(Path(name), size, flags);
    }
    FilePtr Create(const std::string& name, uint16_t size) const {
        return CreatePath(Path(name), size);
    }

    // Set in SetUp before the helpers use it. Every host path and library path of the test is
    // built from it, and TearDown removes the whole tree.
    fs::path host_;
};

// The rules that must hold between calls: the cursor lies within the filled part of the buffer,
// the filled part fits the buffer, and the position does not pass the logical end. With an
// unbuffered file, cursor and fill must therefore both be 0.
void ExpectInvariant(const ArchiveFile* f) {
    EXPECT_LE(f->bufferPos, f->bufferFill);
    EXPECT_LE(f->bufferFill, f->bufferSize);
    EXPECT_LE(ArchiveFilePosition(f), f->logicalSize);
}

// ---- Opening and creating --------------------------------------------------------------

TEST_F(ArchiveFileTest, OpenAndCreateRefuseBadArguments) {
    // The padding makes up for the varying length of the temporary folder: with a prefix of 30
    // characters, 242 x's follow. The total must be exactly 272, so the assertion below checks the
    // arithmetic before the refusal is tested.
    const std::string tooLong = Path(std::string(272 - Path("").size(), 'x'));
    ASSERT_EQ(tooLong.size(), 272u);
    struct Case {
        const char* what;
        bool create;
        std::string path;
        int32_t expected;
    } cases[] = {
        {"missing file", false, Path("none.lzh"), 2},
        {"missing folder", false, Path("no\\none.lzh"), 3},
        {"create in missing folder", true, Path("no\\new.lzh"), 3},
        {"open too long", false, tooLong, ARCLHA_PATH_TOO_LONG},
        {"create too long", true, tooLong, ARCLHA_PATH_TOO_LONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A non-null junk value, so that finding nullptr afterwards proves the call cleared its
        // output on failure rather than left it untouched.
        ArchiveFile* f = reinterpret_cast<ArchiveFile*>(uintptr_t(1));
        const int32_t r = c.create ? CreateArchiveFile(c.path.c_str(), 0, 512, &f)
                                   : OpenArchiveFile(c.path.c_str(), 3, 512, &f);
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(f, nullptr);
    }
    // The refused create must not have made the file before it looked at the length of the path.
    EXPECT_FALSE(fs::exists(Host(std::string(272 - Path("").size(), 'x'))));

    ArchiveFile* f = nullptr;
    EXPECT_EQ(OpenArchiveFile(nullptr, 3, 512, &f), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(OpenArchiveFile(Path("a").c_str(), 3, 512, nullptr), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(CreateArchiveFile(nullptr, 0, 512, &f), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(CreateArchiveFile(Path("a").c_str(), 0, 512, nullptr), ARCLHA_INVALID_PARAMETER);
    // The create call with a null output pointer had a usable path, so a file here would mean the
    // disk was touched before the arguments were checked.
    EXPECT_FALSE(fs::exists(Host("a")));
}

TEST_F(ArchiveFileTest, OpenTakesTheLengthAndCreateReplaces) {
    const Bytes data = Pattern(100, 1);
    WriteHost("a.bin", data);

    FilePtr f = Open("a.bin", 64, 0);
    ASSERT_TRUE(f);
    // Opening measures the file but loads nothing: both lengths are 100 while the window is empty
    // at offset 0. The first read fills it.
    EXPECT_NE(f->buffer, nullptr);
    EXPECT_EQ(f->bufferSize, 64);
    EXPECT_EQ(f->logicalSize, 100);
    EXPECT_EQ(f->physicalSize, 100);
    EXPECT_EQ(f->bufferBase, 0);
    EXPECT_EQ(f->bufferFill, 0);
    EXPECT_EQ(f->dirty, 0);
    EXPECT_EQ(f->driveNumber, 3);  // C:
    EXPECT_EQ(f->removable, 0u);
    Bytes got(100);
    EXPECT_EQ(ReadArchiveExact(f.get(), got.data(), 100), 0);
    EXPECT_EQ(got, data);
    // Asking for a write-back is fine on a file opened without write access as long as nothing is
    // dirty, since there is then nothing to write.
    EXPECT_EQ(Close(f, true), 0);

    FilePtr unbuffered = Open("a.bin", 0, 0);
    ASSERT_TRUE(unbuffered);
    EXPECT_EQ(unbuffered->buffer, nullptr);
    EXPECT_EQ(Close(unbuffered, true), 0);

    FilePtr created = Create("a.bin", 64);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->logicalSize, 0);
    // The old 100 bytes are gone as soon as create returns, before anything is written or closed.
    // The content check below would also catch a tail left over from them.
    EXPECT_EQ(HostSize("a.bin"), 0u);
    EXPECT_EQ(WriteArchiveExact(created.get(), data.data(), 10), 0);
    EXPECT_EQ(Close(created, true), 0);
    EXPECT_EQ(ReadHost("a.bin"), Bytes(data.begin(), data.begin() + 10));
}

TEST_F(ArchiveFileTest, ReadOnlyAccessKeepsTheBytesForARetry) {
    const Bytes data = Pattern(20, 2);
    WriteHost("ro.bin", data);
    FilePtr f = Open("ro.bin", 64, 0);
    ASSERT_TRUE(f);
    // Succeeds although the file was opened with flags 0: two bytes fit the 64-byte buffer, so the
    // system is not asked yet. The refusal comes out at write-back, which is why callers must
    // check the results of flush and close too.
    EXPECT_EQ(WriteArchiveExact(f.get(), "zz", 2), 0);
    // Access denied is no media error: the bytes stay for the next write-back.
    EXPECT_EQ(FlushArchiveFile(f.get()), 5);
    EXPECT_EQ(f->dirty, 1);
    // Close tries the kept bytes again, is refused again and passes on the same code.
    EXPECT_EQ(Close(f, true), 5);
    EXPECT_EQ(ReadHost("ro.bin"), data);
}

// ---- Positioning -----------------------------------------------------------------------

TEST_F(ArchiveFileTest, SeekTargets) {
    struct Case {
        int32_t length, start, offset;
        uint32_t origin;
        int32_t expected;  // the position, or the code (ARCLHA_INVALID_DATA) of a refused seek
    } cases[] = {
        {100, 0, 40, 0, 40},
        {100, 40, 5, 1, 45},
        {100, 40, -40, 1, 0},
        {100, 0, 5, 2, 100},  // from the end only backwards
        {100, 0, 0, 2, 100},
        {100, 0, -5, 2, 95},
        {3, 0, -5, 2, 0},     // clamped at the start
        {100, 0, 30, 7, 30},  // any other origin counts from the start
        {100, 0, 100, 0, 100},
        {100, 0, 101, 0, ARCLHA_INVALID_DATA},
        {100, 40, 61, 1, ARCLHA_INVALID_DATA},
        {100, 40, INT32_MAX, 1, ARCLHA_INVALID_DATA},
        {100, 40, -1, 0, ARCLHA_INVALID_DATA},  // before the start
        {100, 40, -41, 1, ARCLHA_INVALID_DATA},
    };
    // Origin 0 counts from the start, 1 from the current position and 2 from the end. The end
    // itself is a valid target, so in a file of 100 bytes 100 is accepted and 101 refused. From
    // position 40, an offset of 61 also gives 101. Adding INT32_MAX to 40 exceeds 32 bits and must
    // be refused rather than wrap round to some other position.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.length << " " << c.start << " " << c.offset << " " << c.origin);
        WriteHost("s.bin", Pattern(size_t(c.length), 3));
        FilePtr f = Open("s.bin", 16);
        ASSERT_TRUE(f);
        ASSERT_EQ(SeekPosition(f.get(), c.start, 0), c.start);
        const bool moved = c.expected != ARCLHA_INVALID_DATA;
        // The marker shows whether the call wrote a position. A refused seek must leave both this
        // variable and the file's own position as they were.
        int32_t at = -1;
        EXPECT_EQ(SeekArchiveFile(f.get(), c.offset, c.origin, &at), moved ? 0 : c.expected);
        EXPECT_EQ(at, moved ? c.expected : -1);  // a failed seek reports no position
        EXPECT_EQ(ArchiveFilePosition(f.get()), moved ? c.expected : c.start);
        ExpectInvariant(f.get());
    }
}

TEST_F(ArchiveFileTest, SeeksInsideTheWindowStayInTheBuffer) {
    const Bytes data = Pattern(100, 4);
    WriteHost("w.bin", data);
    FilePtr f = Open("w.bin", 16);
    ASSERT_TRUE(f);
    uint8_t b[10];
    // Ten bytes are asked for but the whole 16-byte window is loaded. The window now covers
    // offsets 0 to 15 with the cursor at 10.
    ASSERT_EQ(BytesRead(f.get(), b, 10), 10);
    ASSERT_EQ(f->bufferFill, 16);

#ifdef ARCLHA_TEST_HOOKS
    // Counts the seeks made on the system handle so far. The two seeks that follow must move only
    // the cursor, so the count has to be the same afterwards.
    const uint32_t seeks = platform::testing::FaultCallCount(platform::testing::FaultKind::kSeek);
#endif
    EXPECT_EQ(SeekPosition(f.get(), 16, 0), 16);  // bufferBase + bufferFill is inside
    EXPECT_EQ(f->bufferBase, 0);
    EXPECT_EQ(f->bufferPos, 16);
    EXPECT_EQ(SeekPosition(f.get(), -16, 1), 0);
    EXPECT_EQ(f->bufferPos, 0);
#ifdef ARCLHA_TEST_HOOKS
    EXPECT_EQ(platform::testing::FaultCallCount(platform::testing::FaultKind::kSeek), seeks);
#endif
    // Back to 10, because the cases with origin 1 below are relative to this position.
    ASSERT_EQ(SeekPosition(f.get(), 10, 0), 10);

    // The window for the volume code is [bufferBase, bufferBase + bufferSize).
    struct Case {
        int32_t offset;
        uint32_t origin;
        int32_t outside;
    } cases[] = {{0, 0, 0}, {15, 0, 0},  {16, 0, 1},  {-1, 0, 1}, {5, 1, 0},
                 {6, 1, 1}, {-11, 1, 1}, {-90, 2, 0}, {0, 2, 1}};
    // With the window at 0 to 15 and the position at 10, offset 5 from origin 1 gives 15, inside,
    // and 6 gives 16, outside. From the end, -90 gives 100 - 90 = 10, inside. Offset 16 counts as
    // outside here although a seek to it stayed in the buffer, so the two tests are not
    // interchangeable.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << " " << c.origin);
        EXPECT_EQ(IsOutsideBufferWindow(f.get(), c.offset, c.origin), c.outside);
    }
    EXPECT_EQ(IsOutsideBufferWindow(nullptr, 0, 0), 0);

    EXPECT_EQ(SeekPosition(f.get(), 17, 0), 17);  // outside: a new, empty window
    EXPECT_EQ(f->bufferBase, 17);
    EXPECT_EQ(f->bufferFill, 0);
    // The seek loaded nothing; this read fills the new window from offset 17. A stale buffer would
    // give the wrong byte.
    ASSERT_EQ(BytesRead(f.get(), b, 1), 1);
    EXPECT_EQ(b[0], data[17]);
}

// ---- Reading ---------------------------------------------------------------------------

TEST_F(ArchiveFileTest, ReadsNearTheEndReturnFewerBytes) {
    const Bytes data = Pattern(100, 5);
    WriteHost("r.bin", data);
    FilePtr f = Open("r.bin", 16);
    ASSERT_TRUE(f);
    uint8_t b[10] = {};
    ASSERT_EQ(SeekPosition(f.get(), 96, 0), 96);
    // Only offsets 96 to 99 are left, so 4 of the 10 bytes arrive. A short read is a success, and
    // the caller has to look at the count.
    EXPECT_EQ(BytesRead(f.get(), b, 10), 4);
    EXPECT_EQ(0, std::memcmp(b, data.data() + 96, 4));
    EXPECT_EQ(f->bufferBase, 84);  // the window ends at the end, keeping the bytes before
    EXPECT_EQ(f->bufferFill, 16);
    // At the end the status is still 0 and the count is 0; reaching the end is not an error for
    // this call.
    EXPECT_EQ(BytesRead(f.get(), b, 10), 0);
    ASSERT_EQ(SeekPosition(f.get(), 96, 0), 96);
    // The exact read wants all 10 bytes and treats the 4 available as a damaged archive. The seek
    // before it and the one after it make each attempt start from a known position.
    EXPECT_EQ(ReadArchiveExact(f.get(), b, 10), ARCLHA_BAD_ARCHIVE);
    ASSERT_EQ(SeekPosition(f.get(), 96, 0), 96);
    EXPECT_EQ(ReadArchiveExact(f.get(), b, 4), 0);
    EXPECT_EQ(ArchiveFilePosition(f.get()), 100);
    ExpectInvariant(f.get());
}

TEST_F(ArchiveFileTest, LargeReadsAndWritesBypassTheBuffer) {
    const Bytes data = Pattern(100, 6);
    WriteHost("l.bin", data);
    FilePtr f = Open("l.bin", 16);
    ASSERT_TRUE(f);
    Bytes got(40);
    ASSERT_EQ(SeekPosition(f.get(), 5, 0), 5);
    // 40 bytes exceed the 16-byte buffer and go straight to the destination. The buffer is left
    // empty with its base at 5 + 40 = 45, so that a later small read or write continues from the
    // right offset.
    EXPECT_EQ(BytesRead(f.get(), got.data(), 40), 40);
    EXPECT_EQ(got, Bytes(data.begin() + 5, data.begin() + 45));
    EXPECT_EQ(f->bufferFill, 0);
    EXPECT_EQ(f->bufferPos, 0);
    EXPECT_EQ(f->bufferBase, 45);

    const Bytes more = Pattern(50, 7);
    // Overwrites offsets 45 to 94. This stays inside the old 100 bytes, so the logical length must
    // not change; the next write runs from 95 to 145 and does extend it.
    EXPECT_EQ(WriteArchiveExact(f.get(), more.data(), 50), 0);
    EXPECT_EQ(f->bufferFill, 0);
    EXPECT_EQ(f->bufferBase, 95);
    EXPECT_EQ(f->logicalSize, 100);
    EXPECT_EQ(ReadHost("l.bin").size(), 100u);  // on disk at once
    EXPECT_EQ(WriteArchiveExact(f.get(), more.data(), 50), 0);
    EXPECT_EQ(f->logicalSize, 145);
    EXPECT_EQ(Close(f, true), 0);

    // The 45 untouched bytes, then the two writes of 50 back to back: 145 bytes. A base left wrong
    // after a direct transfer would show up as a gap or an overlap here.
    Bytes expected(data.begin(), data.begin() + 45);
    expected.insert(expected.end(), more.begin(), more.end());
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(ReadHost("l.bin"), expected);
}

TEST_F(ArchiveFileTest, UnbufferedFileGoesStraightToTheSystem) {
    FilePtr f = Create("u.bin", 0);
    ASSERT_TRUE(f);
    const Bytes data = Pattern(10, 8);
    EXPECT_EQ(WriteArchiveExact(f.get(), data.data(), 10), 0);
    // Without a buffer the bytes are on disk when the write returns, so the logical and physical
    // lengths grow together.
    EXPECT_EQ(HostSize("u.bin"), 10u);
    EXPECT_EQ(f->logicalSize, 10);
    EXPECT_EQ(f->physicalSize, 10);
    ASSERT_EQ(SeekPosition(f.get(), 3, 0), 3);
    uint8_t b[10];
    EXPECT_EQ(BytesRead(f.get(), b, 10), 7);
    EXPECT_EQ(0, std::memcmp(b, data.data() + 3, 7));
    // Writing nothing is a success and needs no special handling by callers.
    EXPECT_EQ(WriteArchiveExact(f.get(), data.data(), 0), 0);
    EXPECT_EQ(Close(f, true), 0);
}

// ---- Writing and lengths ---------------------------------------------------------------

TEST_F(ArchiveFileTest, WritesGrowTheLogicalLengthBeforeTheDisk) {
    FilePtr f = Create("g.bin", 64);
    ASSERT_TRUE(f);
    const Bytes data = Pattern(110, 9);
    EXPECT_EQ(WriteArchiveExact(f.get(), data.data(), 10), 0);
    EXPECT_EQ(f->logicalSize, 10);
    EXPECT_EQ(f->dirty, 1);
    // The file is still empty on disk while its logical length is already 10. Code that needs the
    // length has to use logicalSize and not ask the system.
    EXPECT_EQ(HostSize("g.bin"), 0u);
    // A seek from the end counts from the logical length, so it takes in bytes that are still
    // waiting in the buffer.
    EXPECT_EQ(SeekPosition(f.get(), 0, 2), 10);

    EXPECT_EQ(FlushArchiveFile(f.get()), 0);
    EXPECT_EQ(HostSize("g.bin"), 10u);
    EXPECT_EQ(f->dirty, 0);
    // After a write-back the window starts anew behind the bytes just written, so the next write
    // lands at 10.
    EXPECT_EQ(f->bufferBase, 10);
    EXPECT_EQ(FlushArchiveFile(f.get()), 0);  // nothing left to write

    // 64 bytes fill the buffer, the other 36 start the next window.
    EXPECT_EQ(WriteArchiveExact(f.get(), data.data() + 10, 100), 0);
    // The first 64 bytes fill offsets 10 to 73 and are written back, which puts the disk length at
    // 74. The remaining 36 wait in the window at 74, giving the logical length of 110.
    EXPECT_EQ(f->bufferBase, 74);
    EXPECT_EQ(f->bufferFill, 36);
    EXPECT_EQ(f->logicalSize, 110);
    EXPECT_EQ(HostSize("g.bin"), 74u);
    EXPECT_EQ(Close(f, true), 0);
    EXPECT_EQ(ReadHost("g.bin"), data);
}

TEST_F(ArchiveFileTest, CloseWritesBackOnlyWhenAsked) {
    FilePtr f = Create("c.bin", 64);
    ASSERT_TRUE(f);
    EXPECT_EQ(WriteArchiveExact(f.get(), "abcdefghij", 10), 0);
    // Discarding the ten pending bytes is not an error. The file itself stays, empty, because
    // create had already made it.
    EXPECT_EQ(Close(f, false), 0);
    EXPECT_EQ(HostSize("c.bin"), 0u);
}

TEST_F(ArchiveFileTest, SetLengthCutsAndGrows) {
    const Bytes data = Pattern(100, 10);
    const Bytes patch = Pattern(8, 11);
    struct Case {
        int32_t length;
        bool force;
        int32_t result, position, fill;
        size_t diskLength;  // at close
    } cases[] = {
        {50, true, 0, 50, 10, 50},    // inside the window: the buffer is cut
        {46, true, 0, 46, 6, 46},     // through the pending write
        {30, true, 0, 30, 0, 30},     // below the window: the buffer is dropped
        {200, true, 0, 52, 16, 200},  // grows with zeros
        {50, false, 0, 50, 10, 50},   // force only matters on removable drives
        {-1, true, ARCLHA_SEEK_ERROR, 52, 16, 100},
    };
    // Before the change the window covers 40 to 55, the patch 44 to 51 is dirty and the position
    // is 52. A cut to 50 must also reduce the fill to 50 - 40 = 10, or the write-back at close
    // would make the file longer again. A cut to 30 lies before the window, so nothing of it may
    // survive. The refused length of -1 leaves position, fill and length as they were.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        WriteHost("t.bin", data);
        FilePtr f = Open("t.bin", 16);
        ASSERT_TRUE(f);
        uint8_t b[4];
        ASSERT_EQ(SeekPosition(f.get(), 40, 0), 40);
        ASSERT_EQ(BytesRead(f.get(), b, 4), 4);
        ASSERT_EQ(WriteArchiveExact(f.get(), patch.data(), 8), 0);  // 44..52, dirty

        EXPECT_EQ(SetArchiveFileLength(f.get(), c.length, c.force), c.result);
        EXPECT_EQ(ArchiveFilePosition(f.get()), c.position);
        EXPECT_EQ(f->bufferFill, c.fill);
        EXPECT_EQ(f->logicalSize, int32_t(c.result == 0 ? c.length : 100));
        ExpectInvariant(f.get());
        EXPECT_EQ(Close(f, true), 0);

        // The patch is applied first and the length after it, so the cut to 46 keeps the first two
        // patch bytes, the cut to 30 keeps none, and the growth to 200 appends zeros to all eight.
        Bytes expected = data;
        std::copy(patch.begin(), patch.end(), expected.begin() + 44);
        expected.resize(c.diskLength, 0);
        EXPECT_EQ(ReadHost("t.bin"), expected);
    }
}

// Positions are signed 32-bit: writes stop at 2^31 - 1, and a longer file is refused.
TEST_F(ArchiveFileTest, FilesStayBelowTwoGigabytes) {
    FilePtr f = Create("big.bin", 64);
    ASSERT_TRUE(f);
    // Setting the length avoids writing two gigabytes. The file now ends 4 bytes below the largest
    // position an int32_t can hold.
    ASSERT_EQ(SetArchiveFileLength(f.get(), INT32_MAX - 4, true), 0);  // sparse
    ASSERT_EQ(SeekPosition(f.get(), 0, 2), INT32_MAX - 4);
    // Ten bytes would end at INT32_MAX + 6, so the whole write is refused and no part of it is
    // taken. The next write shows this: four bytes still fit, and they bring the length to exactly
    // INT32_MAX.
    EXPECT_EQ(WriteArchiveExact(f.get(), "0123456789", 10), 223);
    EXPECT_EQ(WriteArchiveExact(f.get(), "0123", 4), 0);
    EXPECT_EQ(f->logicalSize, INT32_MAX);
    EXPECT_EQ(Close(f, true), 0);
    EXPECT_EQ(HostSize("big.bin"), uintmax_t(INT32_MAX));

    // Whatever the low 32 bits of the length read as (negative, -1, small and positive).
    for (uintmax_t length :
         {uintmax_t(INT32_MAX) + 1, uintmax_t(UINT32_MAX), (uintmax_t(1) << 32) + 100}) {
        SCOPED_TRACE(length);
        std::error_code ec;
        // Lengthens the file through the host, since the library does not go beyond INT32_MAX. Cut
        // to 32 bits, the three lengths would read as a negative number, -1 and 100. The last
        // looks like an ordinary small file, so checking the sign of a truncated length would not
        // be enough.
        fs::resize_file(Host("big.bin"), length, ec);
        ASSERT_FALSE(ec);
        ArchiveFile* big = nullptr;
        EXPECT_EQ(OpenArchiveFile(Path("big.bin").c_str(), 0, 64, &big), 223);
        EXPECT_EQ(big, nullptr);
    }
}

TEST_F(ArchiveFileTest, NullArguments) {
    uint8_t b[87];
    // Starts at 1, so the 0 checked after the refused read proves that the count is cleared even
    // when the file is null.
    uint16_t copied = 1;
    EXPECT_EQ(SeekArchiveFile(nullptr, 0, 0, nullptr), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(ReadArchiveFile(nullptr, b, 1, &copied), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(copied, 0);
    EXPECT_EQ(WriteArchiveExact(nullptr, b, 1), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(FlushArchiveFile(nullptr), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(SetArchiveFileLength(nullptr, 0, true), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(CloseArchiveFile(nullptr, true), ARCLHA_INVALID_PARAMETER);
    // Exact reads report a missing file as bad data, also when 87 bytes were asked for.
    EXPECT_EQ(ReadArchiveExact(nullptr, b, 1), ARCLHA_BAD_ARCHIVE);
    EXPECT_EQ(ReadArchiveExact(nullptr, b, 87), ARCLHA_BAD_ARCHIVE);

    WriteHost("n.bin", Pattern(10, 12));
    FilePtr f = Open("n.bin", 16);
    ASSERT_TRUE(f);
    EXPECT_EQ(ReadArchiveFile(f.get(), nullptr, 1, &copied), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(ReadArchiveFile(f.get(), b, 1, nullptr), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(WriteArchiveExact(f.get(), nullptr, 1), ARCLHA_INVALID_PARAMETER);
    // A null destination gives the exact read's own code as well, where the plain read answers
    // with ARCLHA_INVALID_PARAMETER. Callers of the exact read cannot tell a bad argument from a
    // short archive.
    EXPECT_EQ(ReadArchiveExact(f.get(), nullptr, 87), ARCLHA_BAD_ARCHIVE);
}

TEST_F(ArchiveFileTest, DriveSpace) {
    const std::string path = Path("x");
    // Both outputs are optional, and the file named does not exist: the answer concerns the drive
    // in the path.
    EXPECT_EQ(GetDriveSpace(path.c_str(), nullptr, nullptr), 0);
    uint32_t freeBytes = 0, totalBytes = 0;
    EXPECT_EQ(GetDriveSpace(path.c_str(), &freeBytes, &totalBytes), 0);
    EXPECT_GT(totalBytes, 0u);
    EXPECT_NE(GetDriveSpace("Q:\\nothing", &freeBytes, nullptr), 0);
    EXPECT_EQ(GetDriveSpace(nullptr, nullptr, nullptr), ARCLHA_INVALID_PARAMETER);
}

// Random reads, writes, seeks, write-backs, length changes and reopenings against a plain
// byte vector, for buffers from none to larger than every transfer.
TEST_F(ArchiveFileTest, RandomOperationsMatchAModel) {
    for (uint16_t bufferSize : {0, 1, 7, 16, 512}) {
        SCOPED_TRACE(bufferSize);
        // The seed depends only on the buffer size, so a failure can be repeated, and the traces
        // name the buffer size and the step.
        std::mt19937 rng(1000 + bufferSize);
        Bytes model = Pattern(1500, bufferSize);
        WriteHost("m.bin", model);
        FilePtr f = Open("m.bin", bufferSize);
        ASSERT_TRUE(f);
        int32_t pos = 0;
        // Counts run from 0 to three times the buffer size, taking at least 8 for it: up to 24
        // without a buffer, 48 for 16 bytes and 1536 for 512. This mixes transfers that stay in
        // the buffer with ones that exceed it.
        const uint32_t span = 3u * std::max<uint32_t>(bufferSize, 8) + 1;
        for (int step = 0; step < 3000 && !HasFatalFailure(); ++step) {
            SCOPED_TRACE(step);
            const int32_t size = int32_t(model.size());
            const uint32_t op = rng() % 100;
            if (op < 30) {
                const uint32_t origin = rng() % 3;
                int32_t offset, target;
                if (origin == 0) {
                    // The range goes up to size + 1, one past the end, so some of these seeks must
                    // be refused. The other two origins choose a target inside the file and derive
                    // the offset from it.
                    offset = target = int32_t(rng() % uint32_t(size + 2));
                } else if (origin == 1) {
                    target = int32_t(rng() % uint32_t(size + 1));
                    offset = target - pos;
                } else {
                    offset = -int32_t(rng() % uint32_t(size + 1));
                    target = size + offset;
                }
                int32_t at = -1;
                const int32_t r = SeekArchiveFile(f.get(), offset, origin, &at);
                if (target > size) {
                    // pos is left alone on a refusal, and the checks at the foot of the loop then
                    // confirm that the file did not move either.
                    ASSERT_EQ(r, ARCLHA_INVALID_DATA);
                } else {
                    ASSERT_EQ(r, 0);
                    ASSERT_EQ(at, target);
                    pos = target;
                }
            } else if (op < 60) {
                const uint16_t count = uint16_t(rng() % span);
                // One byte more than asked for, so that data() is not null when the count is 0; a
                // null destination can be refused as a bad argument.
                Bytes got(count + 1u);
                // Cannot be negative, because pos stays at or below the model's size through every
                // operation.
                const int32_t expected = std::min<int32_t>(count, size - pos);
                uint16_t copied = 0;
                ASSERT_EQ(ReadArchiveFile(f.get(), got.data(), count, &copied), 0);
                ASSERT_EQ(copied, expected);
                ASSERT_TRUE(std::equal(got.begin(), got.begin() + expected, model.begin() + pos));
                pos += expected;
            } else if (op < 90) {
                const uint16_t count = uint16_t(rng() % span);
                const Bytes data = Pattern(count + 1u, uint32_t(step));  // never a null pointer
                ASSERT_EQ(WriteArchiveExact(f.get(), data.data(), count), 0);
                // The model grows only when the write passes its end; a write in the middle
                // overwrites and keeps the length.
                if (size_t(pos) + count > model.size()) model.resize(size_t(pos) + count);
                std::copy(data.begin(), data.begin() + count, model.begin() + pos);
                pos += count;
            } else if (op < 94) {
                // A write-back moves the position to the end of what the buffer held.
                const int32_t end = f->bufferBase + f->bufferFill;
                ASSERT_EQ(FlushArchiveFile(f.get()), 0);
                pos = end;
            } else if (op < 98) {
                // Ranges from 0 to somewhat beyond the current end, so the length both shrinks and
                // grows. Growth must read as zeros, and a position beyond the new end is pulled
                // back to it.
                const int32_t length = int32_t(rng() % uint32_t(size + 2 * bufferSize + 10));
                ASSERT_EQ(SetArchiveFileLength(f.get(), length, true), 0);
                model.resize(size_t(length), 0);
                pos = std::min(pos, length);
            } else {
                // Compares the disk with the model in mid-run, so a write-back error is found near
                // the step that caused it. Opening again also starts with an empty window at
                // position 0.
                ASSERT_EQ(Close(f, true), 0);
                ASSERT_EQ(ReadHost("m.bin"), model);
                f = Open("m.bin", bufferSize);
                ASSERT_TRUE(f);
                pos = 0;
            }
            // Checked after every operation, refused seeks included, so a slip in position or
            // length shows at its own step and not at some later read.
            ASSERT_EQ(ArchiveFilePosition(f.get()), pos);
            ASSERT_EQ(f->logicalSize, int32_t(model.size()));
            ASSERT_LE(f->bufferPos, f->bufferFill);
            ASSERT_LE(f->bufferFill, f->bufferSize);
        }
        ASSERT_EQ(Close(f, true), 0);
        EXPECT_EQ(ReadHost("m.bin"), model);
    }
}

#ifdef ARCLHA_TEST_HOOKS
// ---- Removable drives and system faults (POSIX backend controls) ---------------------

using platform::testing::FaultCallCount;
using platform::testing::FaultKind;
using platform::testing::InjectFault;
using platform::testing::MountDrive;

// Adds a simulated removable drive to the base fixture. Files on it can be reached both as A:\name
// through the library and as "a/name" through the host helpers; the mount is undone by the base
// TearDown.
class RemovableTest : public ArchiveFileTest {
protected:
    // Drive A: a removable medium of `capacity` bytes in the folder "a".
    void MountA(uint64_t capacity) {
        // The host folder is made before it is mounted. Calling this again, as the buffer test
        // does in its loop, mounts A: with a new capacity. A fatal failure here leaves only this
        // helper.
        std::error_code ec;
        fs::create_directories(Host("a"), ec);
        ASSERT_TRUE(
            MountDrive('A', Host("a").c_str(), platform::kDriveRemovable, capacity, "DISK"));
    }
};

TEST_F(RemovableTest, BufferIsFittedToTheMedium) {
    struct Case {
        uint64_t capacity;
        size_t filler;  // bytes of other files on the medium
        uint16_t requested, expected;
    } cases[] = {
        {1474560, 0, 32768, 32768},    // 45 buffers fit the free space exactly
        {49152, 0, 32768, 16384},      // halved until it divides the free space
        {1474560, 16896, 32768, 512},  // free space an odd number of sectors: at least 512
        {49152, 0, 1000, 512},         // halved to 3, raised to 512
        {49152, 49152, 32768, 16384},  // a full medium: its capacity decides
    };
    // The free space decides. 49152 is 1.5 times 32768 but 3 times 16384, so one halving is
    // enough. With the filler, 1474560 - 16896 = 1457664 is 2847 times 512, an odd number, so no
    // larger power of two divides it and the halving goes down to 512. With no free space left,
    // the capacity of 49152 gives 16384 again.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.capacity << " " << c.filler << " " << c.requested);
        MountA(c.capacity);
        // Rewritten in every round, with length 0 too, so that the filler of the round before does
        // not take up space in this one.
        WriteHost("a/filler", Bytes(c.filler));
        FilePtr f = CreatePath("A:\\f.lzh", c.requested);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->bufferSize, c.expected);
        EXPECT_EQ(f->removable, 1u);
        EXPECT_EQ(f->driveNumber, 1);
        EXPECT_EQ(Close(f, true), 0);
    }

    FilePtr unbuffered = CreatePath("A:\\f.lzh", 0);  // no buffer: not treated as removable
    ASSERT_TRUE(unbuffered);
    EXPECT_EQ(unbuffered->bufferSize, 0);
    EXPECT_EQ(unbuffered->removable, 0u);
    EXPECT_EQ(Close(unbuffered, true), 0);

    std::error_code ec;
    fs::create_directories(Host("d"), ec);
    ASSERT_TRUE(MountDrive('D', Host("d").c_str(), platform::kDriveFixed, 49152, "FIXED"));
    FilePtr fixed = CreatePath("D:\\f.lzh", 1000);
    ASSERT_TRUE(fixed);
    // 1000 does not divide 49152, yet it is kept: fitting the buffer is a matter for removable
    // media alone.
    EXPECT_EQ(fixed->bufferSize, 1000);
    EXPECT_EQ(fixed->removable, 0u);
    EXPECT_EQ(Close(fixed, true), 0);
}

TEST_F(RemovableTest, PathFormDecidesWhichDriveIsProbed) {
    MountA(49152);
    WriteHost("a/f", Pattern(10, 13));
    platform::testing::SetCurrentDrive('A');
    // The host path /tmp/x/a/f turns into \\tmp\x\a\f, which has the form of a network path but
    // still leads to the same file. Every case therefore opens one file, and only the spelling of
    // the path differs.
    std::string network = Host("a/f").string();  // "//tmp/..." is the same host path
    std::replace(network.begin(), network.end(), '/', '\\');
    network = "\\" + network;

    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    // The plain name "f" has to be found by the system as well, so the process's directory moves
    // into the medium's folder along with the simulated current drive.
    fs::current_path(Host("a"), ec);
    ASSERT_FALSE(ec);
    struct Case {
        std::string path;
        bool probed;
    } cases[] = {
        {"A:\\f", true},  {"a:f", true}, {"f", true},  // relative: the current drive
        {"\\f", false},                                // rooted on the current drive: not probed
        {network, false},                              // network path: not probed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FilePtr f = OpenPath(c.path, 1000);
        ASSERT_TRUE(f);
        // The buffer size shows whether the drive was probed: a probed medium brings the 1000 down
        // to 512, otherwise it is kept as asked.
        EXPECT_EQ(f->bufferSize, c.probed ? 512 : 1000);
        EXPECT_EQ(f->removable, c.probed ? 1u : 0u);
        if (c.probed) {
            EXPECT_EQ(f->driveNumber, 1);
        }
        EXPECT_EQ(Close(f, true), 0);
    }
    // The current directory belongs to the whole process, so it is put back before TearDown
    // deletes the folder it points into.
    fs::current_path(cwd, ec);
}

TEST_F(RemovableTest, SpaceIsReservedAheadAndGivenBackAtClose) {
    MountA(1048576);
    const Bytes data = Pattern(5000, 14);
    FilePtr f = CreatePath("A:\\r.lzh", 4096);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->bufferSize, 4096);
    ASSERT_EQ(WriteArchiveExact(f.get(), data.data(), 5000), 0);
    // 128 KiB are claimed on the medium for 5000 bytes of data. From here on the physical and
    // logical lengths differ, and the host sees the larger one.
    EXPECT_EQ(f->physicalSize, 131072);
    EXPECT_EQ(HostSize("a/r.lzh"), 131072u);
    EXPECT_EQ(f->logicalSize, 5000);

    // Shortening without force leaves the disk alone until close.
    EXPECT_EQ(SetArchiveFileLength(f.get(), 3000, false), ARCLHA_SEEK_ERROR);
    EXPECT_EQ(f->logicalSize, 3000);
    EXPECT_EQ(HostSize("a/r.lzh"), 131072u);
    EXPECT_EQ(Close(f, true), 0);
    EXPECT_EQ(ReadHost("a/r.lzh"), Bytes(data.begin(), data.begin() + 3000));

    // Forced, it is cut at once.
    f = OpenPath("A:\\r.lzh", 4096);
    ASSERT_TRUE(f);
    EXPECT_EQ(SetArchiveFileLength(f.get(), 1000, true), 0);
    EXPECT_EQ(HostSize("a/r.lzh"), 1000u);
    EXPECT_EQ(Close(f, true), 0);
}

TEST_F(RemovableTest, ReadsStopAtTheLogicalEndBeforeReservedSpace) {
    MountA(1048576);
    const Bytes data = Pattern(100, 15);
    FilePtr f = CreatePath("A:\\e.lzh", 512);
    ASSERT_TRUE(f);
    ASSERT_EQ(WriteArchiveExact(f.get(), data.data(), 100), 0);
    ASSERT_EQ(FlushArchiveFile(f.get()), 0);
    ASSERT_GT(HostSize("a/e.lzh"), 100u);  // reserved zeros follow the data
    Bytes got(2000);
    // 2000 exceeds the 512-byte buffer and is read directly, while 200 goes through the window.
    // Both paths need their own limit at the logical end, or they would hand out the reserved
    // zeros as data.
    for (uint16_t count : {2000, 200}) {  // straight, and through the buffer
        SCOPED_TRACE(count);
        ASSERT_EQ(SeekPosition(f.get(), 0, 0), 0);
        EXPECT_EQ(BytesRead(f.get(), got.data(), count), 100);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
        EXPECT_EQ(ArchiveFilePosition(f.get()), 100);
        ExpectInvariant(f.get());
    }
    EXPECT_EQ(Close(f, true), 0);
    EXPECT_EQ(ReadHost("a/e.lzh"), data);
}

// A write-back that ran past the reserved space, followed by one that reserves again on a
// nearly full medium: the new end must not cut off what the first one wrote.
TEST_F(RemovableTest, ReservationNeverCutsWrittenData) {
    // The 100 bytes of the file, the first reservation of 131072, and one buffer more. With the
    // file in place 163840 bytes are free, five times 32768, so the buffer keeps its full size.
    MountA(100 + 131072 + 32768);
    WriteHost("a/d.lzh", Pattern(100, 16));
    FilePtr f = OpenPath("A:\\d.lzh", 32768);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->bufferSize, 32768);
    Bytes expected = Pattern(100, 16);
    // Writes to the file and to the expected bytes together, so the two cannot drift apart. The
    // count is passed on as 16 bits, so n must stay below 65536.
    auto append = [&](size_t n, uint32_t seed) {
        const Bytes d = Pattern(n, seed);
        ASSERT_EQ(WriteArchiveExact(f.get(), d.data(), uint16_t(n)), 0);
        expected.insert(expected.end(), d.begin(), d.end());
    };
    ASSERT_EQ(SeekPosition(f.get(), 0, 2), 100);
    append(20000, 17);
    // Write the partial buffer back (reserving 128 KiB), and come back to the end.
    ASSERT_EQ(SeekPosition(f.get(), 0, 0), 0);
    ASSERT_EQ(SeekPosition(f.get(), 0, 2), 20100);
    // Pieces smaller than the buffer, so that every window is written back whole; the
    // window at 118404 runs 20000 bytes past the reserved end.
    for (uint32_t i = 0; i < 32; ++i) append(4096, 18 + i);
    append(100, 60);
    EXPECT_EQ(Close(f, true), 0);
    EXPECT_EQ(ReadHost("a/d.lzh"), expected);
}

TEST_F(RemovableTest, CloseCutsOnlyWhereTheSeekWent) {
    MountA(1048576);
    const Bytes data = Pattern(1000, 19);
    FilePtr f = CreatePath("A:\\k.lzh", 512);
    ASSERT_TRUE(f);
    ASSERT_EQ(WriteArchiveExact(f.get(), data.data(), 1000), 0);
    ASSERT_EQ(FlushArchiveFile(f.get()), 0);
    ASSERT_EQ(SeekPosition(f.get(), 0, 0), 0);  // the system handle is at 0 now
    // Hits the seek with which close goes to the logical end to cut off the reserved space. If the
    // cut were made regardless, it would fall at the handle's position 0 and delete everything. So
    // the extra space stays, close still returns 0, and the test only asks for at least 1000
    // bytes.
    InjectFault(FaultKind::kSeek, 1, 31);
    EXPECT_EQ(Close(f, false), 0);
    const Bytes disk = ReadHost("a/k.lzh");
    ASSERT_GE(disk.size(), 1000u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), disk.begin()));
}

TEST_F(ArchiveFileTest, MediaErrorsDropTheBufferOtherErrorsKeepIt) {
    struct Case {
        uint32_t injected;
        int32_t result;
        bool dropped;
    } cases[] = {
        {19, 19, true},
        {21, 21, true},
        {26, 26, true},
        {29, 29, true},
        {30, 30, true},
        {31, 31, true},
        {112, 112, false},
        {5, 5, false},
        {0, ARCLHA_WRITE_FAULT, true},  // no code from the system: a write fault
    };
    const Bytes data = Pattern(10, 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.injected);
        FilePtr f = Create("me.bin", 64);
        ASSERT_TRUE(f);
        ASSERT_EQ(WriteArchiveExact(f.get(), data.data(), 10), 0);
        // Makes the next write fail with this code. After a media error the bytes are given up, so
        // that later calls do not run into the same fault again; after the others they stay dirty
        // and can be retried.
        InjectFault(FaultKind::kWrite, 1, c.injected);
        EXPECT_EQ(FlushArchiveFile(f.get()), c.result);
        EXPECT_EQ(f->dirty, c.dropped ? 0 : 1);
        const uint32_t writes = FaultCallCount(FaultKind::kWrite);
        // The fault is used up, so this flush succeeds either way. The write count tells the cases
        // apart: dropped bytes cause no further write, kept bytes cause exactly one.
        EXPECT_EQ(FlushArchiveFile(f.get()), 0);
        EXPECT_EQ(FaultCallCount(FaultKind::kWrite), writes + (c.dropped ? 0 : 1));
        // The position stays at 10 even when the bytes were dropped, although the file on disk is
        // then empty.
        EXPECT_EQ(ArchiveFilePosition(f.get()), 10);
        EXPECT_EQ(Close(f, true), 0);
        EXPECT_EQ(ReadHost("me.bin"), c.dropped ? Bytes() : data);
    }
}

// A write-back code equal to the count asked for must not read as that count taken.
TEST_F(ArchiveFileTest, WriteBackCodeEqualToTheCountIsNeverSuccess) {
    // One code of each kind: 29 drops the buffer, 112 keeps it. The second write asks for just as
    // many bytes as the code's value, so a mix-up of status and count would look like complete
    // success.
    for (uint16_t code : {uint16_t(29), uint16_t(112)}) {
        SCOPED_TRACE(code);
        const Bytes data = Pattern(64 + code, 22);
        FilePtr f = Create("wc.bin", 64);
        ASSERT_TRUE(f);
        ASSERT_EQ(WriteArchiveExact(f.get(), data.data(), 64), 0);  // the buffer is full
        InjectFault(FaultKind::kWrite, 1, code);
        // The write-back's own code comes back: a status, never a count.
        EXPECT_EQ(WriteArchiveExact(f.get(), data.data() + 64, code), int32_t(code));
        // Closed without write-back, since after 112 the bytes are still pending and are of no
        // interest here.
        EXPECT_EQ(Close(f, false), 0);
    }
}

// A read whose write-back fails answers the write-back's code, with the bytes it copied
// beside it: a code of 29 is never 29 bytes read.
TEST_F(ArchiveFileTest, WriteBackCodeOfAReadIsItsStatusNotItsCount) {
    const Bytes data = Pattern(100, 24);
    WriteHost("rc.bin", data);
    FilePtr f = Open("rc.bin", 16);
    ASSERT_TRUE(f);
    // Leaves the cursor at the end of a dirty two-byte window. The read has nothing to take from
    // the buffer and must write it back before it can go to the disk.
    ASSERT_EQ(WriteArchiveExact(f.get(), "ab", 2), 0);  // dirty, the buffer holds nothing more
    InjectFault(FaultKind::kWrite, 1, ARCLHA_WRITE_FAULT);
    uint8_t b[40] = {};
    // A value that no correct answer gives, so the 0 below shows that the read set it even though
    // it failed.
    uint16_t copied = 99;
    EXPECT_EQ(ReadArchiveFile(f.get(), b, 40, &copied), ARCLHA_WRITE_FAULT);
    EXPECT_EQ(copied, 0);
    EXPECT_EQ(Close(f, false), 0);
}

// A write-back code equal to the position sought (112 on the way to offset 112) must not
// read as having got there.
TEST_F(ArchiveFileTest, WriteBackCodeEqualToTheTargetIsNeverASeek) {
    for (int32_t code : {29, 112}) {
        SCOPED_TRACE(code);
        const Bytes data = Pattern(200, 23);
        FilePtr f = Create("sc.bin", 16);
        ASSERT_TRUE(f);
        ASSERT_EQ(WriteArchiveExact(f.get(), data.data(), 200), 0);
        // The four bytes at 190 to 193 make the window dirty. Both targets, 29 and 112, lie
        // outside it, so the seek has to write back first and meets the fault there.
        ASSERT_EQ(SeekArchiveTo(f.get(), 190), 0);
        ASSERT_EQ(WriteArchiveExact(f.get(), data.data(), 4), 0);  // dirty, outside the target
        InjectFault(FaultKind::kWrite, 1, uint32_t(code));
        EXPECT_EQ(SeekArchiveTo(f.get(), code), code);
        EXPECT_NE(ArchiveFilePosition(f.get()), code);
        EXPECT_EQ(Close(f, false), 0);
    }
}

// A direct write that fails passes the system's code on (a full disk is 112, not a bare
// "nothing taken").
TEST_F(ArchiveFileTest, FailedDirectWriteGivesTheSystemsCode) {
    const Bytes data = Pattern(40, 21);
    FilePtr f = Create("dw.bin", 16);
    ASSERT_TRUE(f);
    // Of the 40 bytes, the first 16 fill the buffer and go out as write 1. The other 24 exceed the
    // buffer, go directly as write 2 and fail, so exactly 16 bytes are on disk at the end.
    InjectFault(FaultKind::kWrite, 2, 112);  // the write-back goes through, the rest fails
    EXPECT_EQ(WriteArchiveExact(f.get(), data.data(), 40), ARCLHA_SYSTEM_DISK_FULL);
    EXPECT_EQ(Close(f, true), 0);
    EXPECT_EQ(ReadHost("dw.bin"), Bytes(data.begin(), data.begin() + 16));

    f = Create("dw.bin", 0);
    ASSERT_TRUE(f);
    InjectFault(FaultKind::kWrite, 1, 112);
    EXPECT_EQ(WriteArchiveExact(f.get(), data.data(), 10), ARCLHA_SYSTEM_DISK_FULL);
    // The length may grow only after the system has taken the bytes; otherwise it would claim data
    // that is not there.
    EXPECT_EQ(f->logicalSize, 0);
    EXPECT_EQ(Close(f, true), 0);
}

// Counts the entries of /proc/self/fd. Listing the folder uses a descriptor too, but it does so in
// every call, so two results can still be compared. The count is 0 where the folder cannot be
// opened.
size_t OpenDescriptors() {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        ++n;
    }
    return n;
}

TEST_F(ArchiveFileTest, FaultsWhileOpeningLeaveNothingBehind) {
    const Bytes data = Pattern(50, 22);
    struct Case {
        bool create;
        FaultKind kind;
        uint32_t nth;
        int32_t expected;
    } cases[] = {
        {false, FaultKind::kSeek, 1, ARCLHA_SEEK_FAILED},  // measuring the length
        {false, FaultKind::kSeek, 2, ARCLHA_SEEK_FAILED},  // rewinding
        {true, FaultKind::kSeek, 1, ARCLHA_SEEK_FAILED},
        {true, FaultKind::kSeek, 2, ARCLHA_SEEK_FAILED},
        {false, FaultKind::kAlloc, 1, ARCLHA_NO_MEMORY},  // the object
        {false, FaultKind::kAlloc, 2, ARCLHA_NO_MEMORY},  // its buffer
        {true, FaultKind::kAlloc, 1, ARCLHA_NO_MEMORY},
        {true, FaultKind::kAlloc, 2, ARCLHA_NO_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.create << " " << int(c.kind) << " " << c.nth);
        WriteHost("o.bin", data);
        const size_t descriptors = OpenDescriptors();
        ArchiveFile* f = nullptr;
        // The code 31 is not what the caller gets: a failed seek while opening is reported as
        // ARCLHA_SEEK_FAILED, and for an allocation the code plays no part in the expected result.
        InjectFault(c.kind, c.nth, 31);
        const int32_t r = c.create ? CreateArchiveFile(Path("o.bin").c_str(), 0, 512, &f)
                                   : OpenArchiveFile(Path("o.bin").c_str(), 3, 512, &f);
        platform::testing::ClearFaults();
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(OpenDescriptors(), descriptors);
        // A failed create removes its file, and the earlier content is lost with it, because
        // create had already replaced it. A failed open must leave the content alone.
        if (c.create) {
            EXPECT_FALSE(fs::exists(Host("o.bin")));
        } else {
            EXPECT_EQ(ReadHost("o.bin"), data);
        }
    }
}

TEST_F(ArchiveFileTest, SystemFaultsDuringOperations) {
    const Bytes data = Pattern(100, 23);
    // A failed seek before the write-back keeps the bytes for the next one.
    {
        WriteHost("sf.bin", data);
        FilePtr f = Open("sf.bin", 16);
        ASSERT_TRUE(f);
        ASSERT_EQ(SeekPosition(f.get(), 50, 0), 50);
        ASSERT_EQ(WriteArchiveExact(f.get(), "0123456789", 10), 0);
        // The write-back first moves the system handle to the window's base. When that fails
        // nothing has been written, so the ten bytes are still good and stay dirty.
        InjectFault(FaultKind::kSeek, 1, 31);
        EXPECT_EQ(FlushArchiveFile(f.get()), ARCLHA_SEEK_FAILED);
        EXPECT_EQ(f->dirty, 1);
        InjectFault(FaultKind::kSeek, 2, 31);  // the write-back's seek passes, the target's not
        EXPECT_EQ(SeekArchiveFile(f.get(), 0, 0, nullptr), ARCLHA_SEEK_FAILED);
        // The seek as a whole failed, but its write-back had gone through before that, so the
        // bytes count as written and close does not have to write them again.
        EXPECT_EQ(f->dirty, 0);
        EXPECT_EQ(Close(f, true), 0);
        Bytes expected = data;
        std::memcpy(expected.data() + 50, "0123456789", 10);
        EXPECT_EQ(ReadHost("sf.bin"), expected);
    }
    // Length changes.
    struct Case {
        int32_t length;
        FaultKind kind;
        uint32_t nth, code;
        int32_t expected;
    } cases[] = {
        {50, FaultKind::kSeek, 1, 31, ARCLHA_SEEK_ERROR},  // measuring the disk
        {50, FaultKind::kSeek, 2, 31, ARCLHA_SEEK_ERROR},  // going to the new end
        {50, FaultKind::kSetEnd, 1, 31, ARCLHA_SEEK_ERROR},
        {200, FaultKind::kSeek, 2, 31, ARCLHA_SEEK_ERROR},
        {200, FaultKind::kSetEnd, 1, 112, 112},  // growing: the system's code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.length << " " << int(c.kind) << " " << c.nth);
        WriteHost("sl.bin", data);
        FilePtr f = Open("sl.bin", 16);
        ASSERT_TRUE(f);
        // On a fixed drive a length change seeks once to measure the disk and once to reach the
        // new end, then sets the end. The nth value picks which of these steps fails.
        InjectFault(c.kind, c.nth, c.code);
        EXPECT_EQ(SetArchiveFileLength(f.get(), c.length, true), c.expected);
        platform::testing::ClearFaults();
        // Whichever step failed, the disk keeps its 100 bytes: neither a partial cut nor a partial
        // growth remains, and the file can still be closed normally.
        EXPECT_EQ(HostSize("sl.bin"), 100u);
        EXPECT_EQ(Close(f, true), 0);
    }
}
#endif  // ARCLHA_TEST_HOOKS

}  // namespace
}  // namespace arclha
