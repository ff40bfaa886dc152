#include "codec/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace arclha {
namespace {

// Bit-at-a-time forms of the two reflected CRCs, to check the table-driven ones against.
uint16_t SlowCrc16(uint16_t crc, const uint8_t* p, size_t n) {
    while (n--) {
        crc ^= *p++;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

uint32_t SlowCrc32(uint32_t reg, const uint8_t* p, size_t n) {
    while (n--) {
        reg ^= *p++;
        for (int i = 0; i < 8; ++i) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    return reg;
}

const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc, CheckValuesOfTheStandardCatalogue) {
    EXPECT_EQ(Crc16(kCheck, 9, 0), 0xBB3D);  // CRC-16/ARC
    EXPECT_EQ(Crc16Update(0, kCheck, 9), 0xBB3D);
    EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, kCheck, 9), 0xCBF43926u);  // CRC-32/ISO-HDLC
}

TEST(Crc, Crc16TakesOnlyTheLowBitsOfTheStartValueAndLengthZeroKeepsIt) {
    EXPECT_EQ(Crc16(kCheck, 9, 0xABCD0000u), 0xBB3D);
    EXPECT_EQ(Crc16(kCheck, 0, 0x1234), 0x1234);
    EXPECT_EQ(Crc16(nullptr, 0, 0xFFFF5678u), 0x5678);
    EXPECT_EQ(Crc32Update(0x89ABCDEFu, nullptr, 0), 0x89ABCDEFu);
}

// Every length up to a few slices, at every alignment, split anywhere, continuing from a
// nonzero start: the sliced loop and its byte tail must agree with the plain definition.
TEST(Crc, AgreesWithTheBitwiseDefinitionForAnyLengthAlignmentAndSplit) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(200);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t len = 0; len + offset <= 80; ++len) {
            const uint8_t* p = data.data() + offset;
            ASSERT_EQ(Crc16Update(0x1D0F, p, len), SlowCrc16(0x1D0F, p, len))
                << offset << " " << len;
            ASSERT_EQ(Crc32Update(0x12345678u, p, len), SlowCrc32(0x12345678u, p, len))
                << offset << " " << len;
            size_t cut = len / 3;
            ASSERT_EQ(Crc16Update(Crc16Update(0x1D0F, p, cut), p + cut, len - cut),
                      SlowCrc16(0x1D0F, p, len));
            ASSERT_EQ(Crc32Update(Crc32Update(7, p, cut), p + cut, len - cut),
                      SlowCrc32(7, p, len));
        }
    }
}

TEST(Crc, Crc16CoversItsLongestLength) {
    std::vector<uint8_t> data(65535);
    std::mt19937 rng(3);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(Crc16(data.data(), 65535, 0), SlowCrc16(0, data.data(), data.size()));
}

}  // namespace
}  // namespace arclha
