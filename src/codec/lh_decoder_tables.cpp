// The codes of each method, and reading a block's code tables and building their lookup
// tables.
#include <cstring>

#include "codec/lh_decoder_internal.h"

namespace arclha::lh {
namespace {

// A code of one symbol costs no bits: every table entry names it. A symbol outside the
// code cannot be decoded; its entries make any use of the code fail.
template <typename Entry>
void FillTable(Entry* table, uint32_t tableBits, Entry entry) {
    for (uint32_t i = 0; i < (1u << tableBits); ++i) table[i] = entry;
}

// Builds the lookup table of a canonical code from its lengths; entry(symbol, length)
// gives a table entry. kStepBad for a length above 16 or lengths that do not fill the code
// space exactly; lengths that are all 0 leave the table as it was and set *empty.
template <typename Entry, typename MakeEntry>
Step MakeTable(uint32_t symbols, const uint8_t* lengths, uint32_t tableBits, Entry* table,
               Entry longEntry, LhLongCodes* codes, uint16_t* sorted, uint8_t* empty,
               MakeEntry entryOf) {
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
    Entry* at = table;
    for (uint32_t l = 1; l <= tableBits; ++l) {
        const uint32_t span = 1u << (tableBits - l);
        for (uint32_t j = codes->offset[l]; j < codes->offset[l] + count[l]; ++j) {
            const Entry entry = entryOf(sorted[j], l);
            for (uint32_t e = 0; e < span; ++e) at[e] = entry;
            at += span;
        }
    }
    for (Entry* const end = table + (1u << tableBits); at < end; ++at) *at = longEntry;
    return kStepOk;
}

Step MakeSmallTable(LhDecoderState& s, uint32_t symbols) {
    return MakeTable(symbols, s.ptLen, kLhSmallTableBits, s.ptTable, kLhEntryLong, &s.ptLong,
                     s.ptSorted, &s.ptEmpty, [](uint32_t sym, uint32_t len) {
                         return static_cast<uint16_t>(sym | len << 10);
                     });
}

// The distance table from ptTable once it holds the distance code.
void MakeDistanceTable(LhDecoderState& s) {
    for (uint32_t i = 0; i < (1u << kLhSmallTableBits); ++i) {
        const uint16_t entry = s.ptTable[i];
        const uint32_t p = entry & 0x3FFu;
        if (entry >= kLhEntryLong || p >= s.distanceClasses) {
            s.distanceTable[i] = kLhDistanceSpecial;
            continue;
        }
        const uint32_t distanceEntry = s.distanceCode[p];
        const uint32_t extra = distanceEntry >> 24;
        s.distanceTable[i] = ((entry >> 10) + extra) | uint64_t{(1u << extra) - 1} << 8 |
                             uint64_t{(distanceEntry & 0xFFFFFFu) + 1} << 32;
    }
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
        FillTable(s.ptTable, kLhSmallTableBits,
                  c < symbols ? static_cast<uint16_t>(c) : kLhEntryInvalid);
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
    return MakeSmallTable(s, symbols);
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

// Joins to each match entry the distance class that the rest of the table bits decide
// (the methods without length bits only), so that the fast loop takes both at once. The
// entries of a code of l bits are a run of 2^(12-l); the k-th of a run leaves the bits
// k << l for the class, so one pattern of classes serves every run of a length.
void JoinDistances(LhDecoderState& s) {
    constexpr uint32_t kToSmall = kLhSymbolTableBits - kLhSmallTableBits;
    constexpr uint32_t kSmallEntries = 1u << kLhSmallTableBits;
    // What an entry gains from each class table entry, and the length of its code (past
    // the table bits where it cannot be joined).
    uint32_t classPart[kSmallEntries];
    uint8_t classLen[kSmallEntries];
    for (uint32_t i = 0; i < kSmallEntries; ++i) {
        const uint16_t entry = s.ptTable[i];
        const uint32_t p = entry & 0x3FFu;
        const bool usable = entry < kLhEntryLong && p < s.distanceClasses;
        const uint32_t len = usable ? entry >> 10 : kLhSymbolTableBits + 1;
        const uint32_t extra = usable ? s.distanceCode[p] >> 24 : 0;
        classPart[i] = (len + extra) | kLhCodeJoined | extra << 14 | (usable ? p : 0) << 19;
        classLen[i] = static_cast<uint8_t>(len);
    }
    uint32_t joined[1u << (kLhSymbolTableBits - 1)];
    uint32_t* at = s.cTable;
    for (uint32_t l = 1; l <= kLhSymbolTableBits; ++l) {
        const uint32_t span = 1u << (kLhSymbolTableBits - l);
        const uint32_t first = s.cLong.offset[l];
        const uint32_t last = s.cLong.offset[l + 1];
        uint32_t j = first;
        while (j < last && s.cSorted[j] < 256) ++j;  // the literals come first
        at += span * (j - first);
        if (j == last) continue;
        // 0 where the class code does not fit.
        for (uint32_t k = 0; k < span; ++k) {
            const uint32_t i = (k << l) >> kToSmall;
            joined[k] = l + classLen[i] <= kLhSymbolTableBits ? classPart[i] : 0;
        }
        for (; j < last; ++j, at += span) {
            const uint32_t plain = at[0];
            const uint32_t symbol =
                l | kLhCodeMatch | l << 8 | (((plain >> 16) & 0x3FFu) - 3) << 24;
            for (uint32_t k = 0; k < span; ++k) {
                at[k] = joined[k] != 0 ? symbol + joined[k] : plain;
            }
        }
    }
}

}  // namespace

bool ValidParam(uint32_t param) {
    const uint32_t bits = param & ~kLhLharkCodes;
    if (bits < kLhMinWindowBits || bits > kLhMaxWindowBits) return false;
    return (param & kLhLharkCodes) == 0 || bits <= kLhLharkWindowBits;
}

uint32_t HistoryRoom(uint32_t windowSize) {
    // A slide moves a window's bytes: up to 64 KiB windows get as much room again, so it
    // moves at most one byte per byte decoded; the larger ones half as much, to keep the
    // block small.
    if (windowSize > 65536) return windowSize / 2;
    return windowSize > kLhMinHistoryRoom ? windowSize : kLhMinHistoryRoom;
}

void SetMethodCodes(LhDecoderState& s, uint32_t param) {
    const uint32_t windowBits = param & ~kLhLharkCodes;
    if ((param & kLhLharkCodes) != 0) {
        SetLharkCodes(s, windowBits);
    } else {
        SetFamilyCodes(s, windowBits);
    }
}

Step DecodeSmallSymbol(LhBitReader& r, const LhDecoderState& s, uint32_t* sym) {
    if (!Need(r, 16)) return kStepMore;
    const uint16_t entry = s.ptTable[Peek(r, kLhSmallTableBits)];
    uint32_t len;
    if (entry < kLhEntryLong) {
        *sym = entry & 0x3FFu;
        len = entry >> 10;
    } else if (entry != kLhEntryLong ||
               !DecodeLong(s.ptLong, s.ptSorted, kLhSmallTableBits, Peek(r, 16), sym, &len)) {
        return kStepBad;
    }
    if (s.ptEmpty == 0) Drop(r, len);
    return kStepOk;
}

Step DecodeSymbolCode(LhBitReader& r, const LhDecoderState& s, uint32_t* entry) {
    if (!Need(r, 16)) return kStepMore;
    uint32_t e = s.cTable[Peek(r, kLhSymbolTableBits)];
    if ((e & kLhCodeSpecial) != 0) {
        uint32_t sym, len;
        if (e != kLhCodeLong ||
            !DecodeLong(s.cLong, s.cSorted, kLhSymbolTableBits, Peek(r, 16), &sym, &len)) {
            return kStepBad;
        }
        e = SymbolEntry(s, sym, len);
    } else if ((e & kLhCodeJoined) != 0) {
        e = SymbolEntry(s, 256 + (e >> 24), (e >> 8) & 0x1Fu);
    }
    if (s.cEmpty == 0) Drop(r, (e >> 8) & 0x1Fu);
    *entry = e;
    return kStepOk;
}

Step ReadLengthCodes(LhDecoderState& s) {
    return ReadSmallLengths(s, kLhLengthCodes, 5, 3);
}

Step ReadDistanceLengths(LhDecoderState& s) {
    const Step step = ReadSmallLengths(s, s.distanceClasses, s.distanceCountBits, 0);
    if (step != kStepOk || s.ptEmpty != 0) return step;
    MakeDistanceTable(s);
    // A symbol code that took no bits is the one built before it, already joined.
    if (s.cEmpty == 0 && s.lengthExtraBits == 0) JoinDistances(s);
    return step;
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
        FillTable(s.cTable, kLhSymbolTableBits,
                  c < s.symbols ? SymbolEntry(s, c, 0) : kLhCodeInvalid);
        // No codes of any length: nothing for JoinDistances to walk (nor longer codes).
        std::memset(&s.cLong, 0, sizeof s.cLong);
        s.cEmpty = 0;
        return kStepOk;
    }
    if (n > s.symbols) return kStepBad;
    uint32_t i = 0;
    while (i < n) {
        uint32_t c;
        // The length code and its longest count field together.
        if (!Need(r, 16 + 9)) return kStepMore;
        Step st = DecodeSmallSymbol(r, s, &c);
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
    return MakeTable(s.symbols, s.cLen, kLhSymbolTableBits, s.cTable, kLhCodeLong, &s.cLong,
                     s.cSorted, &s.cEmpty,
                     [&s](uint32_t sym, uint32_t len) { return SymbolEntry(s, sym, len); });
}

}  // namespace arclha::lh
