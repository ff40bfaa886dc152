// calloc/free, and the movable global blocks of the LIST container. A global block keeps
// its size in a header before the address it gives out, so that a reallocation can
// zero-fill exactly the part it adds.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace arclha::platform {

namespace {

// Header size: a multiple of malloc's alignment, so the address given out keeps it.
constexpr size_t kHeader = 16;
static_assert(alignof(std::max_align_t) <= kHeader && kHeader % alignof(std::max_align_t) == 0);
static_assert(sizeof(size_t) <= kHeader);

bool AllocFaults() {
    uint32_t code = 0;
    return posix::FaultFires(testing::FaultKind::kAlloc, &code);
}

uint8_t* BaseOf(void* block) {
    return static_cast<uint8_t*>(block) - kHeader;
}

size_t SizeOf(void* block) {
    size_t size;
    memcpy(&size, BaseOf(block), sizeof size);
    return size;
}

}  // namespace

void* AllocZeroed(size_t size) {
    if (AllocFaults()) return nullptr;
    return calloc(size == 0 ? 1 : size, 1);
}

void Free(void* block) {
    free(block);
}

void* GlobalBlockAlloc(size_t size) {
    if (AllocFaults()) return nullptr;
    if (size > SIZE_MAX - kHeader) return nullptr;
    uint8_t* base = static_cast<uint8_t*>(calloc(kHeader + size, 1));
    if (base == nullptr) return nullptr;
    memcpy(base, &size, sizeof size);
    return base + kHeader;
}

void* GlobalBlockRealloc(void* block, size_t newSize) {
    if (AllocFaults()) return nullptr;
    if (block == nullptr || newSize > SIZE_MAX - kHeader) return nullptr;
    size_t oldSize = SizeOf(block);
    uint8_t* base = static_cast<uint8_t*>(realloc(BaseOf(block), kHeader + newSize));
    if (base == nullptr) return nullptr;  // the old block stays as it was
    if (newSize > oldSize) memset(base + kHeader + oldSize, 0, newSize - oldSize);
    memcpy(base, &newSize, sizeof newSize);
    return base + kHeader;
}

void GlobalBlockFree(void* block) {
    if (block != nullptr) free(BaseOf(block));
}

}  // namespace arclha::platform
