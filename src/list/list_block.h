// The LIST block as the host sees it: seven little-endian 32-bit words before the items.
// On 32-bit builds the handle is block + 28, so neither the words nor the items are
// naturally aligned: the words are assembled byte by byte and items are only ever copied
// with memcpy. On 64-bit builds one unused word comes first and the handle is block + 32,
// as aligned as the block (16 bytes): hosts there read items holding pointers in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace arclha::list {

constexpr uint32_t kMagic = 0x484C5453;  // "STLH"
constexpr size_t kHeaderSize = sizeof(void*) == 8 ? 32 : 28;

// Offsets of the header words, relative to the handle.
enum HeaderWord : int {
    kWordMagic = -28,
    kWordItemSize = -24,
    kWordCount = -20,
    kWordCapacity = -16,
    kWordGrowth = -12,
    kWordCurrent = -8,
    kWordReserved = -4,
};

inline uint32_t GetWord(const void* handle, HeaderWord word) {
    const uint8_t* p = static_cast<const uint8_t*>(handle) + word;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void SetWord(void* handle, HeaderWord word, uint32_t value) {
    uint8_t* p = static_cast<uint8_t*>(handle) + word;
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}

inline bool IsValidHandle(const void* handle) {
    return handle != nullptr && GetWord(handle, kWordMagic) == kMagic;
}

inline uint8_t* ItemAt(void* handle, uint32_t index) {
    return static_cast<uint8_t*>(handle) + size_t(index) * GetWord(handle, kWordItemSize);
}

// The block size for a capacity, or false when it does not fit in a size_t.
inline bool BlockSize(uint32_t itemSize, uint32_t capacity, size_t* size) {
    const uint64_t items = uint64_t(itemSize) * capacity;  // cannot wrap in 64 bits
    if (items > SIZE_MAX - kHeaderSize) return false;
    *size = size_t(items) + kHeaderSize;
    return true;
}

}  // namespace arclha::list
