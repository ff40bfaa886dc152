// What the calls that write entries share: keeping and putting back the bytes an entry is
// written over, and the writer of extra data blocks.
#include "ops/entry_writes.h"

#include <algorithm>

#include "arclha.h"
#include "core/archive_format.h"
#include "core/volume.h"
#include "ops/archive_end.h"

namespace arclha {
namespace {

// Offsets are unsigned 32-bit values but the file position is signed, so a target above INT32_MAX
// is refused before the cast could make it negative.
int32_t SeekToOffset(ArchiveFile* file, uint32_t target) {
    if (target > uint32_t(INT32_MAX)) return ARCLHA_INVALID_DATA;
    return SeekArchiveTo(file, int32_t(target));
}

}  // namespace

// Leaves the file position after the bytes it read, so the caller must seek again before writing.
// When `at` is at or past the end, saved->length stays 0 and the restoring functions have nothing
// to put back.
int32_t SaveOverwritten(ArchiveFile* file, uint32_t at, uint64_t reach, Overwritten* saved) {
    saved->at = at;
    const int64_t inside = int64_t(file->logicalSize) - int64_t(at);
    if (inside <= 0) return ARCLHA_OK;
    // With a file of 1000 bytes, at 900 and reach 300, only the 100 bytes inside the file are
    // kept.
    saved->length = uint32_t(std::min<uint64_t>(uint64_t(inside), reach));
    saved->bytes.reset(static_cast<uint8_t*>(platform::AllocZeroed(saved->length)));
    if (!saved->bytes) return ARCLHA_NO_MEMORY;
    int32_t r = SeekArchiveTo(file, int32_t(at));
    for (uint32_t done = 0; r == ARCLHA_OK && done < saved->length;) {
        // Reads take a 16-bit count, so 70000 bytes go as 32768, 32768 and 4464.
        const uint16_t chunk = uint16_t(std::min<uint32_t>(saved->length - done, 32768));
        r = ReadArchiveExact(file, saved->bytes.get() + done, chunk);
        done += chunk;
    }
    return r;
}

int32_t RestoreBeyond(ArchiveFile* file, int32_t end, int32_t formerLength,
                      const Overwritten& saved) {
    if (file->logicalSize <= end) return ARCLHA_OK;
    // What the buffer holds reaches the file first: a file grown on the disk before its
    // bytes arrive holds zeros where the entry's hidden header should stand.
    int32_t r = WriteBackArchiveFile(file);
    if (r == ARCLHA_OK) r = SetArchiveFileLength(file, std::max(end, formerLength), true);
    const int64_t savedEnd = int64_t(saved.at) + saved.length;
    if (r == ARCLHA_OK && savedEnd > end) {
        // Bytes before end belong to the new entry and must stay. With saved.at 900, length 100
        // and end 950, writing starts at 950 with saved byte 50.
        const uint32_t from = uint32_t(std::max<int64_t>(end, saved.at));
        r = SeekArchiveTo(file, int32_t(from));
        for (uint32_t done = from; r == ARCLHA_OK && done < savedEnd;) {
            const uint16_t chunk = uint16_t(std::min<int64_t>(savedEnd - done, 32768));
            r = WriteArchiveExact(file, saved.bytes.get() + (done - saved.at), chunk);
            done += chunk;
        }
    }
    if (r == ARCLHA_OK) r = SeekArchiveTo(file, end);
    return r;
}

// Rollback: the file's former length, and the bytes that stood where the entry went.
void RollBack(ArchiveHandle* handle, int32_t formerLength, uint16_t formerVolume,
              const Overwritten& saved) {
    ArchiveState* state = handle->state;
    // The failed write may have moved on to another volume, so the starting one is selected before
    // its length and bytes are put back.
    SelectVolume(handle, &state->file, formerVolume, 4);
    DropArchiveBuffer(state->file);
    SetArchiveFileLength(state->file, formerLength, true);
    if (saved.length == 0 || SeekArchiveTo(state->file, int32_t(saved.at)) != ARCLHA_OK) return;
    for (uint32_t done = 0; done < saved.length;) {
        const uint16_t chunk = uint16_t(std::min<uint32_t>(saved.length - done, 32768));
        if (WriteArchiveExact(state->file, saved.bytes.get() + done, chunk) != ARCLHA_OK) break;
        done += chunk;
    }
    FlushArchiveFile(state->file);
}

int32_t WriteExtraData(ArchiveHandle* handle, EntryRecord* record, const void* data,
                       uint16_t length, uint32_t commit) {
    ArchiveState* state = handle->state;
    const uint32_t at = commit != 0 ? state->dataEnd : uint32_t(ArchiveFilePosition(state->file));
    // Taken before the write, which may change the current volume: the record must name the one
    // where the block starts.
    const uint16_t volume = state->currentVolume;
    int32_t r = SeekToOffset(state->file, at);
    if (r != ARCLHA_OK) return r;

    r = VolumeWrite(handle, &state->file, data, length, 0);
    // Without spanning, the block reaches the file before the archive end or the record refers to
    // it.
    if (r == ARCLHA_OK && state->spanAllowed == 0) r = WriteBackArchiveFile(state->file);
    if (r == ARCLHA_OK && commit != 0) {
        const ArchiveFormat* format = state->format;
        const int32_t oldLength = int32_t(record->extraLength & 0xFFFF);
        const int32_t head = format != nullptr ? int32_t(format->trailerExtraHead) : 0;
        // Replacing 10 bytes with 30 passes a difference of 20, 30 + head added and 10 + head
        // removed. With no old block, no head is removed either.
        r = CommitArchiveEnd(handle, &state->file, int32_t(length) - oldLength, length + head,
                             oldLength + (oldLength > 0 ? head : 0));
    }
    if (r == ARCLHA_OK) {
        record->extraOffset = at;
        record->extraLength = length;
        record->extraVolume = volume;
        return ARCLHA_OK;
    }
    // After a media error the file is not touched again; otherwise the partial block is cut off at
    // its start.
    if (!IsMediaError(r) && SelectVolume(handle, &state->file, volume, 4) == ARCLHA_OK)
        SetArchiveFileLength(state->file, int32_t(at), true);
    return r;
}

}  // namespace arclha
