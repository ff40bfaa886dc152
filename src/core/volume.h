// The volume under an archive file: volume-aware positioning and writing for the operations,
// and the write-back of archives on removable media that handles a full disk.
//
// An archive lives in one file on one volume: the calls that take a volume number always act
// on the volume that is mounted. Every call takes the caller's variable that holds the
// archive's ArchiveFile, so that the file can be reached as the operation sees it.
#pragma once

#include <cstdint>

#include "core/archive_state.h"
#include "io/archive_file.h"

namespace arclha {

// Bytes of reserved space that mode 1 of FlushRemovable keeps free on a full drive.
constexpr uint32_t kRemovableKeepFree = 2048;

// 0 when all count bytes were taken, or a code. Without spanAllowed this is
// WriteArchiveExact; with it the buffer is
// written back through FlushRemovable whenever it fills, and after the data when flushAfter
// is 1 (flushAfter also selects the mode of that write-back).
int32_t VolumeWrite(ArchiveHandle* handle, ArchiveFile** file, const void* data, uint16_t count,
                    uint32_t flushAfter);
// Writes the buffer back. On a full disk: the bytes that did not fit are dropped, the disk is
// labelled with the archive's short name, spanAllowed is cleared and the result is 39.
// 0 or a code (87 without a file, -1 for a write error other than disk full).
int32_t FlushRemovable(ArchiveHandle* handle, ArchiveFile** file, uint32_t mode);
// 0 or a code, the new position to `position` when it is not none. With spanAllowed a target
// outside the buffer window writes the buffer back through FlushRemovable first.
int32_t VolumeSeek(ArchiveHandle* handle, ArchiveFile** file, uint16_t volume, int32_t offset,
                   uint32_t origin, int32_t* position);
// A seek by distance from the current position: 0 or a code, as VolumeSeek.
int32_t VolumeSkip(ArchiveHandle* handle, ArchiveFile** file, int32_t distance, int32_t* position);
// The volume asked for is always the one mounted: 0, nothing changes.
int32_t SelectVolume(ArchiveHandle* handle, ArchiveFile** file, uint16_t volume, uint32_t mode);

// The label a full disk receives: the short file name of `archivePath` (as the system gives
// it, else the name as written), cut to 11 characters, its first "." made "#". `label` has
// room for 12 characters.
void BuildDiskLabel(const char* archivePath, char* label);

}  // namespace arclha
