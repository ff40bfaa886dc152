// Packing into a copy: the packed archive is written into a new file beside the archive,
// written back to the disk, and only then put in the archive's place in one step, so that
// the path names the old archive or the new one, complete, whenever the process stops.
#include <cstring>
#include <memory>

#include "arclha.h"
#include "core/archive_writer.h"
#include "core/name_index.h"
#include "core/temporaries.h"
#include "formats/formats.h"
#include "ops/block_move.h"
#include "ops/pack.h"
#include "ops/pack_internal.h"
#include "platform/platform.h"

namespace arclha {
namespace {

constexpr uint16_t kCopyFileBuffer = 32768;

// The new file, made private and anew (never an existing file) beside the archive and named
// after it, in an ArchiveFile.
int32_t CreateCopy(const char* archive, char* path, size_t room, ArchiveFile** out) {
    const int32_t r = CreateTemporaryFile(archive, kCopyFileBuffer, path, room, out);
    return r == kNoTemporary ? kUseInPlace : r;
}

int32_t WriteCopy(ArchiveHandle* handle, PackOrder* order, ArchiveFile** copy) {
    ArchiveState* state = handle->state;
    uint32_t stub = 0;
    int32_t r = MoveBlock(handle, &stub, state->archiveStart, copy, 0);
    uint32_t done = 0;
    for (uint16_t i = 0; r == ARCLHA_OK && i < order->count; ++i) {
        EntryRecord* record = order->sorted[i];
        if (handle->progress != nullptr) {
            SetProgress(handle->progress, order->total, done);
            if (ProgressCancelled(handle->progress)) return ARCLHA_OPERATION_ABORTED;
        }
        // Every header goes into the copy, which has none yet: a header read from the archive
        // as it was read (or as a change rewrote it), byte for byte.
        record->headerPending = 1;
        r = WriteEntryHeader(handle, copy, record, 1);
        if (r == ARCLHA_OK) r = MoveEntryData(handle, record, copy);
        done += record->packedSize;
    }
    if (r == ARCLHA_OK && handle->progress != nullptr) {
        SetProgress(handle->progress, order->total, order->total);
        if (ProgressCancelled(handle->progress)) r = ARCLHA_OPERATION_ABORTED;
    }
    if (r == ARCLHA_OK) r = WriteArchiveTrailer(handle, copy, order->trailerList);
    if (r == ARCLHA_OK) r = FlushArchiveFile(*copy);
    if (r == ARCLHA_OK && !platform::FlushFile((*copy)->osHandle))
        r = SystemCode(ARCLHA_WRITE_FAULT);
    return r;
}

// Windows renames over no file that is open: the handle lets the old file (and its lock) go
// before the copy takes its place, and then opens whichever file stands at the path.
int32_t ReplaceArchive(ArchiveState* state, const char* copyPath, const char* target) {
    platform::UnlockWriter(state->file->osHandle);
    CloseArchiveFile(state->file, false);
    state->file = nullptr;
    const bool replaced = platform::ReplaceKeepingAttributes(copyPath, target);
    const int32_t refused = replaced ? ARCLHA_OK : SystemCode(ARCLHA_ACCESS_DENIED);
    const int32_t reopened = ReopenArchive(state);
    return refused != ARCLHA_OK ? refused : reopened;
}

}  // namespace

int32_t ReopenArchive(ArchiveState* state) {
    ArchiveFile* fresh = nullptr;
    int32_t r = OpenArchiveFile(state->path, kArchiveAccessWrite, kCopyFileBuffer, &fresh);
    if (r != ARCLHA_OK)
        r = OpenArchiveFile(state->path, kArchiveAccessWrite, kCopyFileBuffer, &fresh);
    if (r != ARCLHA_OK) return r;
    platform::LockWriter(fresh->osHandle);
    state->file = fresh;
    fresh->bufferBase = fresh->logicalSize;
    return ARCLHA_OK;
}

int32_t TakeSnapshot(const ArchiveState* state, Snapshot* snapshot) {
    snapshot->count = state->entryCount;
    snapshot->archiveExtraOffset = state->archiveExtraOffset;
    snapshot->directoryOffset = state->directoryOffset;
    if (state->entryCount == 0) return ARCLHA_OK;
    snapshot->records.reset(static_cast<EntryRecord*>(
        platform::AllocZeroed(size_t(state->entryCount) * sizeof(EntryRecord))));
    if (!snapshot->records) return ARCLHA_NO_MEMORY;
    for (uint16_t i = 0; i < state->entryCount; ++i)
        snapshot->records.get()[i] = *EntryAt(state, i);
    return ARCLHA_OK;
}

void RestoreSnapshot(ArchiveState* state, const Snapshot& snapshot) {
    for (uint16_t i = 0; i < snapshot.count; ++i) *EntryAt(state, i) = snapshot.records.get()[i];
    ForgetNameIndex(state);  // the records were put back behind the table's back
    state->archiveExtraOffset = snapshot.archiveExtraOffset;
    state->directoryOffset = snapshot.directoryOffset;
}

int32_t PackIntoCopy(ArchiveHandle* handle, PackOrder* order) {
    ArchiveState* state = handle->state;
    char target[kPathRoom];
    if (!platform::ResolveFinalPath(state->path, target, sizeof target)) return kUseInPlace;
    Snapshot snapshot{};
    int32_t r = TakeSnapshot(state, &snapshot);
    if (r != ARCLHA_OK) return r;

    char copyPath[kPathRoom];
    ArchiveFile* copy = nullptr;
    r = CreateCopy(target, copyPath, sizeof copyPath, &copy);
    if (r != ARCLHA_OK) return r;
    r = WriteCopy(handle, order, &copy);
    const int32_t length = ArchiveFilePosition(copy);
    // Closed first: the system will not put an open file in another's place everywhere.
    const int32_t closed = CloseArchiveFile(copy, r == ARCLHA_OK);
    if (r == ARCLHA_OK) r = closed;
    if (r != ARCLHA_OK) {
        platform::DeleteFile(copyPath);
        RestoreSnapshot(state, snapshot);
        return r;
    }
    r = ReplaceArchive(state, copyPath, target);
    if (r != ARCLHA_OK) {
        platform::DeleteFile(copyPath);
        RestoreSnapshot(state, snapshot);
        return r;
    }
    state->archiveSize = uint32_t(length);
    state->dataEnd = state->archiveSize;
    state->trailerAdded = 0;
    state->trailerRemoved = 0;
    // The packed archive stands at the path and the handle goes on with it; should the
    // folder's entry not reach the disk, a crash could still bring the old one back: said.
    if (!platform::FlushFolderOf(target)) return SystemCode(ARCLHA_WRITE_FAULT);
    return ARCLHA_OK;
}

}  // namespace arclha
