// Both CRCs are reflected, so one slicing-by-8 routine serves them: eight tables built at
// compile time, eight bytes per step, and the plain one-table step for the tail.
#include "codec/crc.h"

#include <array>

namespace arclha {
namespace {

template <typename Reg>
struct SliceTables {
    std::array<std::array<Reg, 256>, 8> t{};
};

template <typename Reg, Reg kPoly>
constexpr SliceTables<Reg> MakeSliceTables() {
    SliceTables<Reg> s;
    for (uint32_t i = 0; i < 256; ++i) {
        Reg r = static_cast<Reg>(i);
        for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? static_cast<Reg>((r >> 1) ^ kPoly) : r >> 1;
        s.t[0][i] = r;
    }
    for (int k = 1; k < 8; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            Reg prev = s.t[k - 1][i];
            s.t[k][i] = static_cast<Reg>((prev >> 8) ^ s.t[0][prev & 0xFF]);
        }
    }
    return s;
}

constexpr SliceTables<uint16_t> kCrc16Tables = MakeSliceTables<uint16_t, 0xA001>();
constexpr SliceTables<uint32_t> kCrc32Tables = MakeSliceTables<uint32_t, 0xEDB88320u>();

inline uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

template <typename Reg>
Reg UpdateReflected(const SliceTables<Reg>& s, Reg reg, const uint8_t* p, size_t n) {
    const auto& t = s.t;
    while (n >= 8) {
        uint32_t one = Load32(p) ^ reg;
        uint32_t two = Load32(p + 4);
        reg =
            static_cast<Reg>(t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^
                             t[4][one >> 24] ^ t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^
                             t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24]);
        p += 8;
        n -= 8;
    }
    while (n--) reg = static_cast<Reg>(t[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8));
    return reg;
}

}  // namespace

uint16_t Crc16(const void* bytes, uint16_t length, uint32_t crc) {
    return Crc16Update(static_cast<uint16_t>(crc), static_cast<const uint8_t*>(bytes), length);
}

uint16_t Crc16Update(uint16_t crc, const uint8_t* bytes, size_t length) {
    if (length == 0) return crc;
    return UpdateReflected(kCrc16Tables, crc, bytes, length);
}

uint32_t Crc32Update(uint32_t reg, const uint8_t* bytes, size_t length) {
    if (length == 0) return reg;
    return UpdateReflected(kCrc32Tables, reg, bytes, length);
}

}  // namespace arclha
