// The "-lh5-" encoder: a resumable codec of the transfer engine.
//
// The caller allocates a zero-filled block of EncoderStateSize() bytes, calls InitEncoder
// on it (which takes the encoder's buffers), lets the engine call EncodeChunk until it
// reports the end, and then calls FreeEncoderBuffers before freeing the block itself.
// Input that a call did not take must be offered again at the next call, followed by the
// next bytes. The bytes written do not depend on how the input is cut or on the output
// room of each call: any room of at least one byte makes progress.
//
// Matches are found with a digital search tree over the window's suffixes (inner nodes
// and leaves linked to their parents through a hash of parent and next byte), decided
// one position late (lazy matching), and coded in blocks of static Huffman codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/lh_decoder.h"

namespace arclha {

// The format's constants (window, alphabets) are the decoder's.
constexpr uint32_t kLhEncMaxMatch = 256;  // the longest match
constexpr uint32_t kLhEncMinMatch = 3;    // shorter matches are sent as literals
// The window behind the current position and the window and longest match ahead of it.
constexpr uint32_t kLhEncTextSize = 2 * kLhWindowSize + kLhEncMaxMatch;
// Symbols of a block are gathered here, up to eight behind a flag byte.
constexpr uint32_t kLhEncSymbolBufferSize = 16384;
// Where the coded bytes wait for the caller's output area: room for one whole block.
constexpr uint32_t kLhEncStageSize = 36864;

// Where the main loop stands between calls. In brackets: the phase a call stops in there,
// and what it waits for.
//
//   kLhEncTop, no bytes left --> last block [kLhEncFinalFlush: the stage to drain]
//       --> kLhEncDone (finished once the stage is empty)
//   kLhEncTop --> advance a position [kLhEncAdvanceSlid: the window slid, input]
//       --> literal [kLhEncFlushLiteral: the buffer is full, the stage to drain] --> kLhEncTop
//       --> pair [kLhEncFlushPair: likewise] --> advance over the pair's other positions
//           [kLhEncSkipSlid: the window slid, input] --> kLhEncTop
//   any, a tree link out of range --> kLhEncFailed
//
// A call stops only where the input offered has run out before coding can go on, where the
// output area is full with coded bytes still staged, or at the end. A block is staged whole
// once the stage has room for it, so no output step is ever redone.
enum LhEncPhase : uint16_t {
    kLhEncTop = 0,           // at the top of the main loop (also after initialisation)
    kLhEncAdvanceSlid = 1,   // the advance of a position slid the window; input wanted
    kLhEncSkipSlid = 2,      // an advance of the skip after a pair slid the window
    kLhEncFlushLiteral = 3,  // a literal waits for the block flush before it
    kLhEncFlushPair = 4,     // a pair waits for the block flush before it
    kLhEncFinalFlush = 5,    // the last block waits for the staged output to drain
    kLhEncDone = 6,          // everything is coded; finished once the stage is empty
    kLhEncFailed = 7,        // the tree was found inconsistent; nothing more is coded
};

// One node of the search tree (lh_encoder_internal.h).
struct LhEncNode;

// The state block. Fields are grouped: main loop, buffers, symbol buffer, Huffman tables,
// bit writer and stage.
struct EncoderState {
    // ---- Main loop and dictionary scalars
    uint32_t phase;               // LhEncPhase
    uint32_t remainder;           // bytes at or after pos not yet coded
    uint32_t pos;                 // current text position: 8192 up to 16384, where it slides
    int32_t matchPos;             // text position of the longest match for pos
    uint32_t matchLen;            // its length (0..256)
    int32_t lastMatchPos;         // the deferred match of the previous position
    uint32_t lastMatchLen;        // its length; in the skip loop, positions still to skip + 1
    uint32_t avail;               // head of the free list of inner nodes
    uint32_t need;                // bytes to copy into the text before coding goes on
    uint32_t fill;                // where the next input byte goes in the text
    uint32_t firstInsertPending;  // the first position is not yet in the tree

    // ---- Buffers, all in one allocation owned by the state
    void* block;       // the allocation, or none
    uint8_t* text;     // kLhEncTextSize bytes (+ slack for word compares)
    uint8_t* symbols;  // the symbol buffer
    uint8_t* stage;    // coded bytes not yet handed out
    LhEncNode* nodes;  // the search tree, by node number (16384)
    uint16_t* heads;   // first node of each hash chain of child links

    // ---- Symbol buffer
    uint32_t bufPos;    // next free byte
    uint32_t flagMask;  // mask of the current group's next symbol; 0 = start a group
    uint32_t flagPos;   // where the current group's flag byte is

    // ---- Huffman tables of the block being gathered or written
    uint16_t cFreq[2 * kLhSymbols - 1];          // symbol counts, then inner-node sums
    uint16_t pFreq[2 * kLhDistanceClasses - 1];  // distance-class counts
    uint16_t tFreq[2 * kLhLengthCodes - 1];      // length-code counts
    uint8_t cLen[kLhSymbols];
    uint16_t cCode[kLhSymbols];
    uint8_t ptLen[kLhLengthCodes];  // the length codes, then the distance classes
    uint16_t ptCode[kLhLengthCodes];
    // Tree building: heap (from entry 1), children of inner nodes, leaves per depth.
    uint16_t heap[kLhSymbols + 1];
    uint32_t heapSize;
    uint16_t left[2 * kLhSymbols - 1];
    uint16_t right[2 * kLhSymbols - 1];
    uint16_t lenCount[17];

    // ---- Bit writer (into the stage) and the stage
    uint64_t bitAcc;      // pending bits, the last written in the low positions
    uint32_t bitCount;    // pending bits not yet in the stage (below 32 between writes)
    uint32_t stageStart;  // next staged byte to hand out
    uint32_t stageEnd;    // end of the staged bytes
};

// Size in bytes of the state block.
uint16_t EncoderStateSize();
// Clears the block, takes the buffers and readies it for a new stream. 0; 87 for a null
// state; 8 when memory cannot be had (nothing is then held). The method digit is taken and
// not used: the window is always 8192 bytes.
int32_t InitEncoder(void* state, uint32_t methodDigit);
// Releases the buffers that InitEncoder took (when there are any); the block stays the
// caller's. Safe on a zero-filled block and when called twice.
void FreeEncoderBuffers(void* state);
// The codec call. input/*inCount: the bytes offered; on return *inCount is the number
// taken. output/*outCount: the room; on return *outCount is the number written. *ok is set
// to 1, or 0 when the encoder found its own tree inconsistent (then it is finished).
// Returns 1 when the stream has been coded and handed out completely, else 0.
uint32_t EncodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output, uint16_t* outCount,
                     void* state, uint8_t isLast, uint32_t* ok);

}  // namespace arclha
