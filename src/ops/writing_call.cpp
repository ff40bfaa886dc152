// The check that a handle may change its archive, which every writing export makes first.
#include "ops/writing_call.h"

namespace arclha {

int32_t CheckWritableArchive(const ArchiveHandle* handle) {
    if (handle == nullptr || handle->state == nullptr || handle->state->file == nullptr)
        return ARCLHA_INVALID_PARAMETER;
    if (handle->state->damaged != 0 || handle->state->foreignTail != 0) return ARCLHA_BAD_ARCHIVE;
    if ((handle->mode & ARCLHA_OPEN_READ_WRITE) == 0) return ARCLHA_ACCESS_DENIED;
    return ARCLHA_OK;
}

}  // namespace arclha
