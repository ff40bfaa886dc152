// Pieces of the "-pm2-" decoder shared by its source files: the careful bit reader, what
// each command symbol means, the recent list, and the steps that read tables and single
// commands.
#pragma once

#include <bit>
#include <cstdint>

#include "codec/pm2_decoder.h"

namespace arclha::pm2 {

// Results of one decoding step.
enum Step : int {
    kStepOk = 0,
    kStepBad = 1,   // the data cannot be valid
    kStepMore = 2,  // the step needs input that has not been offered yet
    kStepEnd = 3,   // the step needs bits beyond the end of the stream
};

// Takes bytes one at a time until at least n bits (n <= 57) are in the buffer. False when
// the input offered runs out first (bits past it read as zeros). The bits past bitCount
// are zeros or, after the fast loop, the very bits of the bytes not yet taken.
inline bool Pull(Pm2BitReader& r, uint32_t n) {
    while (r.bitCount < n && r.inLeft != 0) {
        r.bitBuf |= uint64_t{*r.inPtr++} << (56 - r.bitCount);
        r.bitCount += 8;
        --r.inLeft;
    }
    return r.bitCount >= n;
}

// The next n bits (0 <= n <= 32), not consumed.
inline uint32_t Peek(const Pm2BitReader& r, uint32_t n) {
    return n == 0 ? 0 : static_cast<uint32_t>(r.bitBuf >> (64 - n));
}

// Consumes n bits (n <= 32) that Pull made available.
inline void Drop(Pm2BitReader& r, uint32_t n) {
    r.bitBuf <<= n;
    r.bitCount -= n;
}

// What a step that lacks bits reports: more input may come, or the stream has ended.
inline Step Short(const Pm2BitReader& r) {
    return r.isLast ? kStepEnd : kStepMore;
}

// Bits of the stream not yet consumed: those in the buffer and those still offered.
inline uint32_t BitsLeft(const Pm2BitReader& r) {
    return r.bitCount + 8 * r.inLeft;
}

// Reads an n-bit number (n <= 32).
inline Step ReadBits(Pm2BitReader& r, uint32_t n, uint32_t* value) {
    if (!Pull(r, n)) return Short(r);
    *value = Peek(r, n);
    Drop(r, n);
    return kStepOk;
}

// How each command symbol goes on: a base and a number of extra bits (added to the base)
// give the literal's place in the recent list or the copy's length, and a copy's distance
// is 6 bits, a class of the distance code, or the previous byte.
enum SymbolKind : uint8_t {
    kLiteral = 0,
    kCopyNear = 1,      // distance 1 + the next 6 bits
    kCopyClassed = 2,   // distance from a class of the distance code and its bits
    kCopyPrevious = 3,  // distance 1
};

struct SymbolMeaning {
    uint16_t base;
    uint8_t extraBits;
    uint8_t kind;
};

constexpr uint32_t kMeaningfulSymbols = 29;

constexpr SymbolMeaning kSymbols[kMeaningfulSymbols] = {
    {0, 3, kLiteral},        {8, 3, kLiteral},      {16, 4, kLiteral},     {32, 5, kLiteral},
    {64, 5, kLiteral},       {96, 5, kLiteral},     {128, 6, kLiteral},    {192, 6, kLiteral},
    {2, 0, kCopyNear},       {3, 0, kCopyClassed},  {4, 0, kCopyClassed},  {5, 0, kCopyClassed},
    {6, 0, kCopyClassed},    {7, 0, kCopyClassed},  {8, 0, kCopyClassed},  {9, 0, kCopyClassed},
    {10, 0, kCopyClassed},   {11, 0, kCopyClassed}, {12, 0, kCopyClassed}, {13, 0, kCopyClassed},
    {14, 0, kCopyClassed},   {15, 0, kCopyClassed}, {16, 0, kCopyClassed}, {17, 3, kCopyClassed},
    {25, 3, kCopyClassed},   {33, 5, kCopyClassed}, {65, 6, kCopyClassed}, {129, 7, kCopyClassed},
    {256, 0, kCopyPrevious},
};

// A distance class c gives the distance 1 + the next 6 bits (c = 0), or
// 1 + 2^(c + 5) + the next c + 5 bits.
inline uint32_t DistanceBits(uint32_t c) {
    return c == 0 ? 6 : c + 5;
}
inline uint32_t DistanceBase(uint32_t c) {
    return c == 0 ? 1 : (1u << (c + 5)) + 1;
}

// The symbol of a command code longer than the table bits, from the next 32 bits v.
// False where no code of the table leads.
inline bool DecodeLong(const Pm2CommandCode& code, uint32_t v, uint32_t* sym, uint32_t* len) {
    for (uint32_t l = kPm2CommandTableBits + 1; l <= code.maxLength; ++l) {
        if (v < code.limit[l]) {
            const uint32_t s = code.sorted[code.first[l] + ((v - code.limit[l - 1]) >> (32 - l))];
            if (s >= kMeaningfulSymbols) return false;
            *sym = s;
            *len = l;
            return true;
        }
    }
    return false;
}

// The recent list stamped afresh, `order` (256 byte values) from its front.
void StartRecent(Pm2RecentList& list, const uint8_t* order);
// When the stamps run out: stamped afresh in its present order.
void RestampRecent(Pm2RecentList& list);

// Set bits of v (no popcount instruction is assumed).
inline uint32_t CountBits(uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555u;
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<uint32_t>((v * 0x0101010101010101u) >> 56);
}

// The byte at `index` (0..255) of the recent list: the index-th stamp still held, counted
// from the newest.
inline uint8_t RecentAt(const Pm2RecentList& list, uint32_t index) {
    uint32_t word = (list.next - 1) >> 6;
    uint64_t bits = list.current[word];
    uint32_t left = index;
    for (;;) {
        const uint32_t n = CountBits(bits);
        if (left < n) break;
        if (word == 0) return 0;  // (every value holds a stamp: cannot happen)
        left -= n;
        bits = list.current[--word];
    }
    for (; left != 0; --left) bits &= ~(uint64_t{1} << (63 - std::countl_zero(bits)));
    return list.byteOf[word * 64 + 63 - static_cast<uint32_t>(std::countl_zero(bits))];
}

// Moves the n bytes, one after the other, to the front of the recent list.
inline void MoveToFront(Pm2RecentList& list, const uint8_t* bytes, uint32_t n) {
    uint32_t next = list.next;
    uint8_t front = list.byteOf[next - 1];
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if (b == front) continue;
        if (next == kPm2Stamps) {
            list.next = next;
            RestampRecent(list);
            next = list.next;
        }
        const uint32_t old = list.stampOf[b];
        list.current[old >> 6] &= ~(uint64_t{1} << (old & 63));
        list.current[next >> 6] |= uint64_t{1} << (next & 63);
        list.stampOf[b] = static_cast<uint16_t>(next);
        list.byteOf[next] = b;
        ++next;
        front = b;
    }
    list.next = next;
}

// A decoded command: a literal (distance 0, `value` its place in the recent list) or a
// copy of `value` bytes from `distance` bytes back.
struct Command {
    uint32_t value;
    uint32_t distance;
};

// The tables due at s.tableStage; restarts whole when it returns kStepMore (nothing in the
// state changes before all their bits are read).
Step ReadTables(Pm2State& s);

// One command, bit by bit from the careful reader.
Step ReadCommand(Pm2State& s, Command* command);

}  // namespace arclha::pm2
