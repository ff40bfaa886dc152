// Creating a new, empty archive of a chosen ArchiveType: the file is made anew, the empty
// archive's trailer is written, and the archive is either kept open for adding or finished
// and closed at once.
#include "ops/create.h"

#include <cstring>

#include "arclha.h"
#include "core/archive_state.h"
#include "core/archive_writer.h"
#include "core/temporaries.h"
#include "formats/formats.h"
#include "io/archive_file.h"
#include "ops/pack.h"
#include "ops/pack_internal.h"
#include "platform/platform.h"

namespace arclha {
namespace {

constexpr uint16_t kCreateBufferSize = 32768;
constexpr uint16_t kRemovableCreateBufferSize = 1;  // raised to fit the medium

// Closes the system handle of a file on a failing medium without any further write: the
// buffer is not written back, and no reserved space is given back (which would set the
// file's end on the medium).
void AbandonArchiveFile(ArchiveFile* file) {
    file->dirty = 0;
    file->removable = 0;
    CloseArchiveFile(file, false);
}

int32_t CreateArchive(const char* path, int32_t type, ARCLHA_HANDLE* outHandle,
                      ArclhaProgressBlock* progressBlock) {
    uint8_t* progress = AcceptProgressBlock(progressBlock);
    if (outHandle != nullptr) *outHandle = nullptr;
    // The type's row answers every question about it from here on; a type without one is
    // refused before anything is touched.
    const ArchiveFormat* format = FormatOf(type);
    if (format == nullptr || path == nullptr) return ARCLHA_INVALID_PARAMETER;

    ArchiveHandle* handle = nullptr;
    if (outHandle != nullptr) {
        handle = AllocArchiveHandle();
        if (handle == nullptr) return ARCLHA_NO_HANDLE;
    }
    auto dropHandle = [&] {
        if (handle != nullptr) FreeArchiveHandle(handle);
        if (outHandle != nullptr) *outHandle = nullptr;
    };

    uint16_t bufferSize = 0;
    if (handle != nullptr) {
        bufferSize = platform::GetDriveType(path) == platform::kDriveRemovable
                         ? kRemovableCreateBufferSize
                         : kCreateBufferSize;
    }
    // Over an existing file the new archive is written under a temporary name, so that the
    // file stays whole until the archive is complete. Removable media, whose room is scarce
    // and whose archives may span disks, and paths too long for a temporary name beside them
    // are written in place, as is a new file.
    char temporary[kPathRoom] = {};
    platform::FileInfo existing{};
    const bool over = std::strlen(path) < sizeof temporary && platform::FindFile(path, &existing) &&
                      (existing.attributes & platform::kAttrDirectory) == 0 &&
                      platform::GetDriveType(path) != platform::kDriveRemovable;
    ArchiveFile* file = nullptr;
    int32_t r = kNoTemporary;
    if (over) r = CreateTemporaryFile(path, bufferSize, temporary, sizeof temporary, &file);
    if (r == kNoTemporary) {
        temporary[0] = 0;
        r = CreateArchiveFile(path, 0, bufferSize, &file);
    }
    if (r != ARCLHA_OK) {
        dropHandle();
        return r;
    }
    const char* written = temporary[0] != 0 ? temporary : path;

    ArchiveState* state = AllocArchiveState();
    if (state == nullptr) {
        CloseArchiveFile(file, false);
        platform::DeleteFile(written);
        dropHandle();
        return ARCLHA_NO_MEMORY;
    }

    ArchiveHandle local{};
    ArchiveHandle* bound = handle != nullptr ? handle : &local;
    BindArchiveHandle(bound, state, kModeCreated, progress);
    r = InitArchiveState(state, file, written, format->archiveType, 1, 1);
    if (temporary[0] != 0) std::memcpy(state->replaces, path, std::strlen(path) + 1);
    state->format = format;
    if (!format->spansVolumes) state->spanAllowed = 0;
    if (r == ARCLHA_OK) r = WriteArchiveTrailer(bound, &state->file, nullptr);
    if (r == ARCLHA_OK) r = FlushArchiveFile(file);
    // Without a handle the archive is complete now.
    if (r == ARCLHA_OK && handle == nullptr) r = CommitCreatedArchive(bound);
    file = state->file;

    if (IsMediaError(r) && temporary[0] == 0) {
        // The medium fails: leave the file as it stands and touch it no more.
        AbandonArchiveFile(file);
        state->file = nullptr;
    } else if (handle == nullptr || r != ARCLHA_OK) {
        CloseArchiveFile(file, false);
        state->file = nullptr;
        if (r != ARCLHA_OK) platform::DeleteFile(state->path);
    }

    if (handle != nullptr && r == ARCLHA_OK) {
        state->archiveSize = uint32_t(ArchiveFilePosition(file));
        state->trailerAdded = state->archiveSize;
        state->dataEnd = 0;
        RememberArchiveFile(state);
        ++state->handleCount;
        ++state->fileUsers;
        handle->status = kStatusOpen;
        *outHandle = reinterpret_cast<ARCLHA_HANDLE>(handle);
        return ARCLHA_OK;
    }
    FreeArchiveState(state);
    if (r != ARCLHA_OK) dropHandle();
    return r;
}

}  // namespace

int32_t CommitCreatedArchive(ArchiveHandle* handle) {
    ArchiveState* state = handle->state;
    if (state->replaces[0] == 0 || state->file == nullptr) return ARCLHA_OK;
    ArchiveFile* file = state->file;
    int32_t r = FlushArchiveFile(file);
    if (r == ARCLHA_OK && !platform::FlushFile(file->osHandle)) r = SystemCode(ARCLHA_WRITE_FAULT);
    if (r != ARCLHA_OK) return r;
    // Closed first: the system will not put an open file in another's place everywhere.
    CloseArchiveFile(file, false);
    state->file = nullptr;
    const bool replaced = platform::ReplaceKeepingAttributes(state->path, state->replaces);
    if (replaced) {
        std::memcpy(state->path, state->replaces, std::strlen(state->replaces) + 1);
        state->replaces[0] = 0;
        // Committed; a folder entry that did not reach the disk is said all the same.
        if (!platform::FlushFolderOf(state->path)) r = SystemCode(ARCLHA_WRITE_FAULT);
    } else {
        r = SystemCode(ARCLHA_ACCESS_DENIED);
    }
    // The handle goes on with the file at its path: the new archive, or, when the
    // replacement failed, the temporary as it was.
    const int32_t reopened = ReopenArchive(state);
    if (reopened != ARCLHA_OK) return r != ARCLHA_OK ? r : reopened;
    RememberArchiveFile(state);
    return r;
}

}  // namespace arclha

extern "C" {

int32_t ARCLHA_CALL ZipCreate(const char* path, int32_t type, ARCLHA_HANDLE* outHandle,
                              ArclhaProgressBlock* progress) {
    return arclha::CreateArchive(path, type, outHandle, progress);
}

}  // extern "C"
