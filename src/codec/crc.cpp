// Both CRCs are reflected, so one slicing-by-16 routine serves them: sixteen tables built at
// compile time, sixteen bytes per step, and the plain one-table step for the tail.
#include "codec/crc.h"

#include <array>

namespace arclha {
namespace {

template <typename Reg>
struct SliceTables {
    std::array<std::array<Reg, 256>, 16> t{};
};

template <typename Reg, Reg kPoly>
constexpr SliceTables<Reg> MakeSliceTables() {
    SliceTables<Reg> s;
    for (uint32_t i = 0; i < 256; ++i) {
        Reg r = static_cast<Reg>(i);
        for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? static_cast<Reg>((r >> 1) ^ kPoly) : r >> 1;
        s.t[0][i] = r;
    }
    for (int k = 1; k < 16; ++k) {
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

// Each table term is a load; what limits the step is the chain from one value of reg to
// the next. Only the first bytes of a step meet reg (two for CRC-16, four for CRC-32), so
// the terms of the other bytes are combined first, in pairs, and theirs join last.
template <typename Reg>
Reg UpdateReflected(const SliceTables<Reg>& s, Reg reg, const uint8_t* p, size_t n) {
    const auto& t = s.t;
    while (n >= 16) {
        const uint32_t a = Load32(p) ^ reg;
        const uint32_t b = Load32(p + 4);
        const uint32_t c = Load32(p + 8);
        const uint32_t d = Load32(p + 12);
        const uint32_t rest =
            ((t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF]) ^
             (t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24])) ^
            ((t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF]) ^ (t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24])) ^
            ((t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF]) ^ (t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24]));
        const uint32_t high = t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24];
        const uint32_t low = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF];
        reg = static_cast<Reg>(low ^ (high ^ rest));
        p += 16;
        n -= 16;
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
