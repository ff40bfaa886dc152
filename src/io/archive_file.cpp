// Opening, creating, shortening and closing the buffered archive file, and the free-space
// query. Reading, writing and positioning are in archive_file_io.cpp.
#include "io/archive_file.h"

#include <cstring>
#include <memory>

#include "arclha.h"

namespace arclha {
namespace {

constexpr size_t kMaxPathLength = 271;  // the library's path buffers hold 271 + zero
constexpr uint16_t kMinRemovableBuffer = 512;
constexpr int32_t kFileTooLarge = 223;  // the system's code for a file past its limit

bool PathTooLong(const char* path) {
    return std::strlen(path) > kMaxPathLength;
}

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Where the file lies: its drive number, the root to probe, and whether to probe at all.
struct DriveProbe {
    uint8_t driveNumber;
    char root[4];
    bool probe;
};

// The buffer size for a file on this drive, and whether the drive is removable. A
// removable medium gets a buffer that divides its free space (or its capacity when full),
// so that buffered writes end on the medium's boundaries.
uint16_t FitBuffer(const DriveProbe& drive, uint16_t bufferSize, bool* removable) {
    *removable = false;
    if (!drive.probe || bufferSize == 0) return bufferSize;
    if (platform::GetDriveType(drive.root) != platform::kDriveRemovable) return bufferSize;
    *removable = true;
    uint32_t freeBytes = 0;
    uint32_t totalBytes = 0;
    if (GetDriveSpace(drive.root, &freeBytes, &totalBytes) != 0) return bufferSize;
    const uint32_t amount = freeBytes != 0 ? freeBytes : totalBytes;
    while (bufferSize != 0 && amount % bufferSize != 0) bufferSize >>= 1;
    return bufferSize < kMinRemovableBuffer ? kMinRemovableBuffer : bufferSize;
}

// Wraps an open system handle. The handle stays the caller's on failure.
int32_t BuildArchiveFile(platform::OsFile handle, uint16_t bufferSize, bool removable,
                         uint8_t driveNumber, ArchiveFile** out) {
    // Positions are signed 32-bit: a file of 2 GiB or more is too large (its length would
    // read as negative, or as a failed seek).
    platform::FileIdentity identity{};
    if (platform::GetFileIdentity(handle, &identity) && identity.size > uint64_t(INT32_MAX))
        return kFileTooLarge;
    const int32_t length = platform::SeekFile(handle, 0, platform::kSeekEnd);
    if (length < 0) return length;
    if (platform::SeekFile(handle, 0, platform::kSeekBegin) != 0) return ARCLHA_SEEK_FAILED;

    std::unique_ptr<ArchiveFile, platform::FreeDeleter> file(
        static_cast<ArchiveFile*>(platform::AllocZeroed(sizeof(ArchiveFile))));
    if (!file) return ARCLHA_NO_MEMORY;
    if (bufferSize > 0) {
        file->buffer = static_cast<uint8_t*>(platform::AllocZeroed(bufferSize));
        if (file->buffer == nullptr) return ARCLHA_NO_MEMORY;
    }
    file->osHandle = handle;
    file->bufferSize = bufferSize;
    file->logicalSize = length;
    file->physicalSize = length;
    file->driveNumber = driveNumber;
    file->removable = (removable && driveNumber != 0) ? 1 : 0;
    *out = file.release();
    return 0;
}

}  // namespace

int32_t GetDriveSpace(const char* path, uint32_t* freeBytes, uint32_t* totalBytes) {
    if (path == nullptr) return ARCLHA_INVALID_PARAMETER;
    const char root[4] = {path[0], ':', '/', '\0'};
    uint32_t sectorsPerCluster = 0;
    uint32_t bytesPerSector = 0;
    uint32_t freeClusters = 0;
    uint32_t totalClusters = 0;
    if (!platform::GetDiskFreeSpace(root, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                                    &totalClusters)) {
        return SystemCode(ARCLHA_ACCESS_DENIED);
    }
    // Unsigned 32-bit products: they wrap on drives beyond 4 GiB, as callers expect.
    const uint32_t cluster = sectorsPerCluster * bytesPerSector;
    if (freeBytes != nullptr) *freeBytes = freeClusters * cluster;
    if (totalBytes != nullptr) *totalBytes = totalClusters * cluster;
    return 0;
}

int32_t OpenArchiveFile(const char* path, uint32_t accessFlags, uint16_t bufferSize,
                        ArchiveFile** out) {
    if (path == nullptr || out == nullptr) return ARCLHA_INVALID_PARAMETER;
    *out = nullptr;
    if (PathTooLong(path)) return ARCLHA_PATH_TOO_LONG;

    const bool writeAccess = (accessFlags & (kArchiveAccessRead | kArchiveAccessWrite)) != 0;
    const platform::OsFile handle = platform::OpenFile(path, writeAccess);
    if (handle == platform::kNoFile) return SystemCode(ARCLHA_ACCESS_DENIED);

    // The open succeeded, so the path is not empty and path[1] is readable.
    DriveProbe drive{uint8_t(UpperAscii(path[0]) - 64), {path[0], ':', '/', '\0'}, true};
    if (path[0] == '\\' || path[1] == '\\') {
        drive.probe = false;  // network or rooted path: no drive letter to ask about
    } else if (path[1] != ':') {
        const int current = platform::CurrentDrive();
        drive.driveNumber = uint8_t(current);
        drive.root[0] = char(current + 96);
    }
    bool removable = false;
    bufferSize = FitBuffer(drive, bufferSize, &removable);

    const int32_t result = BuildArchiveFile(handle, bufferSize, removable, drive.driveNumber, out);
    if (result != 0) {
        platform::CriticalErrorsOff quiet;
        platform::CloseFile(handle);
    }
    return result;
}

int32_t CreateArchiveFile(const char* path, uint32_t attributes, uint16_t bufferSize,
                          ArchiveFile** out) {
    if (path == nullptr || out == nullptr) return ARCLHA_INVALID_PARAMETER;
    *out = nullptr;
    if (PathTooLong(path)) return ARCLHA_PATH_TOO_LONG;

    const platform::OsFile handle = platform::CreateFile(path, attributes);
    if (handle == platform::kNoFile) return SystemCode(ARCLHA_ACCESS_DENIED);

    const DriveProbe drive{uint8_t(UpperAscii(path[0]) - 64), {path[0], ':', '\\', '\0'}, true};
    bool removable = false;
    bufferSize = FitBuffer(drive, bufferSize, &removable);

    const int32_t result = BuildArchiveFile(handle, bufferSize, removable, drive.driveNumber, out);
    if (result != 0) {
        platform::CloseFile(handle);
        platform::DeleteFile(path);  // nothing may remain of a failed create
    }
    return result;
}

int32_t CreatePrivateArchiveFile(const char* path, uint16_t bufferSize, ArchiveFile** out) {
    if (path == nullptr || out == nullptr) return ARCLHA_INVALID_PARAMETER;
    *out = nullptr;
    if (PathTooLong(path)) return ARCLHA_PATH_TOO_LONG;
    const platform::OsFile handle = platform::CreatePrivateFile(path);
    if (handle == platform::kNoFile) return SystemCode(ARCLHA_ACCESS_DENIED);
    const int32_t result = BuildArchiveFile(handle, bufferSize, false, 0, out);
    if (result != 0) {
        platform::CloseFile(handle);
        platform::DeleteFile(path);
    }
    return result;
}

void DropArchiveBuffer(ArchiveFile* file) {
    if (file == nullptr) return;
    file->dirty = 0;
    file->bufferFill = 0;
    file->bufferPos = 0;
}

int32_t SetArchiveFileLength(ArchiveFile* file, int32_t length, bool force) {
    if (file == nullptr) return ARCLHA_INVALID_PARAMETER;
    // A negative length (an overflowed caller's sum) would leave negative positions behind.
    if (length < 0) return ARCLHA_SEEK_ERROR;

    if (length <= file->logicalSize) {
        if (length < int64_t(file->bufferBase) + file->bufferFill) {
            if (length < file->bufferBase) {
                file->dirty = 0;
                file->bufferFill = 0;
                file->bufferPos = 0;
                file->bufferBase = length;
            } else {
                file->bufferFill = uint16_t(length - file->bufferBase);
                if (file->bufferPos > file->bufferFill) file->bufferPos = file->bufferFill;
            }
        }
        file->logicalSize = length;
    }

    const int32_t diskLength = platform::SeekFile(file->osHandle, 0, platform::kSeekEnd);
    if (diskLength < 0) return ARCLHA_SEEK_ERROR;
    const bool deferred = file->removable != 0 && !force;

    if (length <= diskLength) {
        // On a removable medium the disk keeps its length until close, unless forced.
        if (deferred) {
            file->logicalSize = length;
            return ARCLHA_SEEK_ERROR;
        }
        if (platform::SeekFile(file->osHandle, length, platform::kSeekBegin) != length ||
            !platform::SetEndOfFile(file->osHandle)) {
            return ARCLHA_SEEK_ERROR;
        }
    } else {
        if (deferred && diskLength <= file->physicalSize) {
            file->logicalSize = length;
            return ARCLHA_SEEK_ERROR;
        }
        if (platform::SeekFile(file->osHandle, length, platform::kSeekBegin) != length) {
            return ARCLHA_SEEK_ERROR;
        }
        if (!platform::SetEndOfFile(file->osHandle)) return SystemCode(ARCLHA_SEEK_ERROR);
    }
    file->physicalSize = length;
    file->logicalSize = length;
    return 0;
}

int32_t CloseArchiveFile(ArchiveFile* file, bool writeBack) {
    if (file == nullptr) return ARCLHA_INVALID_PARAMETER;
    const int32_t flushResult = writeBack ? FlushArchiveFile(file) : 0;

    if (file->removable != 0 && file->physicalSize > file->logicalSize) {
        // Give back the space reserved ahead of the writes. Cut only where the seek really
        // went: an end set at an unknown position could cut off data.
        const int32_t at =
            platform::SeekFile(file->osHandle, file->logicalSize, platform::kSeekBegin);
        file->physicalSize = at;
        if (at == file->logicalSize) platform::SetEndOfFile(file->osHandle);
    }

    const int32_t closeResult =
        platform::CloseFile(file->osHandle) ? 0 : SystemCode(ARCLHA_ACCESS_DENIED);
    platform::Free(file->buffer);
    platform::Free(file);
    return flushResult != 0 ? flushResult : closeResult;
}

bool IsMediaError(int32_t code) {
    switch (code) {
        case ARCLHA_WRITE_PROTECTED:
        case ARCLHA_NOT_READY:
        case ARCLHA_NOT_DOS_DISK:
        case ARCLHA_WRITE_FAULT:
        case ARCLHA_READ_FAULT:
        case ARCLHA_GENERAL_FAILURE:
            return true;
        default:
            return false;
    }
}

}  // namespace arclha
