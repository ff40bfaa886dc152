// The "-lh5-" / "-lh4-" decoder: a resumable codec of the transfer engine.
//
// The caller allocates a zero-filled block of DecoderStateSize() bytes, calls InitDecoder
// on it, and then calls DecodeChunk once per input chunk (and again for the last chunk
// until it reports the end). The decoder allocates nothing and uses no globals; input it
// did not consume must be offered again at the next call, followed by the next bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace arclha {

// The dictionary: matches reach at most this far back.
constexpr uint32_t kLhWindowSize = 8192;
constexpr uint32_t kLhSymbols = 510;         // 256 literals + match lengths 3..256
constexpr uint32_t kLhLengthCodes = 19;      // the code that carries symbol code lengths
constexpr uint32_t kLhDistanceClasses = 14;  // distance codes 0..13
constexpr uint32_t kLhSymbolTableBits = 12;
constexpr uint32_t kLhSmallTableBits = 8;
// History kept as a straight buffer (the last kLhWindowSize bytes produced, then room to
// decode into) so that matches copy without wrapping; it slides back when full.
constexpr uint32_t kLhHistoryRoom = 24576;
// Past the end of the room: matches are copied in whole 8-byte steps and a match cut
// by the output room is copied in full, so writes may run this far ahead.
constexpr uint32_t kLhHistorySlack = 272;

// Where decoding stands between calls.
enum LhPhase : uint16_t {
    kLhPhaseCopy = 0,             // copying a match, or between symbols
    kLhPhaseBlockSize = 1,        // reading a block size
    kLhPhaseLengthCodes = 2,      // reading the length-code lengths
    kLhPhaseSymbolLengths = 3,    // reading the symbol lengths
    kLhPhaseDistanceLengths = 4,  // reading the distance-class lengths
    kLhPhaseSymbol = 5,           // decoding a symbol
    kLhPhaseDistance = 6,         // decoding a distance
    kLhPhaseFailed = 7,           // bad data was found; nothing more is decoded
};

// The input cursor, saved and restored as one unit. Between calls only bitBuf and
// bitCount matter: the pointers are set anew at every call.
struct LhBitReader {
    const uint8_t* inStart;  // the input offered in this call
    const uint8_t* inPtr;    // the next byte to take
    uint32_t inLeft;         // bytes not yet taken
    uint32_t isLast;         // the offered input ends the stream: missing bits read as 0
    uint64_t bitBuf;         // the next bits of the stream, first bit in the top position
    uint32_t bitCount;       // bits at the top of bitBuf taken from the input
};

// What a code needs beyond its direct lookup table: codes longer than the table bits are
// found by their canonical ranges, one length at a time.
struct LhLongCodes {
    uint32_t start[18];   // first code of each length, left-aligned in 16 bits
    uint16_t offset[18];  // index in the sorted symbols of the first code of each length
};

struct DecoderState {
    uint16_t phase;           // LhPhase
    uint16_t blockRemaining;  // symbols still to decode in the block (0 = 65536 while
                              // the block's first symbol is pending)
    LhBitReader reader;
    LhBitReader savedCursor;  // taken at the start of the phases that restart whole
    uint16_t copyDistance;    // how far back the current match copies from (1..8192)
    uint16_t copyLeft;        // bytes of the current match still to produce
    uint32_t windowPos;       // where the next byte produced is stored in `window`
    uint8_t window[kLhWindowSize + kLhHistoryRoom + kLhHistorySlack];
    uint8_t ptLen[kLhLengthCodes];  // lengths of the small code being read
    uint8_t cLen[kLhSymbols];       // lengths of the symbol code
    // Table entries: symbol | length << 10 for codes up to the table bits; kLhEntryLong
    // where longer codes start; kLhEntryInvalid for a single-symbol code whose symbol is
    // out of range.
    uint16_t cTable[1u << kLhSymbolTableBits];
    uint16_t ptTable[1u << kLhSmallTableBits];
    LhLongCodes cLong;
    LhLongCodes ptLong;
    uint16_t cSorted[kLhSymbols];  // symbols by code length, then by value
    uint16_t ptSorted[kLhLengthCodes];
    // A code in which no symbol has a length keeps the table of the code built before
    // it; decoding with it then takes no bits.
    uint8_t cEmpty;
    uint8_t ptEmpty;
};

constexpr uint16_t kLhEntryLong = 0x8000;
constexpr uint16_t kLhEntryInvalid = 0xFFFF;

// Size in bytes of the state block.
uint16_t DecoderStateSize();
// Clears the block and readies it for a new stream. The method digit (4 or 5) does not
// change the decoding: both methods are read with the 8192-byte window.
void InitDecoder(void* state, uint32_t methodDigit);
// The codec call. input/*inCount: the bytes offered; on return *inCount is the number
// consumed. output/*outCount: the room; on return *outCount is the number produced.
// *ok is set to 1, or 0 for bad data (then nothing is reported produced). Returns 1 when
// the stream is finished (or broken), else 0.
uint32_t DecodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output, uint16_t* outCount,
                     void* state, uint8_t isLast, uint32_t* ok);

}  // namespace arclha
