// Packing: moving every entry down over the dead space that deleting and changing leave,
// rewriting the headers that need it, writing the trailer and cutting the file; and the
// routines the writers share for working that way (block copies, trailer record sizes and
// the commit of a new archive end).
#pragma once

#include <cstdint>

#include "core/archive_state.h"
#include "core/entry_record.h"
#include "io/archive_file.h"

namespace arclha {

constexpr uint16_t kCopyBufferSize = 32768;
// How far beyond the needed end CommitArchiveEnd grows the file, so that adding many
// entries grows it in few steps.
constexpr uint32_t kReserveAhead = 262144;

// The bytes the record takes in the archive's trailer: the ZIP central-directory record,
// the ARC/PAK extended records; 0 for LHA.
uint32_t CentralRecordSize(const ArchiveState* state, const EntryRecord* record);

// qsort order of two EntryRecord pointers by headerOffset (signed 32-bit difference), then
// by dataOffset, so that file order does not depend on the sort.
int CompareHeaderOffsets(const void* a, const void* b);

// Copies the block (*offset, length) of the archive file to the position of *destination,
// in chunks at explicit positions, so that a copy towards a lower offset is safe however
// source and destination overlap. *offset is set to the new place only once the whole
// block has been copied and written back, so a failed copy leaves it pointing at the bytes
// it had. A block already in place is stepped over. The destination is left after the
// block. With report set, the bytes copied are added to the ProgressBlock's done count.
// 0 or a code (8, 25 for a short read, a write's code, 995).
int32_t MoveBlock(ArchiveHandle* handle, uint32_t* offset, uint32_t length,
                  ArchiveFile** destination, uint32_t report);

// Moves an entry's packed data to the position of *file (a zero-length entry's dataOffset
// is set to that position). 0 or MoveBlock's code.
int32_t MoveEntryData(ArchiveHandle* handle, EntryRecord* record, ArchiveFile** file);

// Puts every extra data block beyond the entry data and the room of the trailer.
int32_t MoveExtraBlocks(ArchiveHandle* handle);

// Records the position of *file as the new dataEnd once the counters grow by the given
// amounts, and makes sure the file has room for the extra blocks and the trailer that the
// next pack writes after it. 0, or a code with dataEnd and the counters unchanged.
int32_t CommitArchiveEnd(ArchiveHandle* handle, ArchiveFile** file, int32_t extraGrowth,
                         int32_t trailerAdded, int32_t trailerRemoved);

// The work of ZipPack: the checks, the writer's lock, then PackLocked.
int32_t PackArchive(ArchiveHandle* handle);
// Packs an archive whose writer's lock the caller holds. Where the drive is not removable,
// the file has one link and a copy fits, the packed archive is written into a new file that
// then replaces the archive (a failure leaves archive and handle as they were); otherwise
// the entries are moved in place (a failure leaves the archive not packed: the next pack,
// or the close, completes it).
int32_t PackLocked(ArchiveHandle* handle);
// Before a change is written: a pack in place that stopped part-way is completed first, as
// the records of entries half moved cannot be copied from. 0 or the pack's code.
int32_t CompleteInterruptedPack(ArchiveHandle* handle);

// 0 when the handle may change its archive: -258 for a damaged archive, 5 for one opened
// read-only, 87 for a null handle.
int32_t CheckWritableArchive(const ArchiveHandle* handle);

}  // namespace arclha
