/*
 * Creates, fills and frees the handle and state records of an open archive, and gives access to
 * the host's progress block and two process-wide settings. A handle starts in the opening status,
 * is bound to a state, and reaches the archive file through that state. ReleaseArchiveFile
 * therefore has to run before FreeArchiveState, which does not close the file itself.
 */
#include <atomic>
#include <cstring>

#include "arclha.h"
#include "core/archive_state.h"
#include "core/entry_record.h"
#include "platform/platform.h"

namespace arclha {
namespace {

// Plain 32-bit values that any host thread may set while transfers read them.
std::atomic<int32_t> gMaxExtractSize{0};
std::atomic<uint32_t> gAbortSignal{0};

uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void StoreLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

int32_t MaxExtractSize() {
    return gMaxExtractSize.load(std::memory_order_relaxed);
}
uint32_t AbortSignal() {
    return gAbortSignal.load(std::memory_order_relaxed);
}

// Accepts a block only when its first four bytes, read as little-endian, equal kProgressSize.
// Otherwise returns null, which SetProgress ignores and ProgressCancelled answers with false.
uint8_t* AcceptProgressBlock(void* block) {
    auto* bytes = static_cast<uint8_t*>(block);
    if (bytes == nullptr || LoadLe32(bytes) != kProgressSize) return nullptr;
    return bytes;
}

void SetProgress(uint8_t* block, uint32_t total, uint32_t done) {
    if (block == nullptr) return;
    StoreLe32(block + kProgressTotal, total);
    StoreLe32(block + kProgressDone, done);
}

bool ProgressCancelled(const uint8_t* block) {
    if (block == nullptr) return false;
    // The host may set the field from another thread; read it afresh every time.
    const volatile uint8_t* field = block + kProgressCancel;
    uint8_t cancel[4] = {field[0], field[1], field[2], field[3]};
    return LoadLe32(cancel) != 0;
}

ArchiveHandle* AllocArchiveHandle() {
    auto* handle = static_cast<ArchiveHandle*>(platform::AllocZeroed(sizeof(ArchiveHandle)));
    if (handle != nullptr) handle->status = kStatusOpening;
    return handle;
}

void FreeArchiveHandle(ArchiveHandle* handle) {
    platform::Free(handle);
}

// Lends the state's buffer if it has one; otherwise allocates one that own must keep alive while
// the result is in use. The new buffer takes the smaller of length and maxSize: 1000 and 4096 give
// 1000 bytes. Null means the allocation failed, though size is already set.
uint8_t* CopyBufferFor(ArchiveState* state, uint32_t length, uint32_t maxSize,
                       std::unique_ptr<uint8_t, platform::FreeDeleter>* own, uint32_t* size) {
    if (state->copyBuffer != nullptr && state->copyBufferSize != 0) {
        *size = state->copyBufferSize;
        return state->copyBuffer;
    }
    *size = length < maxSize ? length : maxSize;
    own->reset(static_cast<uint8_t*>(platform::AllocZeroed(*size)));
    return own->get();
}

ArchiveState* AllocArchiveState() {
    return static_cast<ArchiveState*>(platform::AllocZeroed(sizeof(ArchiveState)));
}

void BindArchiveHandle(ArchiveHandle* handle, ArchiveState* state, uint16_t mode,
                       uint8_t* progress) {
    handle->state = state;
    handle->mode = mode;
    handle->status = kStatusOpening;
    handle->progress = progress;
    SetProgress(progress, 100, 0);
}

int32_t InitArchiveState(ArchiveState* state, ArchiveFile* file, const char* path, ArchiveType type,
                         uint32_t headersChecked, uint32_t modified) {
    size_t length = std::strlen(path);
    // An equal length is refused too, because the terminator needs a byte. Checking before the
    // first store leaves the state unchanged on refusal.
    if (length >= sizeof(state->path)) return ARCLHA_PATH_TOO_LONG;
    state->archiveType = type;
    state->headersChecked = headersChecked;
    state->modified = modified;
    state->file = file;
    std::memcpy(state->path, path, length + 1);
    state->archiveComment = nullptr;
    char root[4] = {path[0], ':', '\\', 0};
    state->spanAllowed = platform::GetDriveType(root) == platform::kDriveRemovable ? 1 : 0;
    return ARCLHA_OK;
}

void FreeArchiveState(ArchiveState* state) {
    if (state == nullptr) return;
    FreeEntryTable(state);
    platform::Free(state->resumeChunk);
    // A comment pointing at kSharedEmpty is not owned by the state, so it is left alone.
    if (state->archiveComment != nullptr && state->archiveComment != kSharedEmpty)
        platform::Free(const_cast<char*>(state->archiveComment));
    platform::Free(state);
}

int32_t ReleaseArchiveFile(ArchiveHandle* handle) {
    ArchiveState* state = handle->state;
    if (state == nullptr || state->fileUsers == 0) return ARCLHA_OK;
    // With two users, the first release only lowers the count to 1 and the second closes the file.
    // The zero test above keeps the count from going below zero.
    if (--state->fileUsers != 0) return ARCLHA_OK;
    int32_t result = ARCLHA_OK;
    if (state->file != nullptr) result = CloseArchiveFile(state->file, true);
    // Cleared even when the close fails, so a later release cannot close the same file again.
    state->file = nullptr;
    return result;
}

}  // namespace arclha

extern "C" {

void ARCLHA_CALL LHA_SetMaxExtractSize(int32_t value) {
    arclha::gMaxExtractSize.store(value, std::memory_order_relaxed);
}

void ARCLHA_CALL LHA_SetAbortSignal(uint32_t value) {
    arclha::gAbortSignal.store(value, std::memory_order_relaxed);
}

}  // extern "C"
