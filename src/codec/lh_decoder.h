// The decoder of the static-Huffman block family ("-lh4-" to "-lh7-", "-lhx-" and LHARK's
// "-lk7-"): a resumable codec of the transfer engine.
//
// The methods share one block format and differ in the window, in the number of distance
// classes and the width of their count, and (LHARK) in how match lengths and distances are
// coded; the param of LhDecoderStateSize and InitLhDecoder says which. The caller allocates
// a zero-filled block of LhDecoderStateSize(param) bytes, calls InitLhDecoder on it with
// the same param, and then calls DecodeChunk once per input chunk (and again for the last
// chunk until it reports the end). The decoder allocates nothing and uses no globals; input
// it did not consume must be offered again at the next call, followed by the next bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace arclha {

// The method the encoder writes (-lh5-): its window and the sizes of its codes.
constexpr uint32_t kLhWindowSize = 8192;
constexpr uint32_t kLhSymbols = 510;         // 256 literals + match lengths 3..256
constexpr uint32_t kLhLengthCodes = 19;      // the code that carries symbol code lengths
constexpr uint32_t kLhDistanceClasses = 14;  // distance codes 0..13

// The decoder's param: the window bits (a window of 2^bits bytes), plus kLhLharkCodes for
// LHARK's codes (window bits up to 16).
constexpr uint32_t kLhMinWindowBits = 12;
constexpr uint32_t kLhMaxWindowBits = 19;
constexpr uint32_t kLhLharkCodes = 0x100;
constexpr uint32_t kLhLharkWindowBits = 16;
constexpr uint32_t kLhLharkSymbols = 289;  // 256 literals + 33 length codes (3..514)
constexpr uint32_t kLhLongestMatch = 514;  // LHARK's; the others stop at 256

// The most distance classes: LHARK's 32 for its 64 KiB window (the others have window
// bits + 1, at most 20).
constexpr uint32_t kLhMaxDistanceClasses = 32;
constexpr uint32_t kLhSymbolTableBits = 12;
constexpr uint32_t kLhSmallTableBits = 8;
// History is kept as a straight buffer (the last window of bytes produced, then room to
// decode into) so that matches copy without wrapping; it slides back when full. The room
// is at least this, and at least half the window (the whole window up to 64 KiB), so that
// sliding costs little per byte.
constexpr uint32_t kLhMinHistoryRoom = 16384;
// Past the end of the room: matches are copied in whole 8-byte steps and a match cut by
// the output room is copied in full, so writes may run this far ahead.
constexpr uint32_t kLhHistorySlack = kLhLongestMatch + 14;

// Where decoding stands between calls. InitLhDecoder starts in kLhPhaseCopy (in
// kLhPhaseFailed for a param it does not know); RunPhases moves on:
//
//   Copy --(the match is copied, symbols left in the block)--> Symbol
//        --(the block is done, 24 bits or more left)--> BlockSize
//        --(the block is done, fewer bits left, the input is the last)--> the end
//   BlockSize --(16 bits: the block's symbol count)--> LengthCodes
//   LengthCodes --> SymbolLengths --> DistanceLengths --> Symbol (each table read whole)
//   Symbol --(a literal, or the block's last symbol)--> Copy
//          --(a match length)--> Distance --(its distance)--> Copy
//   any, data no stream can hold --> Failed
//
// A phase that runs out of input returns for more: the table phases and Distance restart
// whole from the cursor saved at their start, the others take nothing until their bits
// are all there.
enum LhPhase : uint16_t {
    kLhPhaseCopy = 0,             // copying a match, or between symbols
    kLhPhaseBlockSize = 1,        // reading a block size
    kLhPhaseLengthCodes = 2,      // reading the length-code lengths
    kLhPhaseSymbolLengths = 3,    // reading the symbol lengths
    kLhPhaseDistanceLengths = 4,  // reading the distance-class lengths
    kLhPhaseSymbol = 5,           // decoding a symbol (and a match's length bits)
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

// The fixed part of the state block; the history (window + room + slack bytes) follows it.
struct LhDecoderState {
    uint16_t phase;           // LhPhase
    uint16_t blockRemaining;  // symbols still to decode in the block (0 = 65536 while
                              // the block's first symbol is pending)
    LhBitReader reader;
    LhBitReader savedCursor;  // taken at the start of the phases that restart whole
    uint32_t copyDistance;    // how far back the current match copies from (1..window)
    uint16_t copyLeft;        // bytes of the current match still to produce
    uint16_t symbols;         // of the symbol code: 510, or LHARK's 289
    uint32_t windowPos;       // where the next byte produced is stored in the history
    uint32_t windowSize;      // how far back a match may reach
    uint32_t historyRoom;     // bytes decoded after the window before the history slides
    uint8_t distanceClasses;
    uint8_t distanceCountBits;  // width of the distance code's count: 4, 5, or LHARK's 6
    uint8_t lengthExtraBits;    // most bits after a match symbol: 0, or LHARK's 6
    // A code in which no symbol has a length keeps the table of the code built before
    // it; decoding with it then takes no bits.
    uint8_t cEmpty;
    uint8_t ptEmpty;
    uint8_t ptLen[kLhMaxDistanceClasses];  // lengths of the small code being read
    uint8_t cLen[kLhSymbols];              // lengths of the symbol code
    // The symbol code's table: kLhCode* entries (below), kLhCodeLong where longer codes
    // start, kLhCodeInvalid for a single-symbol code whose symbol is out of range.
    uint32_t cTable[1u << kLhSymbolTableBits];
    // The small codes' table: symbol | length << 10 for codes up to the table bits;
    // kLhEntryLong where longer codes start; kLhEntryInvalid as above.
    uint16_t ptTable[1u << kLhSmallTableBits];
    // The distance code as ptTable holds it, with each class's extra bits folded in:
    // kLhDistance* entries.
    uint64_t distanceTable[1u << kLhSmallTableBits];
    LhLongCodes cLong;
    LhLongCodes ptLong;
    uint16_t cSorted[kLhSymbols];  // symbols by code length, then by value
    uint16_t ptSorted[kLhMaxDistanceClasses];
    // Match symbol - 256 -> shortest length | extra bits << 10.
    uint16_t lengthCode[kLhSymbols - 256];
    // Distance class -> shortest distance - 1 | extra bits << 24.
    uint32_t distanceCode[kLhMaxDistanceClasses];
};

constexpr uint16_t kLhEntryLong = 0x8000;
constexpr uint16_t kLhEntryInvalid = 0xFFFF;

// A symbol table entry. Bits 0-4: the bits the fast loop takes for it (the code, and for a
// match its length bits); bits 8-12: the length of the code alone. A literal has its byte
// in bits 16-23; a match (kLhCodeMatch) has its shortest length in bits 16-25 and the mask
// of its length bits in bits 26-31. A match without length bits whose code leaves room in
// the table bits for the whole code of the distance class after it may instead carry the
// class (kLhCodeJoined): bits 0-4 then count the class's code and extra bits too, bits
// 14-18 give the number of extra bits, bits 19-23 the class and bits 24-31 the length - 3.
constexpr uint32_t kLhCodeMatch = 0x40;
constexpr uint32_t kLhCodeSpecial = 0x80;  // with kLhCodeMatch: not decoded by the table
constexpr uint32_t kLhCodeJoined = 0x2000;
constexpr uint32_t kLhCodeLong = kLhCodeMatch | kLhCodeSpecial;
constexpr uint32_t kLhCodeInvalid = 0xFFFFFFFFu;

// A distance table entry. Bits 0-4: the bits taken (the class code and its extra bits);
// bits 8-31: the mask of the extra bits; bits 32-63: the shortest distance of the class.
// kLhDistanceSpecial: a longer code, or a class no valid stream uses.
constexpr uint64_t kLhDistanceSpecial = 0x80;

// The history that follows the fixed part of the block.
inline uint8_t* LhHistory(LhDecoderState& s) {
    return reinterpret_cast<uint8_t*>(&s + 1);
}

// Size in bytes of the state block for the param (only the fixed part for a param outside
// the family, which InitLhDecoder refuses).
uint32_t LhDecoderStateSize(uint32_t param);
// Readies the block for a new stream: 0 (ARCLHA_OK), or ARCLHA_INVALID_PARAMETER for a
// param outside the family (the block then reports bad data). The window before the first
// byte holds spaces, as the family's writers assume.
int32_t InitLhDecoder(void* state, uint32_t param);
// The codec call. input/*inCount: the bytes offered; on return *inCount is the number
// consumed. output/*outCount: the room; on return *outCount is the number produced.
// *ok is set to 1, or 0 for bad data (then nothing is reported produced). Returns 1 when
// the stream is finished (or broken), else 0.
uint32_t DecodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output, uint16_t* outCount,
                     void* state, uint8_t isLast, uint32_t* ok);

}  // namespace arclha
