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

// The param names a method of the family (see LhDecoderStateSize).
bool ValidParam(uint32_t param);
// Bytes decoded after the window before the history slides back.
uint32_t HistoryRoom(uint32_t windowSize);
// The param's symbol count, match length and distance codes and distance count width.
void SetMethodCodes(LhDecoderState& s, uint32_t param);

// Builds the lookup table of a canonical code from its lengths. kStepBad for a length
// above 16 or lengths that do not fill the code space exactly; lengths that are all 0
// leave the table as it was and set *empty.
Step MakeTable(uint32_t symbols, const uint8_t* lengths, uint32_t tableBits, uint16_t* table,
               LhLongCodes* codes, uint16_t* sorted, uint8_t* empty);

// A block's three code tables; each restarts whole when it returns kStepMore.
Step ReadLengthCodes(LhDecoderState& s);
Step ReadSymbolLengths(LhDecoderState& s);
Step ReadDistanceLengths(LhDecoderState& s);

// Decodes one symbol of the code in `table` (one of the state's two tables), consuming
// its bits. kStepBad for an entry that no valid stream can reach.
Step DecodeSymbol(LhBitReader& r, const uint16_t* table, uint32_t tableBits,
                  const LhLongCodes& codes, const uint16_t* sorted, bool empty, uint32_t* sym);

}  // namespace arclha::lh
