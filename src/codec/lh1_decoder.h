// The "-lh1-" decoder (LHarc 1.x), a resumable codec of the transfer engine.
//
// The stream is one run of bits, first bit in the top bit of each byte, with no blocks and
// no end marker. Each item is a symbol of an adaptive Huffman code over 314 symbols: 0..255
// a literal, 256..313 a match of 3..60 bytes. A match goes on with its distance: the upper
// 6 bits of (distance - 1) by a fixed prefix code of 3 to 8 bits, then the lower 6 bits as
// they are; distances reach 4096 bytes back, into a window that starts as all spaces.
//
// The code is a tree kept as the node list of a Huffman tree in order of weight (the
// sibling property): every symbol decoded adds one to its leaf and its ancestors, moving
// each past the nodes of its old weight first; when the root reaches 32768 the leaves'
// weights are halved and the tree is built anew.
//
// The caller allocates a zero-filled block of Lh1StateSize() bytes, calls InitLh1 on it,
// then calls Lh1DecodeChunk once per input chunk (and again with the last chunk until it
// reports the end). The `param` of both set-up calls is the window bits, 12, plus
// kLh1CutBySize where the caller stops the output at the entry's size itself.
//
// Every bit string is a valid stream: the decoder never reports bad data for its input
// (the engine's size and CRC-16 checks tell a damaged entry). The stream has no end of its
// own: the last byte is padded with zero bits, and zero bits can spell a whole symbol.
// Only the entry's size tells for sure. At the end of the input an item that would need
// bits past it ends the stream; without kLh1CutBySize so do fewer than 8 bits left that
// are all zeros (taken for the padding: right but for about one stream in a few thousand,
// whose last literal has a code of only zeros inside the last byte). With kLh1CutBySize
// the padding is decoded too, and the caller's cut makes the output exact.
#pragma once

#include <cstdint>

namespace arclha {

constexpr uint32_t kLh1WindowBits = 12;
// Added to the window bits: the caller cuts the output at the entry's size.
constexpr uint32_t kLh1CutBySize = 0x100;
constexpr uint32_t kLh1WindowSize = 1u << kLh1WindowBits;
constexpr uint32_t kLh1Symbols = 314;                // 256 literals + match lengths 3..60
constexpr uint32_t kLh1Nodes = 2 * kLh1Symbols - 1;  // leaves and inner nodes
constexpr uint32_t kLh1Root = kLh1Nodes - 1;         // the root is the heaviest node
constexpr uint32_t kLh1RebuildWeight = 0x8000;       // root weight that halves the tree
constexpr uint32_t kLh1MinMatch = 3;
constexpr uint32_t kLh1MaxMatch = 60;
// History kept as a straight buffer (the last kLh1WindowSize bytes produced, then room to
// decode into) so that matches copy without wrapping; it slides back when full.
constexpr uint32_t kLh1HistoryRoom = 28672;
// Past the room: matches are copied in whole 8-byte steps.
constexpr uint32_t kLh1HistorySlack = 8;

// Where decoding stands between calls:
//
//   kLh1PhaseCopy --(a symbol starts)--> kLh1PhaseWalk --(a literal)--> kLh1PhaseCopy
//                                                      --(a match)--> kLh1PhaseDistance
//   kLh1PhaseDistance --> kLh1PhaseCopy (copyLeft bytes to produce)
//   any, at the end of the input (only padding left, or a symbol or distance cut by the
//       end) --> kLh1PhaseEnd
//   any, a tree found inconsistent --> kLh1PhaseFailed
//
// InitLh1 starts in kLh1PhaseCopy. A walk that runs out of input keeps the node it reached
// (walkNode) and goes on from there; Distance takes nothing until its bits are all there.
enum Lh1Phase : uint16_t {
    kLh1PhaseCopy = 0,      // producing the rest of a match, or between symbols
    kLh1PhaseWalk = 1,      // walking the tree: the bits taken so far lead to walkNode
    kLh1PhaseDistance = 2,  // a match of copyLeft bytes waits for its distance
    kLh1PhaseEnd = 3,       // the stream ended; nothing more is produced
    kLh1PhaseFailed = 4,    // the tree was found inconsistent; nothing more is decoded
};

// The code tree, as a node list in order of weight, lightest first (lh1_tree.h).
struct Lh1Tree {
    // Weights; weight[kLh1Nodes] stays 0xFFFF, above every weight, to end the searches.
    uint16_t weight[kLh1Nodes + 1];
    // An inner node: the index of its first child (the second is the next one, the
    // heavier or as heavy). A leaf: kLh1Nodes + its symbol.
    uint16_t child[kLh1Nodes];
    // parent[i], i < kLh1Nodes: the inner node above node i (the root's is 0).
    // parent[kLh1Nodes + symbol]: the index of the symbol's leaf.
    uint16_t parent[kLh1Nodes + kLh1Symbols];
};

struct Lh1DecoderState {
    // ---- The input of the current call (pointers set anew at every call)
    const uint8_t* inStart;  // the input offered in this call
    const uint8_t* inPtr;    // the next byte to take
    uint32_t inLeft;         // bytes not yet taken
    uint32_t isLast;         // the offered input ends the stream
    // The next bits of the stream, first bit in the top position; between calls only the
    // top bitCount bits are set.
    uint64_t bitBuf;
    uint32_t bitCount;

    // ---- Where decoding stands
    uint16_t phase;         // Lh1Phase
    uint16_t walkNode;      // kLh1PhaseWalk: the list index of the next pair of children
    uint16_t copyLeft;      // bytes of the current match still to produce
    uint16_t copyDistance;  // how far back the current match copies from (1..4096)
    uint32_t windowPos;     // where the next byte produced is stored in `window`
    uint32_t paddingEnds;   // fewer than 8 zero bits left end the stream (no kLh1CutBySize)

    Lh1Tree tree;
    uint8_t window[kLh1WindowSize + kLh1HistoryRoom + kLh1HistorySlack];
};

// Size in bytes of the state block.
uint32_t Lh1StateSize(uint32_t param);
// Readies a zero-filled block for a new stream: 0, or 87 (invalid parameter) for a param
// other than 12 or 12 + kLh1CutBySize.
int32_t InitLh1(void* state, uint32_t param);
// The codec call. input/*inCount: the bytes offered; on return *inCount is the number
// consumed. output/*outCount: the room; on return *outCount is the number produced.
// *ok is set to 1 (0 only for a state found inconsistent, then nothing is reported
// produced). Returns 1 when the stream is finished, else 0.
uint32_t Lh1DecodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output,
                        uint16_t* outCount, void* state, uint8_t isLast, uint32_t* ok);

}  // namespace arclha
