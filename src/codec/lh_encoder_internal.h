// Pieces of the encoder shared by its two source files: node numbers of the search tree,
// the bounds that staging a whole block relies on, and the block flush.
#pragma once

#include <cstdint>

#include "codec/lh_encoder.h"

namespace arclha::lhenc {

// ---- Search tree node numbers (16-bit) ---------------------------------------------------
// 0 is no node; 1..8191 inner nodes (a free list through `next`); 8192 + c the root of the
// strings starting with byte c (only ever a parent); 8192..16383 the leaves, one per
// window position, numbered by the text position they were inserted for. A leaf number at
// or above the current position stands for the position 8192 lower (its bytes moved down
// by one slide), so slides renumber nothing. Leaves are only ever children, so their
// numbers may coincide with the roots'.
constexpr uint32_t kRootBase = kLhWindowSize;
constexpr uint32_t kLeafBase = kLhWindowSize;
constexpr uint32_t kLeafEnd = 2 * kLhWindowSize;
constexpr uint32_t kNodeCount = 2 * kLhWindowSize;

// The hash chains of child links. A chain's first node names its chain in `prev` as
// kHashBase + slot, above every node number. The slot of (parent q, next byte c) mixes q
// and takes c into its low bits, so the children of one node never share a slot and a
// chain walk that finds a child of q has found the child for c.
constexpr uint32_t kHashBase = kNodeCount;
constexpr uint32_t kHashBits = 15;
constexpr uint32_t kHashSlots = 1u << kHashBits;
static_assert(kHashBase + kHashSlots <= 0x10000, "node numbers and chain names are 16-bit");
static_assert(kHashBits >= 8, "every byte after a parent has a slot of its own");
inline uint32_t Slot(uint32_t q, uint32_t c) {
    return ((q * 0x9E3779B1u) >> (32 - kHashBits)) ^ c;
}

}  // namespace arclha::lhenc

namespace arclha {

// The fields of one node number, together because a step through the tree reads them
// together. A root shares its number with a leaf: roots use only level, position and
// childCount, leaves only parent, prev and next. Padded to 16 bytes so that a node never
// straddles two cache lines: a step through the tree then costs one line, not two.
struct LhEncNode {
    uint16_t parent;      // inner nodes and leaves: the parent; 0 = not in the tree
    uint16_t prev;        // previous node in the hash chain, or kHashBase + the slot
    uint16_t next;        // next node in the chain; for a free inner node the next free one;
                          // for a leaf that a full-length match replaced, its replacement
    uint16_t level;       // inner nodes and roots: length of the node's string
    uint16_t position;    // inner nodes and roots: latest leaf number that passed through
    uint16_t childCount;  // inner nodes and roots
    uint16_t unused[2];   // the padding to a power of two
};
static_assert(sizeof(LhEncNode) == 16, "nodes are aligned to a 64-byte line four at a time");

}  // namespace arclha

namespace arclha::lhenc {

// Where the window slides: the text then holds a window behind pos and a longest match
// ahead of it, and moves down by a window.
constexpr uint32_t kSlidePos = 2 * kLhWindowSize;
static_assert(kSlidePos + kLhEncMaxMatch == kLhEncTextSize,
              "a position before the slide always has a longest match of text ahead");

// ---- Symbol buffer and block flush ---------------------------------------------------------
// A new group of eight symbols starts a flush when fewer bytes than a full group of eight
// matches and its flag byte would remain: a group started below the threshold fits.
constexpr uint32_t kFlushThreshold = kLhEncSymbolBufferSize - 24;
static_assert((kFlushThreshold - 1) + 1 + 8 * 3 <= kLhEncSymbolBufferSize);
// A block holds fewer symbols than its 16-bit count can carry (a literal takes at least
// 9/8 bytes of the buffer).
static_assert(kLhEncSymbolBufferSize * 8 / 9 < 0x10000);

// The most bits one block can need: the count; the length-code table (a 5-bit count, 19
// lengths of at most 13 bits, the 2-bit zero run); the symbol table (a 9-bit count, at most
// 16 bits per symbol: a length code, or a run code and its count); the distance-class table
// (a 4-bit count, 14 lengths of at most 13 bits); at most 16 bits per byte of the symbol
// buffer (a literal is 1 byte and at most 16 bits, a match 3 bytes and at most 16 + 16 + 12
// bits); the closing 7 bits.
constexpr uint32_t kMaxTableBits = 16 + (5 + 19 * 13 + 2) + (9 + kLhSymbols * 16) + (4 + 14 * 13);
constexpr uint32_t kMaxBlockBits = kMaxTableBits + 16 * kLhEncSymbolBufferSize + 7;
// Pending bits of the previous block (below 32) go out with it; words are written whole.
constexpr uint32_t kMaxBlockBytes = (kMaxBlockBits + 31) / 8 + 4;
static_assert(kMaxBlockBytes <= kLhEncStageSize, "a whole block is staged at once");

// Distance class of a distance value (distance - 1, 0..8191): its bit length.
inline uint32_t DistanceClass(uint32_t v) {
    return v == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(v));
}

// Builds the Huffman code of n symbols (at most 510) with the frequencies freq (entries n
// and up receive the inner nodes' sums, so freq has 2n - 1 entries) into len and code, no
// length above 16, and returns the root: a node number of at least n, or, with fewer than
// two symbols in use, the only one (0 when none), whose length stays 0.
uint32_t BuildHuffmanTree(EncoderState& s, uint32_t n, uint16_t* freq, uint8_t* len,
                          uint16_t* code);

// The distance code of a block: its number of classes (the window bits + 1), the bits of
// their count in the block's table, and the class counts (2 * classes - 1 entries).
struct DistanceCode {
    uint32_t classes;
    uint32_t countBits;
    uint16_t* freq;
};

// Codes the gathered block into the stage (which must have kMaxBlockBytes of room) and
// clears its counts; with `last`, also writes the closing 7 zero bits and every whole byte
// still pending. The symbol buffer's distance values are 16-bit, so one writer serves
// every window up to 64 KiB.
void FlushBlock(EncoderState& s, bool last, const DistanceCode& distances);
// The -lh5- block: 14 distance classes counted in 4 bits.
inline DistanceCode Lh5Distances(EncoderState& s) {
    return DistanceCode{kLhDistanceClasses, 4, s.pFreq};
}
inline void FlushBlock(EncoderState& s, bool last) {
    FlushBlock(s, last, Lh5Distances(s));
}

// Hands staged bytes out into room bytes at out; returns how many. The stage starts over
// once it is empty.
uint32_t DrainStage(EncoderState& s, uint8_t* out, uint32_t room);

// ---- Gathering symbols (both encoders) ---------------------------------------------------

// Makes room for the next symbol: starts a new group of eight when the current one is full,
// flushing the block first when the buffer is nearly full. False when the stage has not
// yet the room (maxBlockBytes) for that block.
inline bool MakeSymbolRoom(EncoderState& s, uint32_t maxBlockBytes, const DistanceCode& distances) {
    uint32_t mask = s.flagMask >> 1;
    if (mask == 0) {
        if (s.bufPos >= kFlushThreshold) {
            if (kLhEncStageSize - s.stageEnd < maxBlockBytes) return false;
            FlushBlock(s, false, distances);
            s.bufPos = 0;
        }
        mask = 0x80;
        s.flagPos = s.bufPos;
        s.symbols[s.bufPos++] = 0;
    }
    s.flagMask = mask;
    return true;
}

// A literal, where MakeSymbolRoom made room.
inline void PutLiteral(EncoderState& s, uint32_t c) {
    s.symbols[s.bufPos++] = static_cast<uint8_t>(c);
    ++s.cFreq[c];
}

// A match of len bytes whose distance is v + 1, counted in classCounts, where
// MakeSymbolRoom made room.
inline void PutPair(EncoderState& s, uint16_t* classCounts, uint32_t len, uint32_t v) {
    uint8_t* const b = s.symbols;
    b[s.flagPos] = static_cast<uint8_t>(b[s.flagPos] | s.flagMask);
    b[s.bufPos] = static_cast<uint8_t>(len - kLhEncMinMatch);
    b[s.bufPos + 1] = static_cast<uint8_t>(v >> 8);
    b[s.bufPos + 2] = static_cast<uint8_t>(v);
    s.bufPos += 3;
    ++s.cFreq[len + 256 - kLhEncMinMatch];
    ++classCounts[DistanceClass(v)];
}

}  // namespace arclha::lhenc
