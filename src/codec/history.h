// Small pieces the sliding-window decoders share: the refill of a 64-bit bit buffer, the
// copy of a match from the history and the slide of the history back to make room.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace arclha::history {

// The 8 bytes at p, the first in the top position: one load and a byte swap where the
// machine is little-endian (GCC keeps the byte loop of the portable form as eight loads).
inline uint64_t Load64Be(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
    return v;
}

// Copies a match of len bytes from dist bytes back; the source may overlap the bytes being
// produced. Writes may run up to 7 bytes past out + len.
inline void CopyMatch(uint8_t* out, uint32_t dist, uint32_t len) {
    const uint8_t* src = out - dist;
    if (dist >= 8) {
        for (uint32_t i = 0; i < len; i += 8) std::memcpy(out + i, src + i, 8);
    } else if (dist == 1) {
        std::memset(out, src[0], len);
    } else {
        for (uint32_t i = 0; i < len; ++i) out[i] = src[i];
    }
}

// Readies a history buffer (the last `window` bytes produced, then `room` bytes for new
// ones) for want <= room new bytes at `pos`: when they would pass its end, the last
// `window` bytes move back to its start first. Returns where the new bytes go.
inline uint32_t SlideForRoom(uint8_t* buffer, uint32_t pos, uint32_t window, uint32_t room,
                             uint32_t want) {
    if (pos + want <= window + room) return pos;
    std::memmove(buffer, buffer + pos - window, window);
    return window;
}

}  // namespace arclha::history
