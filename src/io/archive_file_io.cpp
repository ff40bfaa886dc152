// Positioning, reading, writing and write-back of the buffered archive file.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "arclha.h"
#include "io/archive_file.h"

namespace arclha {
namespace {

constexpr uint32_t kReserveStep = 0x20000;  // removable media grow ahead by up to 128 KiB
constexpr int32_t kFileTooLarge = 223;      // the system's code for a file past its limit

// The target of a seek, wide enough that no offset can overflow it.
int64_t SeekTarget(const ArchiveFile* file, int32_t offset, uint32_t origin) {
    switch (origin) {
        case platform::kSeekCurrent:
            return int64_t(ArchiveFilePosition(file)) + offset;
        case platform::kSeekEnd:
            // Only backwards from the end, and never before the start.
            if (offset >= 0) return file->logicalSize;
            return std::max<int64_t>(int64_t(file->logicalSize) + offset, 0);
        default:
            return offset;
    }
}

// Grows the file on a removable medium ahead of the data so that the file system allocates
// its space in few large steps. Failures only mean that no space was reserved.
void ReserveAhead(ArchiveFile* file) {
    const char root[4] = {char(file->driveNumber + 96), ':', '\\', '\0'};
    uint32_t freeBytes = 0;
    if (GetDriveSpace(root, &freeBytes, nullptr) != 0 || freeBytes == 0) return;
    const int64_t end = int64_t(file->physicalSize) + std::min(freeBytes, kReserveStep);
    if (end > INT32_MAX) return;
    if (platform::SeekFile(file->osHandle, int32_t(end), platform::kSeekBegin) == end &&
        platform::SetEndOfFile(file->osHandle)) {
        file->physicalSize = int32_t(end);
    }
}

// The result of a read: bytes copied, or a code from the write-back before it.
struct ReadResult {
    int32_t code;
    uint16_t copied;
};

ReadResult ReadInto(ArchiveFile* file, uint8_t* destination, uint16_t count) {
    const uint16_t first = std::min<uint16_t>(file->bufferFill - file->bufferPos, count);
    if (first > 0) std::memcpy(destination, file->buffer + file->bufferPos, first);
    file->bufferPos += first;
    if (first == count) return {0, count};

    const int32_t flushed = FlushArchiveFile(file);
    if (flushed != 0) return {flushed, first};
    // Now at bufferBase with an empty buffer, the system handle there too. Nothing past the
    // logical end is data: space reserved ahead on removable media reads as zeros.
    const int64_t left = std::max<int64_t>(int64_t(file->logicalSize) - file->bufferBase, 0);
    const uint16_t rest = uint16_t(count - first);

    if (rest > file->bufferSize) {
        uint32_t done = 0;
        const uint32_t want = uint32_t(std::min<int64_t>(rest, left));
        if (want > 0) platform::ReadFile(file->osHandle, destination + first, want, &done);
        file->bufferBase += int32_t(done);
        return {0, uint16_t(first + done)};
    }

    // Fill the window, moved back when it would pass the logical end so that it ends there
    // (reading the tail of a file keeps the bytes before it at hand).
    const int32_t base = file->bufferBase;
    if (int64_t(base) + file->bufferSize > file->logicalSize) {
        const int32_t newBase = std::max<int32_t>(file->logicalSize - file->bufferSize, 0);
        const int32_t at = platform::SeekFile(file->osHandle, newBase, platform::kSeekBegin);
        if (at != newBase) return {at, first};
        file->bufferPos = uint16_t(base - newBase);
        file->bufferBase = newBase;
    }
    uint32_t done = 0;
    platform::ReadFile(file->osHandle, file->buffer, file->bufferSize, &done);
    const int64_t valid = int64_t(file->logicalSize) - file->bufferBase;
    file->bufferFill = uint16_t(std::min<int64_t>(done, std::max<int64_t>(valid, 0)));
    if (file->bufferFill < file->bufferPos) {
        // The disk held less than the window needs (a failed read): keep the position and
        // drop the partial window; the next write-back puts the system handle back here.
        file->bufferBase = base;
        file->bufferFill = 0;
        file->bufferPos = 0;
        return {0, first};
    }
    const uint16_t second = std::min<uint16_t>(rest, file->bufferFill - file->bufferPos);
    if (second > 0) std::memcpy(destination + first, file->buffer + file->bufferPos, second);
    file->bufferPos += second;
    return {0, uint16_t(first + second)};
}

}  // namespace

int32_t IsOutsideBufferWindow(const ArchiveFile* file, int32_t offset, uint32_t origin) {
    if (file == nullptr) return 0;
    const int64_t target = SeekTarget(file, offset, origin);
    return (target < file->bufferBase || target >= int64_t(file->bufferBase) + file->bufferSize)
               ? 1
               : 0;
}

int32_t SeekArchiveFile(ArchiveFile* file, int32_t offset, uint32_t origin, int32_t* position) {
    if (file == nullptr) return ARCLHA_INVALID_PARAMETER;
    const int64_t target = SeekTarget(file, offset, origin);
    // Before the start is as far outside the data as beyond the end.
    if (target > file->logicalSize || target < 0) return ARCLHA_INVALID_DATA;
    const int32_t result = SeekArchiveTo(file, int32_t(target));
    if (result == 0 && position != nullptr) *position = int32_t(target);
    return result;
}

int32_t SeekArchiveTo(ArchiveFile* file, int32_t target) {
    if (file == nullptr) return ARCLHA_INVALID_PARAMETER;
    if (target > file->logicalSize || target < 0) return ARCLHA_INVALID_DATA;
    if (target >= file->bufferBase &&
        int64_t(target) <= int64_t(file->bufferBase) + file->bufferFill) {
        file->bufferPos = uint16_t(target - file->bufferBase);
        return 0;
    }
    const int32_t flushed = FlushArchiveFile(file);
    if (flushed != 0) return flushed;
    // The system seek answers the position or -1: landing elsewhere is a failed seek.
    const int32_t at = platform::SeekFile(file->osHandle, target, platform::kSeekBegin);
    if (at != target) return at < 0 ? at : ARCLHA_SEEK_FAILED;
    file->bufferBase = at;
    return 0;
}

int32_t SeekArchiveToWide(ArchiveFile* file, uint64_t target) {
    if (target > uint64_t(INT32_MAX)) return kFileTooLarge;
    return SeekArchiveTo(file, int32_t(target));
}

int32_t FlushArchiveFile(ArchiveFile* file) {
    if (file == nullptr) return ARCLHA_INVALID_PARAMETER;
    bool wrote = false;
    if (file->dirty != 0 && file->bufferFill > 0) {
        if (file->removable != 0 && file->bufferBase >= file->physicalSize) ReserveAhead(file);
        const int32_t at =
            platform::SeekFile(file->osHandle, file->bufferBase, platform::kSeekBegin);
        if (at != file->bufferBase) return at;
        uint32_t done = 0;
        // A short write need not set an error code; start from none to tell.
        platform::SetLastError(0);
        if (!platform::WriteFile(file->osHandle, file->buffer, file->bufferFill, &done) ||
            done != file->bufferFill) {
            uint32_t code = platform::LastError();
            if (code == 0) code = ARCLHA_WRITE_FAULT;
            // A bad medium will not take the bytes on a retry either: drop them.
            if (IsMediaError(int32_t(code))) file->dirty = 0;
            return int32_t(code);
        }
        // The disk now holds these bytes: a later reservation must start beyond them.
        file->physicalSize =
            std::max<int32_t>(file->physicalSize, file->bufferBase + file->bufferFill);
        wrote = true;
    }
    file->bufferBase += file->bufferFill;
    file->dirty = 0;
    file->bufferFill = 0;
    file->bufferPos = 0;
    if (!wrote) {
        const int32_t at =
            platform::SeekFile(file->osHandle, file->bufferBase, platform::kSeekBegin);
        if (at != file->bufferBase) return at;
    }
    return 0;
}

int32_t ReadArchiveFile(ArchiveFile* file, void* destination, uint16_t count, uint16_t* copied) {
    if (copied != nullptr) *copied = 0;
    if (file == nullptr || destination == nullptr || copied == nullptr) {
        return ARCLHA_INVALID_PARAMETER;
    }
    const ReadResult result = ReadInto(file, static_cast<uint8_t*>(destination), count);
    *copied = result.copied;
    return result.code;
}

int32_t ReadArchiveExact(ArchiveFile* file, void* destination, uint16_t count) {
    if (file == nullptr || destination == nullptr) return ARCLHA_BAD_ARCHIVE;
    const ReadResult result = ReadInto(file, static_cast<uint8_t*>(destination), count);
    if (result.code < 0) return result.code;
    return (result.code == 0 && result.copied == count) ? 0 : ARCLHA_BAD_ARCHIVE;
}

int32_t WriteArchiveExact(ArchiveFile* file, const void* source, uint16_t count) {
    if (file == nullptr || source == nullptr) return ARCLHA_INVALID_PARAMETER;
    const auto* bytes = static_cast<const uint8_t*>(source);
    // Positions are signed 32-bit: the file cannot grow past 2^31 - 1 bytes.
    if (int64_t(ArchiveFilePosition(file)) + count > INT32_MAX) return kFileTooLarge;

    const uint16_t first = std::min<uint16_t>(file->bufferSize - file->bufferPos, count);
    if (first > 0) {
        std::memcpy(file->buffer + file->bufferPos, bytes, first);
        file->dirty = 1;
        file->bufferPos += first;
        if (file->bufferPos > file->bufferFill) {
            file->bufferFill = file->bufferPos;
            file->logicalSize =
                std::max<int32_t>(file->logicalSize, file->bufferBase + file->bufferFill);
        }
    }
    if (first == count) return 0;

    const int32_t flushed = FlushArchiveFile(file);
    if (flushed != 0) return flushed;
    const uint16_t rest = uint16_t(count - first);

    if (rest >= file->bufferSize) {
        uint32_t done = 0;
        platform::SetLastError(0);
        if (!platform::WriteFile(file->osHandle, bytes + first, rest, &done) || done != rest) {
            // The system's reason (a full disk is 112), else a write fault.
            return SystemCode(ARCLHA_WRITE_FAULT);
        }
        file->bufferBase += int32_t(done);
        file->logicalSize = std::max(file->logicalSize, file->bufferBase);
        file->physicalSize = std::max(file->physicalSize, file->logicalSize);
        return 0;
    }

    std::memcpy(file->buffer, bytes + first, rest);
    file->bufferFill = rest;
    file->bufferPos = rest;
    file->dirty = 1;
    file->logicalSize = std::max<int32_t>(file->logicalSize, file->bufferBase + rest);
    return 0;
}

int32_t ReadArchiveAt(ArchiveFile* file, int32_t at, void* destination, uint16_t count) {
    int32_t r = file->dirty != 0 ? FlushArchiveFile(file) : ARCLHA_OK;
    if (r == ARCLHA_OK) r = SeekArchiveTo(file, at);
    if (r != ARCLHA_OK) return r;
    uint16_t got = 0;
    r = ReadArchiveFile(file, destination, count, &got);
    if (r != ARCLHA_OK) return r;
    return got == count ? ARCLHA_OK : ARCLHA_SEEK_ERROR;
}

}  // namespace arclha
