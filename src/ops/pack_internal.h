// What the two ways of packing share: the entries in file order and the choice between
// writing a copy and moving the entries in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/archive_state.h"
#include "core/entry_record.h"
#include "platform/platform.h"

namespace arclha {

// Not a result code: the copy cannot be made here (its path does not fit, the drive has no
// room for it), so the pack moves the entries in place instead.
constexpr int32_t kUseInPlace = INT32_MIN;
constexpr int32_t kLockViolation = 33;

// The entries of one pack in file order, with the sum of their packed sizes, and the list
// the trailer is written from.
struct PackOrder {
    EntryRecord** sorted;
    uint16_t count;
    uint32_t total;
    EntryRecord* const* trailerList;
};

// The records and the state's own fields that the writers set during a pack, as they were
// before it, to put back when it fails. Only offsets, header flags and lengths change: the
// strings and stored headers are the same pointers.
struct Snapshot {
    std::unique_ptr<EntryRecord, platform::FreeDeleter> records;
    uint16_t count;
    uint32_t archiveExtraOffset;
    uint32_t directoryOffset;
};
// 0 or 8.
int32_t TakeSnapshot(const ArchiveState* state, Snapshot* snapshot);
void RestoreSnapshot(ArchiveState* state, const Snapshot& snapshot);

// Opens the file at the archive's path for the handle, locked (no one can hold the lock of a
// new file yet; without it the next writing call's check still refuses a file that changed),
// positioned at its end without a seek, which could fail. Tried twice. 0 or the open's code,
// with state->file left as it was.
int32_t ReopenArchive(ArchiveState* state);

// Writes the packed archive into a new file beside the archive and puts it in the archive's
// place; the handle goes on with the new file. On failure the archive and the handle are as
// before. 0, kUseInPlace, or a code.
int32_t PackIntoCopy(ArchiveHandle* handle, PackOrder* order);

}  // namespace arclha
