// CRC-16/ARC (LHA) and CRC-32/ISO-HDLC (ZIP), table-driven.
#pragma once

#include <cstddef>
#include <cstdint>

namespace arclha {

// Continues `crc` (its low 16 bits) over the bytes; a length of 0 returns it unchanged.
uint16_t Crc16(const void* bytes, uint16_t length, uint32_t crc);
// The same without the 16-bit length limit.
uint16_t Crc16Update(uint16_t crc, const uint8_t* bytes, size_t length);
// Advances the ZIP CRC-32 register (no initial value or final complement applied here).
uint32_t Crc32Update(uint32_t reg, const uint8_t* bytes, size_t length);

}  // namespace arclha
