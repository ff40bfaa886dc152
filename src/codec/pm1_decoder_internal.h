// Pieces of the -pm1- decoder shared by its two source files: the move-to-front list of
// byte values, the literal code of a stream, and the codes of runs and copies.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace arclha::pm1 {

// Byte values by how recently they were produced: rank 0 is the value produced last.
// Each value holds the stamp of its latest use, and a bit per stamp marks the stamps in
// use (with a count per 64 stamps), so that moving a value to the front costs the same
// whatever its rank, and the value of a rank is found by counting marks down from the
// newest stamp. Stamps are renumbered from 0 when they run out.
constexpr uint32_t kStampRange = 2048;
constexpr uint32_t kStampWords = kStampRange / 64;
struct MoveToFrontList {
    uint64_t inUse[kStampWords];      // bit s % 64 of word s / 64: stamp s is in use
    uint8_t inUseCount[kStampWords];  // the bits set in each word
    uint8_t valueAt[kStampRange];     // the value of each stamp in use
    uint16_t stampOf[256];
    uint32_t clock;  // the next stamp, above every stamp in use
};

// The order a stream starts from: printable ASCII, the control codes, then the upper
// half in the groups A0-DF, 80-9F and E0-FF.
void InitMoveToFront(MoveToFrontList* list);
// Gives the 256 values the stamps 0..255 in their order; the clock goes back to 256.
void RenumberStamps(MoveToFrontList* list);

// By byte value and k: the position of the set bit with k set bits below it (0 when
// there is none).
inline constexpr auto kSelectInByte = [] {
    std::array<std::array<uint8_t, 8>, 256> table{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t k = 0;
        for (uint32_t bit = 0; bit < 8; ++bit)
            if ((b >> bit) & 1) table[b][k++] = static_cast<uint8_t>(bit);
    }
    return table;
}();

// The position of the set bit of x that has k set bits above it (k < the bits set),
// without branches: the bytes' counts summed from the bottom up in one multiply find the
// byte, a table the bit in it.
inline uint32_t SelectFromTop(uint64_t x, uint32_t k) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    uint64_t counts = x - ((x >> 1) & 0x5555555555555555u);
    counts = (counts & 0x3333333333333333u) + ((counts >> 2) & 0x3333333333333333u);
    counts = (counts + (counts >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    const uint64_t sums = counts * kOnes;  // byte i: the bits set in bytes 0..i
    const uint32_t below = static_cast<uint32_t>(sums >> 56) - 1 - k;
    // The bytes whose sum exceeds `below` have their top bit set here (sums <= 64).
    const uint64_t past = ((sums | (kOnes << 7)) - kOnes * (below + 1)) & (kOnes << 7);
    const uint32_t shift = static_cast<uint32_t>(std::countr_zero(past)) - 7;
    const uint32_t before = shift == 0 ? 0 : static_cast<uint32_t>(sums >> (shift - 8)) & 0xFFu;
    return shift + kSelectInByte[static_cast<uint32_t>(x >> shift) & 0xFFu][below - before];
}

// Every byte produced, literal or copied, moves to rank 0: here the n bytes from
// `bytes` on, in their order (the clock kept out of memory while they are counted).
inline void MoveToFront(MoveToFrontList& list, const uint8_t* bytes, uint32_t n) {
    uint32_t clock = list.clock;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t value = bytes[i];
        uint32_t old = list.stampOf[value];
        if (old + 1 == clock) continue;
        if (clock == kStampRange) {
            list.clock = clock;
            RenumberStamps(&list);
            clock = list.clock;
            old = list.stampOf[value];
        }
        list.inUse[old >> 6] &= ~(uint64_t{1} << (old & 63));
        --list.inUseCount[old >> 6];
        const uint32_t now = clock++;
        list.inUse[now >> 6] |= uint64_t{1} << (now & 63);
        ++list.inUseCount[now >> 6];
        list.valueAt[now] = value;
        list.stampOf[value] = static_cast<uint16_t>(now);
    }
    list.clock = clock;
}

// The value of a rank (0..255), moved to rank 0.
inline uint8_t TakeRank(MoveToFrontList& list, uint32_t rank) {
    uint32_t word = (list.clock - 1) >> 6;
    // 256 stamps are always in use, so the count ends within the words.
    while (rank >= list.inUseCount[word]) rank -= list.inUseCount[word--];
    const uint8_t value = list.valueAt[word * 64 + SelectFromTop(list.inUse[word], rank)];
    MoveToFront(list, &value, 1);
    return value;
}

// The literals of a stream: a code chosen by the stream's first 5 bits picks one of six
// ranges of ranks, and the bits after it pick the rank in the range. Indexed by the next
// 11 bits: the rank (low byte) and the bits the literal takes (high byte).
constexpr uint32_t kLiteralCodeBits = 11;
struct LiteralCode {
    uint16_t entry[1u << kLiteralCodeBits];
};

// choice: the stream's first 5 bits (0..31).
void BuildLiteralCode(uint32_t choice, LiteralCode* code);

// Bits [skip, skip + n) of the top-aligned v, 1 <= n, skip + n <= 64.
constexpr uint32_t Field(uint64_t v, uint32_t skip, uint32_t n) {
    return static_cast<uint32_t>((v << skip) >> (64 - n));
}

struct Code {
    uint32_t value;
    uint32_t bits;
};

// A run this long is not followed by a copy: it may have ended only for its length.
constexpr uint32_t kLongestRun = 216;

// The length of a run of literals (1..216) from the bits after its type bit (1): 2 bits
// for 1..3, 5 for 4..10, 9 for 11..24, 15 for 25..88, 16 for 89..216.
constexpr Code RunLength(uint64_t v) {
    uint32_t x = Field(v, 0, 2);
    if (x < 3) return {x + 1, 2};
    x = Field(v, 2, 3);
    if (x < 7) return {x + 4, 5};
    x = Field(v, 5, 4);
    if (x < 14) return {x + 11, 9};
    if (x == 14) return {Field(v, 9, 6) + 25, 15};
    return {Field(v, 9, 7) + 89, 16};
}

// The distances of a copy come in six ranges. Ranges 0 and 1 copy two bytes, ranges 2
// to 5 carry a length (3..244). A range is offered once the output reaches its base;
// while the output is shorter than base + 2^maxBits, its offsets take the fewest bits
// from minBits up that reach back to the first byte.
struct DistanceRange {
    uint16_t base;
    uint8_t minBits;
    uint8_t maxBits;
};
inline constexpr DistanceRange kDistanceRanges[6] = {
    {0, 6, 6}, {64, 8, 8}, {0, 6, 6}, {64, 8, 9}, {576, 8, 11}, {2624, 8, 13},
};
// From this much output on every range is offered.
constexpr uint32_t kAllRangesOffered = 2624;
// From this much output on the offsets of every range take their most bits.
constexpr uint32_t kAllOffsetsWhole = 2624 + (1u << 12);

constexpr uint32_t DistanceBits(uint32_t range, uint32_t produced) {
    const DistanceRange& d = kDistanceRanges[range];
    uint32_t bits = d.minBits;
    while (bits < d.maxBits && d.base + (1u << bits) <= produced) ++bits;
    return bits;
}

// The range and length of a copy, the bits they take, then the distance.
struct Copy {
    uint32_t range;
    uint32_t length;    // 2..244
    uint32_t headBits;  // the bits of range and length
    uint32_t distance;  // 1..10816 bytes back
    uint32_t bits;      // the bits of the whole code, at most 34
};

// A copy's code from the top-aligned bits v (after the type bit 0 of a command, or after
// a run of literals), with `produced` bytes before it. The distance is not checked.
constexpr Copy DecodeCopy(uint64_t v, uint32_t produced) {
    uint32_t used = 0;
    auto take = [&](uint32_t n) {
        uint32_t x = Field(v, used, n);
        used += n;
        return x;
    };
    uint32_t range;
    if (take(1) == 0) {
        if (produced >= kDistanceRanges[4].base && take(1) != 0)
            range = 4;
        else
            range = produced >= kDistanceRanges[1].base ? take(1) : 0;
    } else if (produced >= kDistanceRanges[3].base && take(1) == 0) {
        range = 3;
    } else if (produced >= kDistanceRanges[5].base && take(1) == 0) {
        range = 5;
    } else {
        range = 2;
    }

    uint32_t length = 2;
    if (range >= 2) {
        uint32_t x = take(2);
        if (x < 3)
            length = x + 3;
        else if ((x = take(3)) < 5)
            length = x + 6;
        else if (x == 5)
            length = take(2) + 11;
        else if (x == 6)
            length = take(3) + 15;
        else if ((x = take(6)) < 62)
            length = x + 23;
        else if (x == 62)
            length = take(5) + 85;
        else
            length = take(7) + 117;
    }
    const uint32_t headBits = used;
    const uint32_t distance = kDistanceRanges[range].base + take(DistanceBits(range, produced)) + 1;
    return {range, length, headBits, distance, used};
}

// The common short codes by their first bits, for a lookup in place of the branches
// above: a run's length | its bits << 8, or 0 for a longer code.
constexpr uint32_t kRunHeadBits = 9;
extern const std::array<uint16_t, 1u << kRunHeadBits> kRunHeads;
// Once every range is offered: a copy's length | range << 8 | head bits << 11, or 0 for
// a longer head.
constexpr uint32_t kCopyHeadBits = 11;
extern const std::array<uint16_t, 1u << kCopyHeadBits> kCopyHeads;

}  // namespace arclha::pm1
