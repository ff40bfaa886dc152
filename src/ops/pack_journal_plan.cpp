// Planning a pack in place: every header and the trailer are written by their writers into
// memory at the places they will have, before anything moves (so that each extra block is
// still read where it was), and the moves are laid out as the pack without a journal lays
// them out: in file order, with an entry copied out of the way beyond everything else when a
// header or an entry before it would reach its data before they are moved.
#include <algorithm>
#include <cstring>
#include <memory>

#include "arclha.h"
#include "core/archive_format.h"
#include "formats/formats.h"
#include "ops/pack_journal.h"

namespace arclha {
namespace {

// The most one writer call may put into memory: an ArchiveFile's buffer.
constexpr uint16_t kCaptureRoom = 65535;

// An ArchiveFile over no system file, positioned at `at`: what a writer puts there lands in
// `room`, with the positions it will have in the archive. A write past the room fails, as
// there is nothing to write it back to.
ArchiveFile MemoryFileAt(uint8_t* room, uint32_t at) {
    ArchiveFile file{};
    file.osHandle = platform::kNoFile;
    file.buffer = room;
    file.bufferSize = kCaptureRoom;
    file.bufferBase = int32_t(at);
    file.logicalSize = int32_t(at);
    file.physicalSize = int32_t(at);
    return file;
}

// The bytes a writer put into a memory file, added to the plan as a literal step.
int32_t TakeCaptured(const ArchiveFile& file, ArchiveFile* const* ref, MoveKind kind,
                     MovePlan* plan, uint32_t* length) {
    // A writer that went on with another file, or wrote around its start, made bytes the plan
    // cannot place.
    if (*ref != &file || file.bufferPos != file.bufferFill) return kNoJournal;
    *length = file.bufferFill;
    if (*length == 0) return ARCLHA_OK;
    uint32_t offset = 0;
    int32_t r = AddLiteralBytes(plan, file.buffer, *length, &offset);
    if (r == ARCLHA_OK) r = AddMoveStep(plan, kind, uint32_t(file.bufferBase), *length, offset);
    return r;
}

// The header is left where it is (the writer steps over it): the record's own, unchanged, at
// the place the packed archive gives it.
bool StaysInPlace(const EntryRecord* record, uint64_t at) {
    return record->headerPending == 0 && record->headerOffset == at;
}

uint32_t HeaderLengthAt(const ArchiveState* state, const EntryRecord* record, uint64_t at) {
    if (StaysInPlace(record, at) && state->format != nullptr &&
        state->format->writtenLength != nullptr)
        return state->format->writtenLength(state, record);
    return EntryHeaderLength(state, record);
}

// Where each entry's data are now, as the plan goes.
struct EntryPlaces {
    std::unique_ptr<uint32_t, platform::FreeDeleter> source;
    std::unique_ptr<uint32_t, platform::FreeDeleter> header;  // as read, for the file order
    std::unique_ptr<uint8_t, platform::FreeDeleter> staged;
    uint64_t scratchEnd;
};

int32_t Stage(MovePlan* plan, EntryPlaces* places, const EntryRecord* record, uint16_t i) {
    const int32_t r = AddMoveStep(plan, MoveKind::kStage, uint32_t(places->scratchEnd),
                                  record->packedSize, places->source.get()[i]);
    if (r != ARCLHA_OK) return r;
    places->source.get()[i] = uint32_t(places->scratchEnd);
    places->staged.get()[i] = 1;
    places->scratchEnd += record->packedSize;
    return ARCLHA_OK;
}

// The plan of the whole pack; the records (and the state's trailer fields) are left as the
// packed archive has them. 0, or kNoJournal for a plan that cannot be made (no memory, a
// header or trailer that a writer does not make in memory, a file that would grow too
// large): the pack without a journal then meets the same trouble and reports it.
int32_t PlanMoves(ArchiveHandle* handle, const PackOrder& order, const Snapshot& snapshot,
                  MovePlan* plan) {
    ArchiveState* state = handle->state;
    const uint16_t count = order.count;
    EntryPlaces places{};
    const size_t slots = std::max<size_t>(count, 1);
    places.source.reset(static_cast<uint32_t*>(platform::AllocZeroed(slots * sizeof(uint32_t))));
    places.header.reset(static_cast<uint32_t*>(platform::AllocZeroed(slots * sizeof(uint32_t))));
    places.staged.reset(static_cast<uint8_t*>(platform::AllocZeroed(slots)));
    std::unique_ptr<uint8_t, platform::FreeDeleter> room(
        static_cast<uint8_t*>(platform::AllocZeroed(kCaptureRoom)));
    if (!places.source || !places.header || !places.staged || !room) return kNoJournal;

    uint64_t dataMax = state->dataEnd;
    uint64_t packedEnd = state->archiveStart;
    for (uint16_t i = 0; i < count; ++i) {
        EntryRecord* record = order.sorted[i];
        // A header offset equal to the data offset (an entry as the reader found it) names no
        // header start: never step over a header there.
        if (record->headerOffset == record->dataOffset) record->headerPending = 1;
        places.source.get()[i] = record->dataOffset;
        places.header.get()[i] = record->headerOffset;
        dataMax = std::max<uint64_t>(dataMax, uint64_t(record->dataOffset) + record->packedSize);
        packedEnd += HeaderLengthAt(state, record, packedEnd) + uint64_t(record->packedSize);
    }
    // Staged copies go beyond every entry's data and beyond the packed entries.
    places.scratchEnd = std::max(packedEnd, dataMax);
    if (places.scratchEnd > uint64_t(INT32_MAX)) return kNoJournal;

    uint64_t at = state->archiveStart;
    for (uint16_t i = 0; i < count; ++i) {
        EntryRecord* record = order.sorted[i];
        const uint32_t header = HeaderLengthAt(state, record, at);
        const uint64_t end = at + header + record->packedSize;
        int32_t r = ARCLHA_OK;
        // Its own data first, when its new header does not fit in front of them; then every
        // later entry whose data this entry's header and data would reach before they move.
        if (record->packedSize > 0 && at + header > places.source.get()[i])
            r = Stage(plan, &places, record, i);
        for (uint32_t j = uint32_t(i) + 1; r == ARCLHA_OK && j < count; ++j) {
            const EntryRecord* next = order.sorted[j];
            // Sorted by header offset, and no entry's data lie before its header.
            if (places.header.get()[j] >= end) break;
            if (next->packedSize == 0 || places.staged.get()[j] != 0 ||
                places.source.get()[j] >= end)
                continue;
            r = Stage(plan, &places, next, uint16_t(j));
        }
        if (r == ARCLHA_OK && !StaysInPlace(record, at)) {
            ArchiveFile memory = MemoryFileAt(room.get(), uint32_t(at));
            ArchiveFile* ref = &memory;
            r = WriteEntryHeader(handle, &ref, record, kHeaderCopyExtra);
            uint32_t length = 0;
            if (r == ARCLHA_OK) r = TakeCaptured(memory, &ref, MoveKind::kHeader, plan, &length);
            if (r == ARCLHA_OK && length != header) r = kNoJournal;
        }
        if (r == ARCLHA_OK && record->packedSize > 0)
            r = AddMoveStep(plan, MoveKind::kEntryData, uint32_t(at + header), record->packedSize,
                            places.source.get()[i]);
        if (r != ARCLHA_OK) return kNoJournal;
        record->dataOffset = uint32_t(at + header);
        at = end;
    }

    // The trailer reads each extra block where it was before the pack (a header written
    // above pointed the record at its packed place, which holds other bytes until the move).
    for (uint16_t i = 0; i < snapshot.count; ++i)
        EntryAt(state, i)->extraOffset = snapshot.records.get()[i].extraOffset;
    ArchiveFile memory = MemoryFileAt(room.get(), uint32_t(at));
    ArchiveFile* ref = &memory;
    int32_t r = WriteArchiveTrailer(handle, &ref, count > 0 ? order.trailerList : nullptr);
    uint32_t trailer = 0;
    if (r == ARCLHA_OK) r = TakeCaptured(memory, &ref, MoveKind::kTrailer, plan, &trailer);
    if (r != ARCLHA_OK) return kNoJournal;

    plan->finalLength = uint32_t(at + trailer);
    const uint64_t grown =
        std::max<uint64_t>({plan->startLength, places.scratchEnd, plan->finalLength});
    if (grown > uint64_t(INT32_MAX)) return kNoJournal;
    plan->grownLength = uint32_t(grown);
    return ARCLHA_OK;
}

// The handle goes on with the packed archive.
void TakePackedArchive(ArchiveState* state, uint32_t length) {
    state->packIncomplete = 0;
    state->archiveSize = length;
    state->dataEnd = length;
    state->trailerAdded = 0;
    state->trailerRemoved = 0;
    SeekArchiveTo(state->file, int32_t(length));  // the writers that follow seek for themselves
}

}  // namespace

int32_t PackInPlaceWithJournal(ArchiveHandle* handle, PackOrder* order) {
    ArchiveState* state = handle->state;
    // A spanning archive's writers may go on with another volume's file.
    if (state->spanAllowed != 0) return kNoJournal;
    char journalPath[kPathRoom];
    if (!JournalPathFor(state->path, journalPath, sizeof journalPath)) return kNoJournal;
    int32_t r = WriteBackArchiveFile(state->file);
    if (r != ARCLHA_OK) return r;

    // The journal that a failed pack of this handle left: its move is completed first, and
    // the records already describe the archive it leaves.
    JournalFound found = JournalFound::kNone;
    r = FinishJournalOf(state->file, journalPath, &found);
    if (r != ARCLHA_OK) return r;
    if (found == JournalFound::kForeign) return kNoJournal;
    if (ProgressCancelled(handle->progress)) return ARCLHA_OPERATION_ABORTED;

    Snapshot snapshot{};
    r = TakeSnapshot(state, &snapshot);
    if (r != ARCLHA_OK) return r;
    const int32_t formerLength = state->file->logicalSize;
    platform::FileIdentity identity{};
    if (!platform::GetFileIdentity(state->file->osHandle, &identity) ||
        identity.size > uint64_t(INT32_MAX))
        return kNoJournal;
    MovePlan plan{};
    plan.volume = identity.volume;
    plan.index = identity.index;
    plan.startLength = uint32_t(identity.size);
    plan.windowRoom = state->file->removable != 0 ? kSmallWindowRoom : kLargeWindowRoom;
    r = PlanMoves(handle, *order, snapshot, &plan);
    if (r != ARCLHA_OK) {
        RestoreSnapshot(state, snapshot);
        return r;
    }

    if (!PlanWrites(plan)) {
        // Everything is in its place: only the end is cut.
        r = SetArchiveFileLength(state->file, int32_t(plan.finalLength), true);
        if (r == ARCLHA_OK && !platform::FlushFile(state->file->osHandle))
            r = SystemCode(ARCLHA_WRITE_FAULT);
        if (r != ARCLHA_OK) {
            // A failed cut leaves the file's idea of its length short: it is given back.
            RestoreSnapshot(state, snapshot);
            SetArchiveFileLength(state->file, formerLength, true);
            return r;
        }
        TakePackedArchive(state, plan.finalLength);
        return ARCLHA_OK;
    }

    bool changed = false;
    r = RunJournaledMove(state->file, journalPath, plan, handle->progress, order->total, &changed);
    // Nothing moved (the run gave the file its length back): the records are as before.
    if (r == kNoJournal || !changed) {
        RestoreSnapshot(state, snapshot);
        return r;
    }
    if (r != ARCLHA_OK) {
        state->packIncomplete = 1;
        return r;
    }
    TakePackedArchive(state, plan.finalLength);
    return ARCLHA_OK;
}

}  // namespace arclha
