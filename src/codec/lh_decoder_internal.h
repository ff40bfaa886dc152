// Pieces of the decoder shared by its two source files: the careful bit reader, the codes
// of each method and the reading of a block's code tables.
#pragma once

#include <cstdint>

#include "codec/lh_decoder.h"

namespace arclha::lh {

// Results of one decoding step.
enum Step : int {
    kStepOk = 0,
    kStepBad = 1,   // the data cannot be valid
    kStepMore = 2,  // the step needs input that has not been offered yet
};

// Makes at least n bits (n <= 32) available, taking bytes one at a time. False when the
// input offered runs out first and more may follow; at the end of the stream the missing
// bits read as zeros.
inline bool Need(LhBitReader& r, uint32_t n) {
    while (r.bitCount < n && r.inLeft != 0) {
        r.bitBuf |= uint64_t{*r.inPtr++} << (56 - r.bitCount);
        r.bitCount += 8;
        --r.inLeft;
    }
    return r.bitCount >= n || r.isLast;
}

// The next n bits (1 <= n <= 32), not consumed.
inline uint32_t Peek(const LhBitReader& r, uint32_t n) {
    return static_cast<uint32_t>(r.bitBuf >> (64 - n));
}

// Consumes n bits (n <= 32); past the end of the stream they were zeros.
inline void Drop(LhBitReader& r, uint32_t n) {
    r.bitBuf <<= n;
    r.bitCount = r.bitCount > n ? r.bitCount - n : 0;
}

// Bits of the stream not yet consumed: those in the buffer and those still offered.
inline uint32_t BitsLeft(const LhBitReader& r) {
    return r.bitCount + 8 * r.inLeft;
}

// The symbol of a code longer than the table bits, from the next 16 bits v of a table
// entry that is kLhEntryLong. False if no length matches (cannot happen for a table that
// MakeTable built).
inline bool DecodeLong(const LhLongCodes& codes, const uint16_t* sorted, uint32_t tableBits,
                       uint32_t v, uint32_t* sym, uint32_t* len) {
    for (uint32_t l = tableBits + 1; l <= 16; ++l) {
        if (v < codes.start[l + 1]) {
            *sym = sorted[codes.offset[l] + ((v - codes.start[l]) >> (16 - l))];
            *len = l;
            return true;
        }
    }
    return false;
}

// The symbol table entry of symbol `sym` with a code of `len` bits.
inline uint32_t SymbolEntry(const LhDecoderState& s, uint32_t sym, uint32_t len) {
    if (sym < 256) return len | len << 8 | sym << 16;
    const uint32_t lengthEntry = s.lengthCode[sym - 256];
    const uint32_t extra = lengthEntry >> 10;
    return (len + extra) | kLhCodeMatch | len << 8 | (lengthEntry & 0x3FFu) << 16 |
           ((1u << extra) - 1) << 26;
}

// The param names a method of the family (see LhDecoderStateSize).
bool ValidParam(uint32_t param);
// Bytes decoded after the window before the history slides back.
uint32_t HistoryRoom(uint32_t windowSize);
// The param's symbol count, match length and distance codes and distance count width.
void SetMethodCodes(LhDecoderState& s, uint32_t param);

// A block's three code tables; each restarts whole when it returns kStepMore.
Step ReadLengthCodes(LhDecoderState& s);
Step ReadSymbolLengths(LhDecoderState& s);
Step ReadDistanceLengths(LhDecoderState& s);

// Decodes one symbol of a small code (ptTable), consuming its bits. kStepBad for an entry
// that no valid stream can reach.
Step DecodeSmallSymbol(LhBitReader& r, const LhDecoderState& s, uint32_t* sym);
// The same for the symbol code: *entry is its symbol's table entry. Its length bits are
// not taken.
Step DecodeSymbolCode(LhBitReader& r, const LhDecoderState& s, uint32_t* entry);

}  // namespace arclha::lh
