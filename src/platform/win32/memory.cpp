/*
 * Hands out zeroed memory of two kinds: C heap blocks and movable global blocks, which callers
 * hold as locked pointers. The global handle is found again from the pointer on each call, so the
 * block must stay locked in between.
 */
#include <cstdlib>

#include "platform/faults.h"
#include "platform/win32/win32.h"

namespace arclha::platform {

void* AllocZeroed(size_t size) {
    uint32_t code = 0;
    if (faults::FaultFires(testing::FaultKind::kAlloc, &code)) return nullptr;
    // calloc may return null for zero bytes, which would look like a failure, so one byte is asked
    // for.
    return std::calloc(1, size == 0 ? 1 : size);
}

void Free(void* block) {
    std::free(block);
}

void* GlobalBlockAlloc(size_t size) {
    HGLOBAL handle = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (handle == nullptr) return nullptr;
    void* block = ::GlobalLock(handle);
    if (block == nullptr) ::GlobalFree(handle);
    return block;
}

void* GlobalBlockRealloc(void* block, size_t newSize) {
    if (block == nullptr) return GlobalBlockAlloc(newSize);
    HGLOBAL handle = ::GlobalHandle(block);
    if (handle == nullptr) return nullptr;
    ::GlobalUnlock(handle);
    // The block may move, so after success only the returned pointer is valid. Just the added
    // bytes are zeroed.
    HGLOBAL grown = ::GlobalReAlloc(handle, newSize, GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (grown == nullptr) {
        // The old block is untouched; give the caller its lock back.
        const DWORD error = ::GetLastError();
        ::GlobalLock(handle);
        ::SetLastError(error);
        return nullptr;
    }
    return ::GlobalLock(grown);
}

void GlobalBlockFree(void* block) {
    if (block == nullptr) return;
    HGLOBAL handle = ::GlobalHandle(block);
    if (handle == nullptr) return;
    ::GlobalUnlock(handle);
    ::GlobalFree(handle);
}

}  // namespace arclha::platform
