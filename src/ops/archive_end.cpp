// The commit of a new archive end: what every changing call does last, so that the next
// pack knows how much room the trailer needs.
#include "ops/archive_end.h"

#include <algorithm>

#include "arclha.h"

namespace arclha {

int32_t CommitArchiveEnd(ArchiveHandle* handle, ArchiveFile** fileRef, int32_t extraGrowth,
                         int32_t trailerAdded, int32_t trailerRemoved) {
    ArchiveState* state = handle->state;
    ArchiveFile* file = *fileRef;
    const int32_t end = ArchiveFilePosition(file);
    const uint32_t extras = state->extraTotal + uint32_t(extraGrowth);
    const uint32_t added = state->trailerAdded + uint32_t(trailerAdded);
    const uint32_t removed = state->trailerRemoved + uint32_t(trailerRemoved);
    const uint64_t needed =
        uint64_t(end) + extras + uint64_t(std::max<int32_t>(0, int32_t(added - removed)));
    if (needed > uint64_t(INT32_MAX)) return ARCLHA_FILE_TOO_LARGE;

    int32_t r = ARCLHA_OK;
    bool grown = false;
    if (int64_t(needed) >= file->logicalSize) {
        const uint64_t ahead = std::min<uint64_t>(needed + kReserveAhead, INT32_MAX);
        r = SetArchiveFileLength(file, int32_t(ahead), true);
        // On a full disk the room for the trailer alone is enough.
        if (r == ARCLHA_DISK_FULL || r == ARCLHA_SYSTEM_DISK_FULL)
            r = SetArchiveFileLength(file, int32_t(needed), true);
        grown = r == ARCLHA_OK;
    }
    if (r == ARCLHA_OK) r = SeekArchiveToWide(file, uint64_t(end));
    if (r != ARCLHA_OK) return r;
    // Only a change that commits owns the room: a failed one puts the file back as it was.
    if (grown) state->roomReserved = 1;
    state->trailerRemoved = removed;
    state->trailerAdded = added;
    state->extraTotal = extras;
    state->dataEnd = uint32_t(end);
    state->modified = 1;
    return ARCLHA_OK;
}

}  // namespace arclha
