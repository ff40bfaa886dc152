// LHA headers of every level (0 to 3) built byte by byte from the format, little-endian,
// apart from the library's writer: any extended headers in any order, the OS byte, the
// level-0 extension area and level-1 extra bytes, a level-2 size that states more or less
// than the header holds. Only the standard library: the unit, API and interop tests all
// build their archives here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lha_builder {

using Bytes = std::vector<uint8_t>;

// A little-endian number of `width` bytes.
inline void PutLe(Bytes& b, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline Bytes Le(uint64_t v, int width) {
    Bytes b(size_t(width), 0);
    PutLe(b, 0, v, width);
    return b;
}

// CRC-16/ARC (reflected 0x8005), the data's and the header's CRC of LHA.
inline uint16_t Crc16(const Bytes& data, uint16_t crc = 0) {
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// One extended header: its type and data. A header CRC (type 0) with no data is computed
// over the whole header when it is built; with data it is written as given.
struct Extension {
    uint8_t type;
    Bytes data;
};

inline Extension Ext(uint8_t type, const Bytes& data) {
    return {type, data};
}
inline Extension Ext(uint8_t type, const std::string& text) {
    return {type, Bytes(text.begin(), text.end())};
}
inline Extension HeaderCrc() {
    return {0, {}};
}

// The fields of one header, as stored.
struct Header {
    int level = 2;
    std::string method = "-lh5-";  // its first five characters
    uint32_t packed = 0;           // the data's size (level 1 adds the extended headers)
    uint32_t original = 0;
    uint32_t time = 0;  // levels 0 and 1: DOS date << 16 | DOS time; levels 2 and 3: Unix
    uint8_t attributes = 0x20;
    std::string nameField;  // levels 0 and 1
    uint16_t crc = 0;
    uint8_t os = 'U';                   // levels 1 to 3
    Bytes area;                         // level 0: extension area; level 1: extra bytes
    std::vector<Extension> extensions;  // levels 1 to 3, in order (a level-2 name is one)
    int sizeAdjust = 0;                 // level 2: added to the size the header states
};

inline bool ComputedCrc(const Extension& e) {
    return e.type == 0 && e.data.empty();
}

// The header's bytes, without the entry's data.
inline Bytes Build(const Header& h) {
    const int sizeBytes = h.level == 3 ? 4 : 2;
    // The chain: each extended header is its type, its data and the next one's size.
    Bytes chain;
    std::vector<size_t> crcAt;
    std::vector<uint64_t> sizes;
    for (const Extension& e : h.extensions) {
        const size_t start = chain.size();
        chain.push_back(e.type);
        if (ComputedCrc(e)) {
            crcAt.push_back(start + 1);
            chain.insert(chain.end(), 2, 0);
        } else {
            chain.insert(chain.end(), e.data.begin(), e.data.end());
        }
        chain.insert(chain.end(), size_t(sizeBytes), 0);
        sizes.push_back(chain.size() - start);
    }
    size_t end = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        end += size_t(sizes[i]);
        PutLe(chain, end - size_t(sizeBytes), i + 1 < sizes.size() ? sizes[i + 1] : 0, sizeBytes);
    }
    const uint64_t firstSize = sizes.empty() ? 0 : sizes[0];

    // The fields at offsets 2 to 20, the same at every level.
    auto common = [&](Bytes& b) {
        for (size_t i = 0; i < 5; ++i) b[2 + i] = i < h.method.size() ? uint8_t(h.method[i]) : 0;
        PutLe(b, 11, h.original, 4);
        PutLe(b, 15, h.time, 4);
        b[19] = h.attributes;
        b[20] = uint8_t(h.level);
    };
    Bytes out;
    if (h.level <= 1) {
        // The first byte counts what follows the first two: up to the area at level 0, up
        // to and with the first extended header's size at level 1; the second is their sum.
        const size_t n = h.nameField.size();
        const size_t total = 24 + n + (h.level == 1 ? 3 : 0) + h.area.size();
        out.assign(total, 0);
        common(out);
        PutLe(out, 7, h.packed + (h.level == 1 ? chain.size() : 0), 4);
        out[0] = uint8_t(total - 2);
        out[21] = uint8_t(n);
        for (size_t i = 0; i < n; ++i) out[22 + i] = uint8_t(h.nameField[i]);
        PutLe(out, 22 + n, h.crc, 2);
        size_t at = 24 + n;
        if (h.level == 1) out[at++] = h.os;
        for (uint8_t byte : h.area) out[at++] = byte;
        if (h.level == 1) PutLe(out, total - 2, firstSize, 2);
        uint8_t sum = 0;
        for (size_t i = 2; i < total; ++i) sum = uint8_t(sum + out[i]);
        out[1] = sum;
    } else {
        // Level 2: the total size in 16 bits at 0, the first extended size at 24; level 3:
        // a word size of 4 at 0, the total in 32 bits at 24, the first size at 28.
        const size_t base = h.level == 2 ? 24 : 28;
        out.assign(base + size_t(sizeBytes), 0);
        common(out);
        PutLe(out, 7, h.packed, 4);
        PutLe(out, 21, h.crc, 2);
        out[23] = h.os;
        PutLe(out, base, firstSize, sizeBytes);
    }
    const size_t chainAt = out.size();
    out.insert(out.end(), chain.begin(), chain.end());
    if (h.level == 2) PutLe(out, 0, uint64_t(int64_t(out.size()) + h.sizeAdjust), 2);
    if (h.level == 3) {
        PutLe(out, 0, 4, 2);
        PutLe(out, 24, out.size(), 4);
    }
    const uint16_t crc = Crc16(out);
    for (size_t at : crcAt) PutLe(out, chainAt + at, crc, 2);
    return out;
}

// One entry: its header, then its data.
inline Bytes Entry(const Header& h, const Bytes& data) {
    Bytes out = Build(h);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The checksum of a level-0 or level-1 header recomputed after a test changed its bytes
// (over the count the first byte states).
inline void ResealChecksum(Bytes& h) {
    uint8_t sum = 0;
    for (size_t i = 2; i < size_t(h[0]) + 2; ++i) sum = uint8_t(sum + h[i]);
    h[1] = sum;
}

// The header CRC of a level-2 header of `length` bytes whose last extended header is the
// CRC one, recomputed after a test changed its bytes.
inline void ResealHeaderCrc(Bytes& h, size_t length) {
    const size_t at = length - 4;  // its data, before the final zero size
    h[at] = h[at + 1] = 0;
    PutLe(h, at, Crc16(Bytes(h.begin(), h.begin() + std::ptrdiff_t(length))), 2);
}

}  // namespace lha_builder
