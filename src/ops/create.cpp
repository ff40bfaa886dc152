// Creating a new, empty archive of a chosen ArchiveType: the file is made anew, the empty
// archive's trailer is written, and the archive is either kept open for adding or finished
// and closed at once.
#include <cstring>

#include "arclha.h"
#include "core/archive_state.h"
#include "core/archive_writer.h"
#include "formats/formats.h"
#include "io/archive_file.h"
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
    ArchiveFile* file = nullptr;
    int32_t r = CreateArchiveFile(path, 0, bufferSize, &file);
    if (r != ARCLHA_OK) {
        dropHandle();
        return r;
    }

    ArchiveState* state = AllocArchiveState();
    if (state == nullptr) {
        CloseArchiveFile(file, false);
        platform::DeleteFile(path);
        dropHandle();
        return ARCLHA_NO_MEMORY;
    }

    ArchiveHandle local{};
    ArchiveHandle* bound = handle != nullptr ? handle : &local;
    BindArchiveHandle(bound, state, kModeCreated, progress);
    r = InitArchiveState(state, file, path, type, 1, 1);
    state->format = format;
    if (!format->spansVolumes) state->spanAllowed = 0;
    if (r == ARCLHA_OK) r = WriteArchiveTrailer(bound, &state->file, nullptr);
    if (r == ARCLHA_OK) r = FlushArchiveFile(file);

    if (IsMediaError(r)) {
        // The medium fails: leave the file as it stands and touch it no more.
        AbandonArchiveFile(file);
        state->file = nullptr;
    } else if (handle == nullptr || r != ARCLHA_OK) {
        CloseArchiveFile(file, false);
        state->file = nullptr;
        if (r != ARCLHA_OK) platform::DeleteFile(path);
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
}  // namespace arclha

extern "C" {

int32_t ARCLHA_CALL ZipCreate(const char* path, int32_t type, ARCLHA_HANDLE* outHandle,
                              ArclhaProgressBlock* progress) {
    return arclha::CreateArchive(path, type, outHandle, progress);
}

}  // extern "C"
