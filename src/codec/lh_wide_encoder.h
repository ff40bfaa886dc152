// The "-lh6-" (32 KiB window) and "-lh7-" (64 KiB window) encoder: a resumable codec of the
// transfer engine, writing the -lh5- block format with the distance code widened to the
// window (16 or 17 classes, their count in 5 bits).
//
// Used as the -lh5- encoder is: a zero-filled block of WideEncoderStateSize() bytes,
// InitWideEncoder (which takes the buffers), WideEncodeChunk until it reports the end, then
// FreeWideEncoderBuffers. Input a call did not take must be offered again. The bytes
// written do not depend on how the input is cut or on the output room of each call.
//
// Matches are found through hash chains of four-byte prefixes (three-byte ones at the
// latest position of their hash), the walk cut short after a number of steps or at a long
// enough match, and decided one position late (lazy matching) by an estimate of their cost.
#pragma once

#include <cstdint>

#include "codec/lh_encoder.h"

namespace arclha {

constexpr uint32_t kLhWideMaxWindowBits = 16;
constexpr uint32_t kLhWideMaxClasses = kLhWideMaxWindowBits + 1;

struct WideEncoderState {
    // The symbol buffer, Huffman tables, bit writer and stage, shared with the -lh5- block
    // writer (its own buffers are those below; its pFreq is not used).
    EncoderState blocks;
    uint16_t pFreq[2 * kLhWideMaxClasses - 1];  // distance-class counts, then inner sums
    uint32_t windowBits;
    uint32_t windowSize;
    uint32_t done;   // everything is coded; finished once the stage is empty
    uint32_t ended;  // the last input has been taken
    // ---- Main loop, between calls
    uint32_t pos;       // current text position, below 2 * windowSize between steps
    uint32_t fill;      // end of the input in the text
    uint32_t searched;  // pos is in the chains and its match found; its decision waits
    uint32_t matchLen;  // the match found at pos (2: none)
    int32_t matchPos;
    uint32_t prevLen;  // the match of the position before, not yet decided
    int32_t prevMatch;
    uint32_t literalPending;  // the byte before pos waits to go out as a literal
    // ---- Buffers, all in one allocation owned by the state
    void* block;
    uint8_t* text;       // two windows and a look-ahead
    int32_t* heads;      // latest position of each four-byte hash, or -1
    int32_t* nearHeads;  // latest position of each three-byte hash, or -1
    uint16_t* chain;     // by position modulo the window: back to the previous one of its
                         // four-byte hash (0: none)
};

uint32_t WideEncoderStateSize();
// methodDigit 6 or 7. 0; 87 for a null state or another digit; 8 without memory.
int32_t InitWideEncoder(void* state, uint32_t methodDigit);
// Safe on a zero-filled block and when called twice.
void FreeWideEncoderBuffers(void* state);
// The codec call, with the -lh5- encoder's contract (*ok is always 1).
uint32_t WideEncodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output,
                         uint16_t* outCount, void* state, uint8_t isLast, uint32_t* ok);

}  // namespace arclha
