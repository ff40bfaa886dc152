// The block mover the pack and the changing calls share: copies within the archive file, or
// from it into another file, that are safe however source and destination overlap.
#pragma once

#include <cstdint>

#include "core/archive_state.h"
#include "core/entry_record.h"
#include "io/archive_file.h"

namespace arclha {

constexpr uint16_t kCopyBufferSize = 32768;

// The total of a ProgressBlock, as the moves that report progress read it.
uint32_t LoadProgressTotal(const uint8_t* block);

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

}  // namespace arclha
