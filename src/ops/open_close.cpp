// Opening an existing archive into a new handle, and closing a handle.
#include <cstring>

#include "arclha.h"
#include "core/archive_state.h"
#include "core/archive_writer.h"
#include "formats/formats.h"
#include "io/archive_file.h"
#include "lha/archive_open.h"
#include "ops/create.h"
#include "ops/pack.h"
#include "ops/pack_journal.h"
#include "ops/writing_call.h"
#include "platform/platform.h"

namespace arclha {
namespace {

constexpr uint16_t kOpenBufferSize = 32768;

ArchiveHandle* FromHost(ARCLHA_HANDLE handle) {
    return reinterpret_cast<ArchiveHandle*>(handle);
}
ARCLHA_HANDLE ToHost(ArchiveHandle* handle) {
    return reinterpret_cast<ARCLHA_HANDLE>(handle);
}

int32_t OpenArchive(const char* path, ARCLHA_HANDLE* outHandle, uint32_t mode,
                    ArclhaProgressBlock* progressBlock) {
    uint8_t* progress = AcceptProgressBlock(progressBlock);
    if (outHandle == nullptr) return ARCLHA_INVALID_PARAMETER;
    *outHandle = nullptr;
    if (path == nullptr) return ARCLHA_INVALID_PARAMETER;
    // The state keeps a copy of the path; refuse one that cannot be kept before touching
    // the file.
    if (std::strlen(path) >= size_t(kPathRoom)) return ARCLHA_PATH_TOO_LONG;
    // A pack in place that a crash stopped is finished (or the archive refused) first.
    const int32_t finished = FinishInterruptedPack(path);
    if (finished != ARCLHA_OK) return finished;

    ArchiveHandle* handle = AllocArchiveHandle();
    if (handle == nullptr) return ARCLHA_NO_HANDLE;

    ArchiveFile* file = nullptr;
    const uint32_t access = (mode & ARCLHA_OPEN_READ_WRITE) != 0 ? kArchiveAccessWrite : 0;
    int32_t r = OpenArchiveFile(path, access, kOpenBufferSize, &file);
    if (r != ARCLHA_OK) {
        FreeArchiveHandle(handle);
        return r;
    }

    ArchiveState* state = AllocArchiveState();
    if (state == nullptr) {
        CloseArchiveFile(file, false);
        FreeArchiveHandle(handle);
        return ARCLHA_NO_MEMORY;
    }

    BindArchiveHandle(handle, state, uint16_t(mode), progress);
    r = InitArchiveState(state, file, path, kTypeNone, 0, 0);
    if (r == ARCLHA_OK) r = OpenLhaArchive(path, handle);
    if (r == ARCLHA_OK) state->format = FormatOf(state->archiveType);
    if (r != ARCLHA_OK) {
        CloseArchiveFile(file, false);
        state->file = nullptr;
        FreeArchiveState(state);
        FreeArchiveHandle(handle);
        return r;
    }

    RememberArchiveFile(state);
    ++state->handleCount;
    ++state->fileUsers;
    handle->status = kStatusOpen;
    *outHandle = ToHost(handle);
    return ARCLHA_OK;
}

// An LHA archive closed after adds or changes but no pack: the room grown for the pack is
// cut off at the end of the last entry, where a pack would end the file too; with it go
// the remains of a change that failed there, which a reader could otherwise take for an
// entry. Where the cut fails the room stays as it was.
void GiveBackReservedRoom(ArchiveHandle* handle) {
    ArchiveState* state = handle->state;
    if (state == nullptr || state->file == nullptr || state->roomReserved == 0 ||
        state->format == nullptr || !state->format->entriesEndFile || state->packIncomplete != 0)
        return;
    if (int64_t(state->dataEnd) < state->file->logicalSize)
        SetArchiveFileLength(state->file, int32_t(state->dataEnd), true);
    state->roomReserved = 0;
}

int32_t CloseArchive(ArchiveHandle* handle) {
    if (handle == nullptr) return ARCLHA_INVALID_PARAMETER;
    // A pack in place that stopped part-way left no valid archive on disk: one more try, and
    // its result is the close's, so that a failure is never reported as success.
    int32_t packed = ARCLHA_OK;
    ArchiveState* const open = handle->status == kStatusOpen ? handle->state : nullptr;
    if (open != nullptr && open->packIncomplete != 0) packed = PackArchive(handle);
    // A new archive made over an existing file replaces it now, complete (packed when it has
    // changes no pack wrote), or not at all.
    if (open != nullptr && open->replaces[0] != 0 && packed == ARCLHA_OK) {
        if (open->modified != 0) packed = PackArchive(handle);
        if (packed == ARCLHA_OK && open->replaces[0] != 0) {
            packed = RunLocked(handle, [&] { return CommitCreatedArchive(handle); });
        }
    }
    if (handle->status == kStatusOpen) GiveBackReservedRoom(handle);
    int32_t result = handle->status == kStatusOpen ? ReleaseArchiveFile(handle) : ARCLHA_OK;
    if (packed != ARCLHA_OK) result = packed;
    ArchiveState* state = handle->state;
    // Not committed: the old file stays, and the temporary goes once no handle uses it.
    if (open != nullptr && open->replaces[0] != 0 && open->fileUsers == 0)
        platform::DeleteFile(open->path);
    FreeArchiveHandle(handle);
    if (state != nullptr) {
        if (state->handleCount > 0) --state->handleCount;
        if (state->handleCount == 0) FreeArchiveState(state);
    }
    return result;
}

}  // namespace
}  // namespace arclha

extern "C" {

int32_t ARCLHA_CALL ZipOpen(const char* path, ARCLHA_HANDLE* outHandle, uint32_t mode,
                            ArclhaProgressBlock* progress) {
    return arclha::OpenArchive(path, outHandle, mode, progress);
}

int32_t ARCLHA_CALL ZipClose(ARCLHA_HANDLE handle) {
    return arclha::CloseArchive(arclha::FromHost(handle));
}

}  // extern "C"
