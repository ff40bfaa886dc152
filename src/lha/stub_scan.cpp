// The stub scan: the first header of the file's first 64 KiB that a reader would take and
// that what follows it confirms. A file that merely holds a method identifier somewhere
// (text that names "-lh5-", a program that knows the format) passes neither test.
#include "lha/stub_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "arclha.h"
#include "core/entry_record.h"
#include "core/little_endian.h"
#include "lha/header_parse.h"
#include "lha/header_reader.h"
#include "lha/lha_format.h"
#include "platform/platform.h"

namespace arclha {

namespace {

using namespace lha;

// What is read after a candidate's data to judge what follows it: a whole level-0 or
// level-1 base header.
constexpr uint32_t kFollowProbe = 300;
constexpr uint16_t kReadPart = 0x8000;
// The most bytes of end marker and padding (0x00, 0x1A) taken for the end of the file.
constexpr uint32_t kMaxPadding = 4096;

using Block = std::unique_ptr<uint8_t, platform::FreeDeleter>;

// Reads `count` bytes at `at` into `out`: 0 or a code.
int32_t ReadAt(ArchiveFile* file, uint32_t at, uint8_t* out, uint32_t count) {
    int32_t r = SeekArchiveTo(file, int32_t(at));
    for (uint32_t done = 0; r == 0 && done < count;) {
        const uint16_t part = uint16_t(std::min<uint32_t>(count - done, kReadPart));
        r = ReadArchiveExact(file, out + done, part);
        done += part;
    }
    return r;
}

// The identifier with its leading "-" (the scan asks for it at every level) and a level
// that exists.
bool MayBeHeader(const uint8_t* b, uint32_t have) {
    return have >= kHeaderProbe && b[kMethod] == '-' && IsMethodIdentifierTail(b + kMethod) &&
           b[kLevel] <= 3;
}

// Whether the bytes after a candidate's data continue an archive: the end marker, or a
// header start whose own fields agree (levels 0 and 1: the byte sum of the base header;
// level 2: a size that fits the file; level 3: the word size). `room` is what the file
// holds from there.
bool FollowsAsArchive(const uint8_t* b, uint32_t have, uint64_t room) {
    if (have >= 1 && b[0] == 0) return true;
    if (!MayBeHeader(b, have)) return false;
    const uint8_t level = b[kLevel];
    if (level <= 1) {
        const uint32_t size =
            b[kH0HeaderSize] < kH0ShortestSize ? b[kH0HeaderSize] + 256u : b[kH0HeaderSize];
        if (size < BaseHeaderSize(level, b[kH0NameLength]) || size + 2 > have) return false;
        return HeaderByteSum(b + kMethod, size, 0) == b[kH0Checksum];
    }
    if (level == 2) {
        const uint32_t total = GetLe16(b + kH2TotalSize);
        return total >= kH2BaseSize && total <= room;
    }
    return GetLe16(b) == kH3WordSize;
}

// A header that begins at `at` inside the window and is whole there.
bool IsWholeHeader(const uint8_t* window, uint32_t windowLength, uint32_t at, uint64_t fileSize,
                   uint64_t* dataEnd) {
    const uint8_t* b = window + at;
    const uint32_t have = windowLength - at;
    if (!MayBeHeader(b, have)) return false;
    HeaderMeasure measure{};
    MeasureHeader(b, have, &measure);
    if (measure.result != HeaderSize::kComplete) return false;
    ParsedHeader parsed;
    if (ParseHeader(b, measure.length, &parsed).step != HeaderStep::kEntry) return false;
    // A directory entry is read without its byte sum; here it must be right.
    if (parsed.level <= 1 && !parsed.checksumValid) return false;
    *dataEnd = uint64_t(at) + measure.length + parsed.packedSize;
    return *dataEnd <= fileSize;
}

// Whether [at, fileSize) is an end marker and padding: 0x00 and 0x1A bytes alone.
int32_t IsPaddingToTheEnd(ArchiveFile* file, uint64_t at, uint64_t fileSize, bool* padding) {
    *padding = false;
    if (fileSize - at > kMaxPadding) return 0;
    uint8_t bytes[kMaxPadding];
    const uint32_t count = uint32_t(fileSize - at);
    const int32_t r = ReadAt(file, uint32_t(at), bytes, count);
    if (r != 0) return r;
    *padding = std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0 || b == 0x1A; });
    return 0;
}

// Whether the archive whose first header is at `at` runs header by header to the end of
// the file (its last data, or an end marker and padding). Some stubs hold a small archive
// of their own (LhASFX keeps its usage text so) that ends well before the file does.
// *stop is where the walk ended.
int32_t RunsToTheEnd(ArchiveFile* file, uint64_t at, uint64_t fileSize, bool* runs,
                     uint64_t* stop) {
    *runs = false;
    HeaderBuffer buffer;
    for (uint32_t count = 0; count <= kMaxEntries; ++count) {
        *stop = at;
        if (at == fileSize) {
            *runs = true;
            return 0;
        }
        int32_t r = SeekArchiveTo(file, int32_t(at));
        if (r != 0) return r;
        uint32_t length = 0;
        r = ReadWholeHeader(file, &buffer, &length);
        if (r == ARCLHA_BAD_ARCHIVE) return 0;  // a damaged header or one cut by the end
        if (r != 0) return r;
        if (length == 0) return IsPaddingToTheEnd(file, at, fileSize, runs);
        ParsedHeader parsed;
        if (ParseHeader(buffer.bytes, length, &parsed).step != HeaderStep::kEntry) return 0;
        at += uint64_t(length) + parsed.packedSize;
        if (at > fileSize) return 0;
    }
    return 0;
}

}  // namespace

bool MethodIdentifierAt(ArchiveFile* file, uint32_t offset) {
    uint8_t id[kMethod + 5];
    if (uint64_t(offset) + sizeof id > uint64_t(file->logicalSize)) return false;
    return ReadAt(file, offset, id, sizeof id) == 0 && IsMethodIdentifierTail(id + kMethod);
}

int32_t ScanForFirstHeader(ArchiveFile* file, uint32_t* offset, uint8_t* found) {
    *offset = 0;
    *found = 0;
    const uint64_t fileSize = uint64_t(std::max<int32_t>(file->logicalSize, 0));
    // The window holds every candidate's start and its whole header.
    const uint32_t windowLength =
        uint32_t(std::min<uint64_t>(fileSize, uint64_t(kStubScanRange) + kMaxHeaderBytes));
    if (windowLength < kHeaderProbe) return 0;
    Block window(static_cast<uint8_t*>(platform::AllocZeroed(windowLength)));
    if (window == nullptr) return ARCLHA_NO_MEMORY;
    int32_t r = ReadAt(file, 0, window.get(), windowLength);
    if (r != 0) return r;

    // The first confirmed header whose archive runs to the end of the file; failing that,
    // the first confirmed header (an archive with something after it). Headers inside an
    // archive already walked are not walked again.
    const uint32_t last = std::min(kStubScanRange, windowLength - kHeaderProbe + 1);
    uint64_t walked = 0;
    for (uint32_t at = 0; at < last; ++at) {
        if (at < walked) continue;
        uint64_t dataEnd = 0;
        if (!IsWholeHeader(window.get(), windowLength, at, fileSize, &dataEnd)) continue;
        bool follows = dataEnd == fileSize;
        if (!follows) {
            uint8_t next[kFollowProbe];
            const uint32_t count = uint32_t(std::min<uint64_t>(kFollowProbe, fileSize - dataEnd));
            r = ReadAt(file, uint32_t(dataEnd), next, count);
            if (r != 0) return r;
            follows = FollowsAsArchive(next, count, fileSize - dataEnd);
        }
        if (!follows) continue;
        bool runs = false;
        r = RunsToTheEnd(file, at, fileSize, &runs, &walked);
        if (r != 0) return r;
        if (runs || !*found) {
            *offset = at;
            *found = 1;
        }
        if (runs) return 0;
    }
    return 0;
}

}  // namespace arclha
