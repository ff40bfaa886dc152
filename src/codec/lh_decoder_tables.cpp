// The codes of each method, and reading a block's code tables and building their lookup
// tables.
#include <cstring>

#include "codec/lh_decoder_internal.h"

namespace arclha::lh {
namespace {

// A code of one symbol costs no bits: every table entry names it. A symbol outside the
// code cannot be decoded; its entries make any use of the code fail.
void FillSingle(uint16_t* table, uint32_t tableBits, uint32_t symbol, uint32_t symbols) {
    uint16_t entry = symbol < symbols ? static_cast<uint16_t>(symbol) : kLhEntryInvalid;
    for (uint32_t i = 0; i < (1u << tableBits); ++i) table[i] = entry;
}

// A small code (19 length codes or the distance classes): a count of `countBits` bits,
// then lengths of 3 bits, where 7 is followed by one more for every further 1 bit up to a
// 0 bit. After the third length of the length codes, 2 bits give further zero lengths.
Step ReadSmallLengths(LhDecoderState& s, uint32_t symbols, uint32_t countBits,
                      uint32_t zeroRunAfter) {
    LhBitReader& r = s.reader;
    if (!Need(r, countBits)) return kStepMore;
    uint32_t n = Peek(r, countBits);
    Drop(r, countBits);
    if (n == 0) {
        if (!Need(r, countBits)) return kStepMore;
        uint32_t c = Peek(r, countBits);
        Drop(r, countBits);
        std::memset(s.ptLen, 0, symbols);
        FillSingle(s.ptTable, kLhSmallTableBits, c, symbols);
        s.ptEmpty = 0;
        return kStepOk;
    }
    if (n > symbols) return kStepBad;
    uint32_t i = 0;
    while (i < n) {
        if (!Need(r, 16)) return kStepMore;
        uint32_t c = Peek(r, 3);
        if (c == 7) {
            // Count the 1 bits after the first three; ten or more would make a length
            // above 16, which no code may have.
            uint32_t rest = (Peek(r, 16) & 0x1FFFu) << 19;  // bits 4..16 at the top
            uint32_t ones = static_cast<uint32_t>(__builtin_clz(~rest));
            if (ones >= 10) return kStepBad;
            c += ones;
            Drop(r, 3 + ones + 1);
        } else {
            Drop(r, 3);
        }
        s.ptLen[i++] = static_cast<uint8_t>(c);
        if (i == zeroRunAfter) {
            if (!Need(r, 2)) return kStepMore;
            uint32_t z = Peek(r, 2);
            Drop(r, 2);
            if (i + z > symbols) return kStepBad;
            std::memset(s.ptLen + i, 0, z);
            i += z;
        }
    }
    std::memset(s.ptLen + i, 0, symbols - i);
    return MakeTable(symbols, s.ptLen, kLhSmallTableBits, s.ptTable, &s.ptLong, s.ptSorted,
                     &s.ptEmpty);
}

// The family's codes: match symbol s is the length s - 253; distance class 0 is the
// distance 1, class p >= 1 the distances 2^(p-1) + 1 .. 2^p, told apart by p - 1 extra
// bits; one class for each window bit and one more.
void SetFamilyCodes(LhDecoderState& s, uint32_t windowBits) {
    s.symbols = static_cast<uint16_t>(kLhSymbols);
    s.lengthExtraBits = 0;
    for (uint32_t c = 0; c < kLhSymbols - 256; ++c) s.lengthCode[c] = static_cast<uint16_t>(c + 3);
    s.distanceClasses = static_cast<uint8_t>(windowBits + 1);
    // -lh4- and -lh5- count their classes in 4 bits, the larger windows in 5.
    s.distanceCountBits = windowBits <= 13 ? 4 : 5;
    s.distanceCode[0] = 0;
    for (uint32_t p = 1; p <= windowBits; ++p) s.distanceCode[p] = (1u << (p - 1)) | (p - 1) << 24;
}

// LHARK's codes: match symbols 256..263 are the lengths 3..10; 264..287 come in fours,
// the k-th four (k = 1..6) with k extra bits, symbol s starting at (4 + s % 4) << k, plus
// 3; symbol 288 is the length 514. Distance classes 0..3 are the distances 1..4; class
// p >= 4 has (p - 2) / 2 extra bits over a start of (2 + p % 2) << that, plus 1. Two
// classes for each window bit reach the whole window.
void SetLharkCodes(LhDecoderState& s, uint32_t windowBits) {
    s.symbols = static_cast<uint16_t>(kLhLharkSymbols);
    s.lengthExtraBits = 6;
    for (uint32_t c = 256; c < kLhLharkSymbols; ++c) {
        uint32_t entry;
        if (c < 264) {
            entry = c - 253;
        } else if (c < 288) {
            const uint32_t k = (c - 260) / 4;
            entry = (((4 + c % 4) << k) + 3) | k << 10;
        } else {
            entry = kLhLongestMatch;
        }
        s.lengthCode[c - 256] = static_cast<uint16_t>(entry);
    }
    s.distanceClasses = static_cast<uint8_t>(2 * windowBits);
    s.distanceCountBits = 6;
    for (uint32_t p = 0; p < 2 * windowBits; ++p) {
        const uint32_t k = p < 4 ? 0 : (p - 2) / 2;
        s.distanceCode[p] = p < 4 ? p : ((2 + p % 2) << k) | k << 24;
    }
}

}  // namespace

bool ValidParam(uint32_t param) {
    const uint32_t bits = param & ~kLhLharkCodes;
    if (bits < kLhMinWindowBits || bits > kLhMaxWindowBits) return false;
    return (param & kLhLharkCodes) == 0 || bits <= kLhLharkWindowBits;
}

uint32_t HistoryRoom(uint32_t windowSize) {
    return windowSize / 2 > kLhMinHistoryRoom ? windowSize / 2 : kLhMinHistoryRoom;
}

void SetMethodCodes(LhDecoderState& s, uint32_t param) {
    const uint32_t windowBits = param & ~kLhLharkCodes;
    if ((param & kLhLharkCodes) != 0) {
        SetLharkCodes(s, windowBits);
    } else {
        SetFamilyCodes(s, windowBits);
    }
}

Step MakeTable(uint32_t symbols, const uint8_t* lengths, uint32_t tableBits, uint16_t* table,
               LhLongCodes* codes, uint16_t* sorted, uint8_t* empty) {
    uint32_t count[17] = {};
    for (uint32_t i = 0; i < symbols; ++i) {
        if (lengths[i] > 16) return kStepBad;
        ++count[lengths[i]];
    }
    // The code space is 2^16: a complete code fills it exactly.
    uint32_t space = 0;
    for (uint32_t l = 1; l <= 16; ++l) space += count[l] << (16 - l);
    if (space == 0) {
        *empty = 1;
        return kStepOk;
    }
    if (space != 0x10000) return kStepBad;
    *empty = 0;

    codes->start[1] = 0;
    codes->offset[1] = 0;
    for (uint32_t l = 1; l <= 16; ++l) {
        codes->start[l + 1] = codes->start[l] + (count[l] << (16 - l));
        codes->offset[l + 1] = static_cast<uint16_t>(codes->offset[l] + count[l]);
    }
    uint16_t next[18];
    std::memcpy(next, codes->offset, sizeof next);
    for (uint32_t i = 0; i < symbols; ++i) {
        if (lengths[i] != 0) sorted[next[lengths[i]]++] = static_cast<uint16_t>(i);
    }

    // Codes up to the table bits fill their runs of entries in canonical order; the rest
    // of the table, where the longer codes lie, is marked for the slower search.
    uint32_t k = 0;
    for (uint32_t l = 1; l <= tableBits; ++l) {
        uint32_t span = 1u << (tableBits - l);
        for (uint32_t j = codes->offset[l]; j < codes->offset[l] + count[l]; ++j) {
            uint16_t entry = static_cast<uint16_t>(sorted[j] | l << 10);
            for (uint32_t e = 0; e < span; ++e) table[k + e] = entry;
            k += span;
        }
    }
    for (; k < (1u << tableBits); ++k) table[k] = kLhEntryLong;
    return kStepOk;
}

Step DecodeSymbol(LhBitReader& r, const uint16_t* table, uint32_t tableBits,
                  const LhLongCodes& codes, const uint16_t* sorted, bool empty, uint32_t* sym) {
    if (!Need(r, 16)) return kStepMore;
    uint16_t entry = table[Peek(r, tableBits)];
    uint32_t len;
    if (entry < kLhEntryLong) {
        *sym = entry & 0x3FFu;
        len = entry >> 10;
    } else if (entry != kLhEntryLong ||
               !DecodeLong(codes, sorted, tableBits, Peek(r, 16), sym, &len)) {
        return kStepBad;
    }
    if (!empty) Drop(r, len);
    return kStepOk;
}

Step ReadLengthCodes(LhDecoderState& s) {
    return ReadSmallLengths(s, kLhLengthCodes, 5, 3);
}

Step ReadDistanceLengths(LhDecoderState& s) {
    return ReadSmallLengths(s, s.distanceClasses, s.distanceCountBits, 0);
}

// The symbol code: a 9-bit count, then lengths coded with the length codes, where codes
// 0, 1 and 2 stand for one zero length, 3..18 and 20..531 zero lengths, and code c >= 3
// for the length c - 2.
Step ReadSymbolLengths(LhDecoderState& s) {
    LhBitReader& r = s.reader;
    if (!Need(r, 9)) return kStepMore;
    uint32_t n = Peek(r, 9);
    Drop(r, 9);
    if (n == 0) {
        if (!Need(r, 9)) return kStepMore;
        uint32_t c = Peek(r, 9);
        Drop(r, 9);
        std::memset(s.cLen, 0, sizeof s.cLen);
        FillSingle(s.cTable, kLhSymbolTableBits, c, s.symbols);
        s.cEmpty = 0;
        return kStepOk;
    }
    if (n > s.symbols) return kStepBad;
    uint32_t i = 0;
    while (i < n) {
        uint32_t c;
        // The length code and its longest count field together.
        if (!Need(r, 16 + 9)) return kStepMore;
        Step st =
            DecodeSymbol(r, s.ptTable, kLhSmallTableBits, s.ptLong, s.ptSorted, s.ptEmpty != 0, &c);
        if (st != kStepOk) return st;
        if (c >= 3) {
            s.cLen[i++] = static_cast<uint8_t>(c - 2);
            continue;
        }
        uint32_t zeros = 1;
        if (c == 1) {
            zeros = Peek(r, 4) + 3;
            Drop(r, 4);
        } else if (c == 2) {
            zeros = Peek(r, 9) + 20;
            Drop(r, 9);
        }
        if (i + zeros > s.symbols) return kStepBad;
        std::memset(s.cLen + i, 0, zeros);
        i += zeros;
    }
    std::memset(s.cLen + i, 0, s.symbols - i);
    return MakeTable(s.symbols, s.cLen, kLhSymbolTableBits, s.cTable, &s.cLong, s.cSorted,
                     &s.cEmpty);
}

}  // namespace arclha::lh
