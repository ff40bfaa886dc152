// The block mover: copies a block of the archive file to a lower offset (or into another
// file) in chunks at explicit positions, and remembers where a stopped move within the file
// stands so that the pack can take it up again.
#include "ops/block_move.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "arclha.h"
#include "platform/platform.h"

namespace arclha {
namespace {

uint32_t LoadProgressDone(const uint8_t* block) {
    const uint8_t* p = block + kProgressDone;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void ForgetResume(ArchiveState* state) {
    platform::Free(state->resumeChunk);
    state->resumeChunk = nullptr;
    state->resumeChunkLength = 0;
    state->resumeDone = 0;
}

// A move within the archive file stopped after `done` bytes reached the disk, with `pending`
// bytes read for the next chunk: remember where it stands. Bytes past done + pending at the
// source are intact (a move goes down, and each chunk is written below its source), while
// the pending chunk's source may already lie under written bytes, so it is kept in memory.
void RememberResume(ArchiveState* state, uint32_t source, uint32_t target, uint32_t done,
                    const uint8_t* pending, uint16_t pendingLength) {
    ForgetResume(state);
    if (done == 0 && pendingLength == 0) return;  // nothing written: the source is intact
    uint8_t* chunk = nullptr;
    if (pendingLength > 0) {
        chunk = static_cast<uint8_t*>(platform::AllocZeroed(pendingLength));
        // Without memory for it the chunk's bytes can still be read where they were unless
        // written over; the records then point where they did.
        if (chunk == nullptr) return;
        std::memcpy(chunk, pending, pendingLength);
    } else {
        chunk = static_cast<uint8_t*>(platform::AllocZeroed(1));
        if (chunk == nullptr) return;
    }
    state->resumeSource = source;
    state->resumeTarget = target;
    state->resumeDone = done;
    state->resumeChunk = chunk;
    state->resumeChunkLength = pendingLength;
}

// Writes count bytes at `to` and makes sure they are on the disk.
int32_t WriteChunkAt(ArchiveFile* target, uint64_t to, const uint8_t* bytes, uint16_t count) {
    int32_t r = SeekArchiveToWide(target, to);
    if (r != ARCLHA_OK) return r;
    r = WriteArchiveExact(target, bytes, count);
    if (r != ARCLHA_OK) return r;
    // The copy counts once it is on disk: a write-back that fails now (a media error drops
    // the buffer) must not leave the block pointing at bytes that never arrived.
    return FlushArchiveFile(target);
}

}  // namespace

uint32_t LoadProgressTotal(const uint8_t* block) {
    const uint8_t* p = block + kProgressTotal;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

int32_t MoveBlock(ArchiveHandle* handle, uint32_t* offset, uint32_t length,
                  ArchiveFile** destination, uint32_t report) {
    if (length == 0) return ARCLHA_OK;
    ArchiveState* state = handle->state;
    ArchiveFile* source = state->file;
    ArchiveFile* target = *destination;
    const int64_t start = ArchiveFilePosition(target);
    const bool inPlace = target == source;
    // A stopped move is taken up again only by a pack (which lends its copy buffer); other
    // moves go beyond all data, never over their own source, and are simply done again.
    const bool resumable = inPlace && state->copyBuffer != nullptr;
    if (*offset == uint64_t(start) && inPlace) {
        // Already in place: step over it.
        return SeekArchiveToWide(target, uint64_t(start) + length);
    }

    std::unique_ptr<uint8_t, platform::FreeDeleter> own;
    uint32_t bufferSize = 0;
    uint8_t* const buffer = CopyBufferFor(state, length, kCopyBufferSize, &own, &bufferSize);
    if (buffer == nullptr) return ARCLHA_NO_MEMORY;

    uint32_t done = 0;
    const bool resuming = resumable && state->resumeChunk != nullptr &&
                          state->resumeSource == *offset && state->resumeTarget == start &&
                          state->resumeDone < length;
    if (resuming) {
        // Go on where the stopped move left off: its pending chunk first, from memory.
        done = state->resumeDone;
        const uint16_t pending = state->resumeChunkLength;
        if (pending > 0) {
            const int32_t r =
                WriteChunkAt(target, uint64_t(start) + done, state->resumeChunk, pending);
            if (r != ARCLHA_OK) {
                DropArchiveBuffer(target);
                return r;
            }
        }
        done += pending;
        ForgetResume(state);
    }

    while (done < length) {
        const uint16_t chunk = uint16_t(std::min(length - done, bufferSize));
        int32_t r = ReadArchiveAt(source, int32_t(*offset + done), buffer, chunk);
        if (r != ARCLHA_OK) {
            if (resumable) RememberResume(state, *offset, uint32_t(start), done, nullptr, 0);
            return r;
        }
        r = WriteChunkAt(target, uint64_t(start) + done, buffer, chunk);
        if (r != ARCLHA_OK) {
            if (inPlace) DropArchiveBuffer(target);
            if (resumable) RememberResume(state, *offset, uint32_t(start), done, buffer, chunk);
            return r;
        }
        done += chunk;
        if (report != 0 && handle->progress != nullptr) {
            SetProgress(handle->progress, LoadProgressTotal(handle->progress),
                        LoadProgressDone(handle->progress) + chunk);
        }
        if (ProgressCancelled(handle->progress)) {
            if (resumable && done < length)
                RememberResume(state, *offset, uint32_t(start), done, nullptr, 0);
            if (done < length) return ARCLHA_OPERATION_ABORTED;
        }
    }
    // Every byte is at its new place and on disk: the block is there now, whatever the
    // seek past it gives.
    *offset = uint32_t(start);
    return SeekArchiveToWide(target, uint64_t(start) + length);
}

int32_t MoveEntryData(ArchiveHandle* handle, EntryRecord* record, ArchiveFile** file) {
    if (record->packedSize == 0) {
        record->dataOffset = uint32_t(ArchiveFilePosition(*file));
        return ARCLHA_OK;
    }
    return MoveBlock(handle, &record->dataOffset, record->packedSize, file, 0);
}

}  // namespace arclha
