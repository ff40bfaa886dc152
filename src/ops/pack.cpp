// Packing the archive: the choice between a copy and a move in place, and the move in place
// without a journal (pack_copy.cpp writes the copy, pack_journal*.cpp the journalled move).
#include "ops/pack.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "arclha.h"
#include "core/archive_writer.h"
#include "core/volume.h"
#include "formats/formats.h"
#include "ops/block_move.h"
#include "ops/create.h"
#include "ops/pack_internal.h"
#include "ops/pack_journal.h"
#include "ops/writing_call.h"
#include "platform/platform.h"

namespace arclha {
namespace {

constexpr int32_t kFileTooLarge = 223;  // the system's code for a file past its limit

// Makes the file at least `length` long, so that a seek can reach that position.
int32_t EnsureLength(ArchiveFile* file, uint64_t length) {
    if (length > uint64_t(INT32_MAX)) return kFileTooLarge;
    if (int64_t(length) <= file->logicalSize) return ARCLHA_OK;
    return SetArchiveFileLength(file, int32_t(length), true);
}

// One pack's view of where everything lies. Staged copies (entries copied out of the way
// because their place, or their new header, would overwrite data not yet moved) live from
// scratchStart on, beyond every entry's data and beyond the packed result.
struct PackPlan {
    EntryRecord** sorted;
    uint16_t count;
    uint64_t scratchStart;
    uint64_t scratchEnd;
};

bool IsStaged(const PackPlan& plan, const EntryRecord* record) {
    return record->packedSize > 0 && record->dataOffset >= plan.scratchStart;
}

// Copies an entry's data beyond everything else, so that nothing the pack writes before the
// entry's turn can reach them. Leaves the file at an undefined position.
int32_t StageEntry(ArchiveHandle* handle, PackPlan* plan, EntryRecord* record) {
    ArchiveState* state = handle->state;
    int32_t r = EnsureLength(state->file, plan->scratchEnd);
    if (r == ARCLHA_OK) r = SeekArchiveToWide(state->file, plan->scratchEnd);
    if (r == ARCLHA_OK)
        r = MoveBlock(handle, &record->dataOffset, record->packedSize, &state->file, 0);
    if (r != ARCLHA_OK) return r;
    plan->scratchEnd += record->packedSize;
    record->headerPending = 1;
    return ARCLHA_OK;
}

// Before entry i is written at `at`: stages every entry whose data the header and data of
// entry i would overwrite before they are moved (its own data too, when the new header
// does not fit in front of them).
int32_t ProtectUnmovedData(ArchiveHandle* handle, PackPlan* plan, uint16_t i, uint64_t at) {
    ArchiveState* state = handle->state;
    EntryRecord* record = plan->sorted[i];
    const uint64_t header = EntryHeaderLength(state, record);
    const uint64_t end = at + header + record->packedSize;
    bool staged = false;
    if (record->packedSize > 0 && !IsStaged(*plan, record) && at + header > record->dataOffset) {
        const int32_t r = StageEntry(handle, plan, record);
        if (r != ARCLHA_OK) return r;
        staged = true;
    }
    // Entries are sorted by headerOffset, and no entry's data lie before its header offset.
    for (uint32_t j = uint32_t(i) + 1; j < plan->count; ++j) {
        EntryRecord* next = plan->sorted[j];
        if (next->headerOffset >= end) break;
        if (next->packedSize == 0 || IsStaged(*plan, next) || next->dataOffset >= end) continue;
        const int32_t r = StageEntry(handle, plan, next);
        if (r != ARCLHA_OK) return r;
        staged = true;
    }
    return staged ? SeekArchiveToWide(state->file, at) : ARCLHA_OK;
}

// The bytes the packed entries take from archiveStart on.
uint64_t PackedEnd(const ArchiveState* state, EntryRecord* const* sorted, uint16_t count) {
    uint64_t end = state->archiveStart;
    for (uint16_t i = 0; i < count; ++i)
        end += uint64_t(EntryHeaderLength(state, sorted[i])) + sorted[i]->packedSize;
    return end;
}

// Every entry's header and data, in file order, from archiveStart on.
int32_t MoveEntries(ArchiveHandle* handle, PackPlan* plan) {
    ArchiveState* state = handle->state;
    uint8_t* progress = handle->progress;
    const uint32_t total = progress != nullptr ? LoadProgressTotal(progress) : 0;
    uint32_t done = 0;
    for (uint16_t i = 0; i < plan->count; ++i) {
        EntryRecord* record = plan->sorted[i];
        if (progress != nullptr) {
            SetProgress(progress, total, done);
            if (ProgressCancelled(progress)) return ARCLHA_OPERATION_ABORTED;
        }
        const uint64_t at = uint64_t(ArchiveFilePosition(state->file));
        int32_t r = ProtectUnmovedData(handle, plan, i, at);
        if (r == ARCLHA_OK) r = WriteEntryHeader(handle, &state->file, record, 1);
        if (r == ARCLHA_OK) r = MoveEntryData(handle, record, &state->file);
        if (r != ARCLHA_OK) return r;
        done += record->packedSize;
    }
    return ARCLHA_OK;
}

// Puts every extra data block beyond the entry data and the room of the trailer.
int32_t MoveExtraBlocks(ArchiveHandle* handle) {
    ArchiveState* state = handle->state;
    if (state->extraTotal == 0) return ARCLHA_OK;
    const int32_t growth = int32_t(state->trailerAdded - state->trailerRemoved);
    const uint64_t at = uint64_t(state->dataEnd) + uint64_t(std::max(0, growth));
    int32_t r = SeekArchiveToWide(state->file, at);
    if (r != ARCLHA_OK) return r;
    r = MoveBlock(handle, &state->archiveExtraOffset, state->archiveExtraLength & 0xFFFF,
                  &state->file, 0);
    for (uint16_t i = 0; r == ARCLHA_OK && i < state->entryCount; ++i) {
        EntryRecord* record = EntryAt(state, i);
        r = MoveBlock(handle, &record->extraOffset, record->extraLength & 0xFFFF, &state->file, 0);
    }
    return r;
}

// After a failed pack: the file keeps its former length, but never loses the data of an
// entry (a staged copy can lie beyond it); every header is written anew by the next pack
// (from the record's stored bytes where it has them), since the pack may have written over
// the ones on disk.
void RecoverFailedPack(ArchiveState* state, int32_t formerLength) {
    uint64_t dataEnd = state->dataEnd;
    for (uint16_t i = 0; i < state->entryCount; ++i) {
        EntryRecord* record = EntryAt(state, i);
        record->headerPending = 1;
        dataEnd = std::max<uint64_t>(dataEnd, uint64_t(record->dataOffset) + record->packedSize);
    }
    // The bytes a stopped move has already put at its target are part of the entry now.
    if (state->resumeChunk != nullptr)
        dataEnd = std::max<uint64_t>(dataEnd, uint64_t(state->resumeTarget) + state->resumeDone);
    dataEnd = std::min<uint64_t>(dataEnd, INT32_MAX);
    if (state->file == nullptr) return;
    SetArchiveFileLength(state->file, int32_t(std::max<uint64_t>(dataEnd, uint64_t(formerLength))),
                         true);
    // A later add must not be written over a staged copy, nor after the room reserved
    // beyond the data.
    state->dataEnd = uint32_t(dataEnd);
}

}  // namespace

int CompareHeaderOffsets(const void* a, const void* b) {
    const EntryRecord* first;
    const EntryRecord* second;
    std::memcpy(&first, a, sizeof first);
    std::memcpy(&second, b, sizeof second);
    int32_t difference = int32_t(first->headerOffset - second->headerOffset);
    // An entry as the reader found it holds its data offset here: when it has no data, an
    // entry written after it has the same header offset. Its data come first in the file.
    if (difference == 0) difference = int32_t(first->dataOffset - second->dataOffset);
    return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

namespace {

// True when every entry already lies where the pack would put it, headers unchanged, so
// that packing only cuts the dead space and reserved room off the end.
bool NothingToMove(const ArchiveState* state, const PackOrder& order) {
    if (state->extraTotal != 0 || state->format == nullptr || !state->format->entriesEndFile)
        return false;
    uint64_t at = state->archiveStart;
    for (uint16_t i = 0; i < order.count; ++i) {
        const EntryRecord* record = order.sorted[i];
        if (record->headerPending != 0 || record->headerOffset != at ||
            record->dataOffset <= record->headerOffset)
            return false;
        at = uint64_t(record->dataOffset) + record->packedSize;
    }
    return true;
}

// Entries are moved in place where a copy cannot be made or would be wrong: removable
// media (no room to spare, and the copy would double the writes on a slow medium), an
// archive file with other hard links (they must keep naming the same archive), extra
// blocks that only the move in place puts out of the way, and a pack in place that
// stopped part-way (its records describe entries half moved).
bool MustPackInPlace(const ArchiveState* state) {
    if (state->file->removable != 0 || state->spanAllowed != 0) return true;
    if (state->packIncomplete != 0 || state->resumeChunk != nullptr) return true;
    if (state->extraTotal != 0) return true;
    platform::FileIdentity identity{};
    return platform::GetFileIdentity(state->file->osHandle, &identity) && identity.links > 1;
}

// Moves the entries down in place, with no journal. On failure the file keeps every byte
// the entries still need and the archive is marked as not packed.
int32_t PackInPlaceWithoutJournal(ArchiveHandle* handle, PackOrder* order) {
    ArchiveState* state = handle->state;
    const int32_t formerLength = state->file->logicalSize;
    PackPlan plan{order->sorted, order->count, 0, 0};
    uint64_t dataMax = state->dataEnd;
    for (uint16_t i = 0; i < order->count; ++i) {
        EntryRecord* record = order->sorted[i];
        dataMax = std::max<uint64_t>(dataMax, uint64_t(record->dataOffset) + record->packedSize);
        // A header offset equal to the data offset (an entry as the reader found it)
        // names no header start: never step over a header there.
        if (record->headerOffset == record->dataOffset) record->headerPending = 1;
    }
    int32_t r = MoveExtraBlocks(handle);
    const uint64_t afterExtras = uint64_t(ArchiveFilePosition(state->file));
    plan.scratchStart = std::max({PackedEnd(state, plan.sorted, plan.count), dataMax,
                                  state->extraTotal != 0 ? afterExtras : 0});
    plan.scratchEnd = plan.scratchStart;
    if (r == ARCLHA_OK) r = SeekArchiveToWide(state->file, state->archiveStart);
    if (r == ARCLHA_OK) r = MoveEntries(handle, &plan);
    if (r == ARCLHA_OK && handle->progress != nullptr) {
        SetProgress(handle->progress, order->total, order->total);
        if (ProgressCancelled(handle->progress)) r = ARCLHA_OPERATION_ABORTED;
    }
    if (r == ARCLHA_OK) r = WriteArchiveTrailer(handle, &state->file, order->trailerList);
    // The trailer is in the file before its end is cut: an archive cut first would end in
    // what was there (for an emptied LHA archive, one byte of its first header).
    if (r == ARCLHA_OK) r = WriteBackArchiveFile(state->file);
    if (r == ARCLHA_OK)
        r = SetArchiveFileLength(state->file, ArchiveFilePosition(state->file), true);
    if (r == ARCLHA_OK && !platform::FlushFile(state->file->osHandle))
        r = SystemCode(ARCLHA_WRITE_FAULT);
    if (r != ARCLHA_OK) {
        // Bytes still buffered are a header or a chunk that the next pack writes anew: never
        // let a later write-back put them over data not yet moved.
        DropArchiveBuffer(state->file);
        RecoverFailedPack(state, formerLength);
        state->packIncomplete = 1;
        return r;
    }
    state->packIncomplete = 0;
    platform::Free(state->resumeChunk);
    state->resumeChunk = nullptr;
    state->resumeChunkLength = 0;
    state->archiveSize = uint32_t(ArchiveFilePosition(state->file));
    state->dataEnd = state->archiveSize;
    state->trailerAdded = 0;
    state->trailerRemoved = 0;
    return ARCLHA_OK;
}

// With a journal wherever one can be made, so that an open after a crash can finish the
// move. A move without one that stopped part-way, holding a chunk in memory, is taken up
// the way it began.
int32_t PackInPlace(ArchiveHandle* handle, PackOrder* order) {
    if (handle->state->resumeChunk == nullptr) {
        const int32_t r = PackInPlaceWithJournal(handle, order);
        if (r != kNoJournal) return r;
    }
    return PackInPlaceWithoutJournal(handle, order);
}

}  // namespace

int32_t PackLocked(ArchiveHandle* handle) {
    ArchiveState* state = handle->state;
    if (state->modified == 0 && state->packIncomplete == 0) return ARCLHA_OK;
    {
        const int32_t checked = CheckLocalHeaders(handle);
        if (checked != ARCLHA_OK) return checked;
    }
    if (state->spanAllowed != 0) {
        const int32_t r = FlushRemovable(handle, &state->file, 0);
        if (r != ARCLHA_OK) return r;
    }
    // A header that could not be written would stop the pack half-way: refuse it first.
    for (uint16_t i = 0; i < state->entryCount; ++i) {
        const int32_t r = CheckEntryHeader(state, EntryAt(state, i));
        if (r != ARCLHA_OK) return r;
    }

    const uint16_t count = state->entryCount;
    std::unique_ptr<EntryRecord*, platform::FreeDeleter> sorted;
    if (count > 0) {
        sorted.reset(
            static_cast<EntryRecord**>(platform::AllocZeroed(count * sizeof(EntryRecord*))));
        if (!sorted) return ARCLHA_NO_MEMORY;
    }
    std::unique_ptr<uint8_t, platform::FreeDeleter> copyBuffer(
        static_cast<uint8_t*>(platform::AllocZeroed(kCopyBufferSize)));
    if (!copyBuffer) return ARCLHA_NO_MEMORY;

    PackOrder order{sorted.get(), count, 0, nullptr};
    for (uint16_t i = 0; i < count; ++i) {
        order.sorted[i] = EntryAt(state, i);
        order.total += order.sorted[i]->packedSize;
    }
    if (count > 0) std::qsort(order.sorted, count, sizeof(EntryRecord*), CompareHeaderOffsets);
    const ArchiveFormat* format = state->format;
    // A trailer in the table's order gets the records in that order, apart from the sort.
    std::unique_ptr<EntryRecord*, platform::FreeDeleter> tableOrder;
    order.trailerList = order.sorted;
    if (format != nullptr && format->trailerInTableOrder && count > 0) {
        tableOrder.reset(
            static_cast<EntryRecord**>(platform::AllocZeroed(count * sizeof(EntryRecord*))));
        if (!tableOrder) return ARCLHA_NO_MEMORY;
        for (uint16_t i = 0; i < count; ++i) tableOrder.get()[i] = EntryAt(state, i);
        order.trailerList = tableOrder.get();
    }
    SetProgress(handle->progress, order.total, 0);

    state->copyBuffer = copyBuffer.get();
    state->copyBufferSize = kCopyBufferSize;
    int32_t r = kUseInPlace;
    if (!NothingToMove(state, order) && !MustPackInPlace(state)) {
        r = PackIntoCopy(handle, &order);
        // No room on the drive for a second copy: moving in place needs none.
        if (r == ARCLHA_DISK_FULL || r == ARCLHA_SYSTEM_DISK_FULL) r = kUseInPlace;
    }
    if (r == kUseInPlace) r = PackInPlace(handle, &order);
    state->copyBuffer = nullptr;
    state->copyBufferSize = 0;
    if (r == ARCLHA_OK) state->roomReserved = 0;  // the packed file ends where it should
    // An LHA archive left without entries is its end mark alone, which the next entry
    // takes the place of.
    if (r == ARCLHA_OK && state->entryCount == 0 && format != nullptr && format->entriesEndFile)
        state->dataEnd = state->archiveStart;
    // A new archive made over an existing file is complete now: it takes the file's place.
    if (r == ARCLHA_OK) r = CommitCreatedArchive(handle);
    return r;
}

int32_t CompleteInterruptedPack(ArchiveHandle* handle) {
    return handle->state->packIncomplete != 0 ? PackLocked(handle) : ARCLHA_OK;
}

int32_t PackArchive(ArchiveHandle* handle) {
    const int32_t refused = CheckWritableArchive(handle);
    // An unchanged archive needs no writing, also when it was opened read-only.
    if (refused == ARCLHA_ACCESS_DENIED && handle->state->modified == 0) return ARCLHA_OK;
    if (refused != ARCLHA_OK) return refused;
    if (handle->state->modified == 0 && handle->state->packIncomplete == 0) return ARCLHA_OK;
    // The pack is itself what completes a pack that stopped part-way.
    return RunLocked(handle, [&] { return PackLocked(handle); });
}

}  // namespace arclha

extern "C" {

int32_t ARCLHA_CALL ZipPack(ARCLHA_HANDLE handle) {
    return arclha::PackArchive(reinterpret_cast<arclha::ArchiveHandle*>(handle));
}

}  // extern "C"
