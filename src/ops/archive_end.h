// The commit of a new archive end, the last step of every call that appends to the archive.
#pragma once

#include <cstdint>

#include "core/archive_state.h"
#include "io/archive_file.h"

namespace arclha {

// How far beyond the needed end CommitArchiveEnd grows the file, so that adding many
// entries grows it in few steps.
constexpr uint32_t kReserveAhead = 262144;

// Records the position of *file as the new dataEnd once the counters grow by the given
// amounts, and makes sure the file has room for the extra blocks and the trailer that the
// next pack writes after it. 0, or a code with dataEnd and the counters unchanged.
int32_t CommitArchiveEnd(ArchiveHandle* handle, ArchiveFile** file, int32_t extraGrowth,
                         int32_t trailerAdded, int32_t trailerRemoved);

}  // namespace arclha
