// The buffered file through which every archive, output and source file is read and
// written: one window buffer, a logical length that may differ from the length on disk,
// and the removable-drive rules (medium-fitted buffer, space reserved ahead of writes,
// media errors that drop the unwritten buffer).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace arclha {

struct ArchiveFile {
    platform::OsFile osHandle;
    uint8_t* buffer;  // none when bufferSize is 0
    uint16_t bufferSize;
    uint16_t bufferFill;  // valid bytes in the buffer
    uint16_t bufferPos;   // cursor inside the buffer
    uint8_t dirty;        // the buffer holds bytes not yet on disk
    int32_t bufferBase;   // file offset of buffer[0]
    int32_t logicalSize;  // seeks may not pass it; writes extend it
    uint32_t removable;
    int32_t physicalSize;  // length on disk as set by this object (reserved space included)
    uint8_t driveNumber;   // 1 = A
};

// Access flags of OpenArchiveFile: either bit asks for read/write access.
constexpr uint32_t kArchiveAccessRead = 1;
constexpr uint32_t kArchiveAccessWrite = 2;

int32_t OpenArchiveFile(const char* path, uint32_t accessFlags, uint16_t bufferSize,
                        ArchiveFile** out);
int32_t CreateArchiveFile(const char* path, uint32_t attributes, uint16_t bufferSize,
                          ArchiveFile** out);
// Creates a file that does not exist yet, readable and writable by its owner only: 0, 80
// when the path exists, or the system's code.
int32_t CreatePrivateArchiveFile(const char* path, uint16_t bufferSize, ArchiveFile** out);
// Forgets what the buffer holds and has not written, so that no later write-back can put
// those bytes anywhere. The position stays where the buffer starts.
void DropArchiveBuffer(ArchiveFile* file);
// Every read, write and seek answers 0 or a code, never a count: a code can then never pass
// for a number of bytes. A short read is legal and its count comes back through `copied`;
// a write takes all its bytes or fails.

// Moves to offset from origin; the new position goes to `position` when it is not none.
int32_t SeekArchiveFile(ArchiveFile* file, int32_t offset, uint32_t origin, int32_t* position);
// Copies up to count bytes; `copied` receives how many (fewer at the logical end).
int32_t ReadArchiveFile(ArchiveFile* file, void* destination, uint16_t count, uint16_t* copied);
// 0 when exactly count bytes were read, -258 when fewer, or a negative code.
int32_t ReadArchiveExact(ArchiveFile* file, void* destination, uint16_t count);
// 0 when all count bytes were taken, else a code (ARCLHA_WRITE_FAULT for a write that took
// fewer without the system giving a reason).
int32_t WriteArchiveExact(ArchiveFile* file, const void* source, uint16_t count);
// Reads count bytes at `at` whole, for copies within a file: pending writes go back first,
// so that their failure is not taken for a short read. 0, the code of the write-back, seek
// or read, or 25 when fewer bytes were there.
int32_t ReadArchiveAt(ArchiveFile* file, int32_t at, void* destination, uint16_t count);
int32_t FlushArchiveFile(ArchiveFile* file);
int32_t SetArchiveFileLength(ArchiveFile* file, int32_t length, bool force);
// The object is gone afterwards in every case.
int32_t CloseArchiveFile(ArchiveFile* file, bool writeBack);
// 1 when the position a seek would compute lies outside [bufferBase, bufferBase+bufferSize).
int32_t IsOutsideBufferWindow(const ArchiveFile* file, int32_t offset, uint32_t origin);
// Free and total bytes of the drive of `path` (each optional), as unsigned 32-bit products.
int32_t GetDriveSpace(const char* path, uint32_t* freeBytes, uint32_t* totalBytes);

// The system's code for the call that just failed, or `fallback` when it gave none.
inline int32_t SystemCode(uint32_t fallback) {
    const uint32_t code = platform::LastError();
    return int32_t(code != 0 ? code : fallback);
}

// The media errors (write-protected, not ready, not a DOS disk, write fault, read fault,
// general failure) after which a medium is not written again.
bool IsMediaError(int32_t code);

// Seeks from the start, where the target is the new position: 0 or a code.
int32_t SeekArchiveTo(ArchiveFile* file, int32_t target);
// The same for a target computed wide: 223 when it lies beyond the 2^31 - 1 bytes that the
// positions can reach.
int32_t SeekArchiveToWide(ArchiveFile* file, uint64_t target);

inline int32_t ArchiveFilePosition(const ArchiveFile* file) {
    return file->bufferBase + file->bufferPos;
}

// Writes the buffer back and stays at the position (a write-back alone moves it to the end
// of what the buffer held, which a window filled by a read puts beyond it). 0 or a code.
inline int32_t WriteBackArchiveFile(ArchiveFile* file) {
    const int32_t at = ArchiveFilePosition(file);
    const int32_t r = FlushArchiveFile(file);
    return r != 0 ? r : SeekArchiveTo(file, at);
}

}  // namespace arclha
