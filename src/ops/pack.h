// Packing: moving every entry down over the dead space that deleting and changing leave,
// rewriting the headers that need it, writing the trailer and cutting the file.
#pragma once

#include <cstdint>

#include "core/archive_state.h"
#include "core/entry_record.h"

namespace arclha {

// qsort order of two EntryRecord pointers by headerOffset (signed 32-bit difference), then
// by dataOffset, so that file order does not depend on the sort.
int CompareHeaderOffsets(const void* a, const void* b);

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

}  // namespace arclha
