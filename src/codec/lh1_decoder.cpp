// The -lh1- decoder's code tree, state machine and fast inner loop.
//
// Each call resumes where the previous one stopped (`phase`). While at least 8 input bytes
// and room for a whole match are offered, symbols are decoded by FastSymbols with a 64-bit
// bit buffer refilled in one load; near the edges the careful steps take over. A symbol's
// walk down the tree only reads the tree, so a walk cut by the end of the input keeps its
// place (walkNode) and goes on with the next bytes; a distance waits until all its bits
// are there.
#include "codec/lh1_decoder.h"

#include <cstddef>
#include <cstring>

#include "arclha.h"
#include "codec/history.h"
#include "codec/lh1_tree.h"

namespace arclha {
namespace {

using history::CopyMatch;
using history::Load64Be;
using history::SlideForRoom;

// ---- The distance's upper bits -------------------------------------------------------------

// How many upper values (0..63) have a code of 3, 4, ... 8 bits; the codes are given out in
// order of length, then of value.
constexpr uint8_t kUpperCodeCounts[] = {1, 3, 8, 12, 24, 16};
constexpr uint32_t kUpperShortestCode = 3;
constexpr uint32_t kUpperLongestCode = 8;
constexpr uint32_t kLowBits = 6;
constexpr uint32_t kLongestDistanceCode = kUpperLongestCode + kLowBits;

// By the next 8 bits of the stream: the upper value << 6 | the length of its code.
struct UpperTable {
    uint16_t entry[1u << kUpperLongestCode];
};

constexpr UpperTable MakeUpperTable() {
    UpperTable table{};
    uint32_t code = 0;
    uint32_t upper = 0;
    for (uint32_t length = kUpperShortestCode; length <= kUpperLongestCode; ++length) {
        for (uint32_t n = 0; n < kUpperCodeCounts[length - kUpperShortestCode]; ++n) {
            const uint32_t span = 1u << (kUpperLongestCode - length);
            for (uint32_t k = 0; k < span; ++k)
                table.entry[code * span + k] = static_cast<uint16_t>(upper << kLowBits | length);
            ++code;
            ++upper;
        }
        code <<= 1;
    }
    return table;
}

constexpr UpperTable kUpperTable = MakeUpperTable();
static_assert(kUpperTable.entry[255] == (63u << kLowBits | kUpperLongestCode),
              "the counts fill the code space exactly");

// The tree is a Huffman tree (the sibling property), so with a root weight of at most
// 32768 no leaf lies deeper than 22; a deeper walk means the state is not what it should
// be. The fast loop relies on the bound: 42 bits of a walk and 14 of a distance fit in the
// 56 bits of one refill.
constexpr uint32_t kDeepestWalk = 56 - kLongestDistanceCode;
constexpr uint32_t kPathMask = 63;  // a walk's nodes are noted within 64 places
static_assert(kDeepestWalk <= kPathMask);

// ---- Input and output ----------------------------------------------------------------------

enum Run : int { kRunRoom, kRunMore, kRunEnd, kRunBad };

// Makes at least n bits (n <= 32) available, taking bytes one at a time. False when the
// input offered runs out first and more may follow; at the end of the input bitCount
// tells how many bits are left.
inline bool Need(Lh1DecoderState& s, uint32_t n) {
    while (s.bitCount < n && s.inLeft != 0) {
        s.bitBuf |= uint64_t{*s.inPtr++} << (56 - s.bitCount);
        s.bitCount += 8;
        --s.inLeft;
    }
    return s.bitCount >= n || s.isLast != 0;
}

inline void Drop(Lh1DecoderState& s, uint32_t n) {
    s.bitBuf <<= n;
    s.bitCount -= n;
}

// At the end of the input: what is left are fewer than 8 bits, all zeros, which is taken
// for the padding of the last byte. (Bits past bitCount are zeros once no input is left.)
inline bool OnlyPaddingLeft(const Lh1DecoderState& s) {
    return s.paddingEnds != 0 && s.isLast != 0 && s.inLeft == 0 && s.bitCount < 8 && s.bitBuf == 0;
}

// At the end of the input with no bits left.
inline bool NothingLeft(const Lh1DecoderState& s) {
    return s.isLast != 0 && s.inLeft == 0 && s.bitCount == 0;
}

// The distance (1..4096) from a distance code: the entry of its first 8 bits and all its
// bits, right-aligned.
inline uint32_t DistanceOf(uint32_t entry, uint32_t code) {
    return ((entry & ~((1u << kLowBits) - 1)) | (code & ((1u << kLowBits) - 1))) + 1;
}

// ---- Decoding ------------------------------------------------------------------------------

// Decodes whole symbols while at least 8 input bytes remain and a whole match fits before
// `end`; leaves phase kLh1PhaseCopy with no match pending (or kLh1PhaseFailed).
void FastSymbols(Lh1DecoderState& s, uint8_t* const end) {
    const uint8_t* in = s.inPtr;
    const uint8_t* const inEnd = in + s.inLeft;
    uint64_t bits = s.bitBuf;
    uint32_t count = s.bitCount;
    uint8_t* out = s.window + s.windowPos;
    const uint16_t* const child = s.tree.child;
    uint16_t* const weight = s.tree.weight;
    uint16_t path[kPathMask + 1];  // the nodes of a walk, root first
    path[0] = kLh1Root;

    while (inEnd - in >= 8 && end - out >= static_cast<ptrdiff_t>(kLh1MaxMatch)) {
        bits |= Load64Be(in) >> count;
        in += (63 - count) >> 3;
        count |= 56;

        // The walk notes the nodes it passes and whether any weighs as much as the node
        // after it. Counted from the leaf up, only such a node trades places; the node
        // after it is never one counted before it (those lie below it, at lower places),
        // so the weights seen on the way down decide. (The index is masked so that even a
        // walk deeper than any tree, which fails below, writes inside `path`.)
        uint32_t node = child[kLh1Root];
        uint32_t depth = 0;
        uint32_t ties = 0;
        uint32_t next;
        for (;;) {
            const uint32_t at = node + static_cast<uint32_t>(bits >> 63);
            path[++depth & kPathMask] = static_cast<uint16_t>(at);
            ties |= weight[at] == weight[at + 1];
            next = child[at];
            bits <<= 1;
            if (next >= kLh1Nodes) break;
            node = next;
        }
        if (depth > kDeepestWalk) {
            s.phase = kLh1PhaseFailed;
            break;
        }
        count -= depth;
        const uint32_t symbol = next - kLh1Nodes;
        if (ties == 0 && weight[kLh1Root] != kLh1RebuildWeight) {
            // No node trades places, so the nodes that grow are the ones passed.
            for (uint32_t i = 0; i <= depth; ++i) ++weight[path[i]];
        } else {
            CountSymbol(s.tree, symbol);
        }
        if (symbol < 256) {
            *out++ = static_cast<uint8_t>(symbol);
            continue;
        }
        const uint32_t entry = kUpperTable.entry[bits >> 56];
        const uint32_t codeBits = (entry & 15) + kLowBits;
        const uint32_t code = static_cast<uint32_t>(bits >> (64 - codeBits));
        bits <<= codeBits;
        count -= codeBits;
        const uint32_t length = symbol - 256 + kLh1MinMatch;
        CopyMatch(out, DistanceOf(entry, code), length);
        out += length;
    }

    s.inLeft -= static_cast<uint32_t>(in - s.inPtr);
    s.inPtr = in;
    s.bitBuf = bits;
    s.bitCount = count;
    s.windowPos = static_cast<uint32_t>(out - s.window);
}

// Decodes into the window from windowPos up to `end`.
Run RunPhases(Lh1DecoderState& s, uint8_t* const end) {
    for (;;) {
        switch (s.phase) {
            default:
            case kLh1PhaseFailed:
                return kRunBad;
            case kLh1PhaseEnd:
                return kRunEnd;
            case kLh1PhaseCopy: {
                uint8_t* out = s.window + s.windowPos;
                if (s.copyLeft != 0) {
                    const uint32_t room = static_cast<uint32_t>(end - out);
                    const uint32_t n = s.copyLeft < room ? s.copyLeft : room;
                    const uint8_t* src = out - s.copyDistance;
                    for (uint32_t i = 0; i < n; ++i) out[i] = src[i];
                    s.windowPos += n;
                    s.copyLeft = static_cast<uint16_t>(s.copyLeft - n);
                    if (s.copyLeft != 0) return kRunRoom;
                    out += n;
                }
                if (out == end) return kRunRoom;
                FastSymbols(s, end);
                if (s.phase == kLh1PhaseFailed) return kRunBad;
                if (s.window + s.windowPos == end) return kRunRoom;
                // A symbol is begun only on 8 bits, or at the end of the input, so that
                // where the input is cut never changes what the end is taken for.
                if (!Need(s, 8)) return kRunMore;
                if (OnlyPaddingLeft(s)) return kRunEnd;
                s.walkNode = s.tree.child[kLh1Root];
                s.phase = kLh1PhaseWalk;
                [[fallthrough]];
            }
            case kLh1PhaseWalk: {
                uint32_t node = s.walkNode;
                uint32_t next;
                for (;;) {
                    if (!Need(s, 1)) {
                        s.walkNode = static_cast<uint16_t>(node);
                        return kRunMore;
                    }
                    if (s.bitCount == 0) return kRunEnd;  // a symbol cut by the end
                    next = s.tree.child[node + static_cast<uint32_t>(s.bitBuf >> 63)];
                    Drop(s, 1);
                    if (next >= kLh1Nodes) break;
                    node = next;
                }
                const uint32_t symbol = next - kLh1Nodes;
                CountSymbol(s.tree, symbol);
                if (symbol < 256) {
                    s.window[s.windowPos++] = static_cast<uint8_t>(symbol);
                    s.phase = kLh1PhaseCopy;
                    break;
                }
                s.copyLeft = static_cast<uint16_t>(symbol - 256 + kLh1MinMatch);
                s.phase = kLh1PhaseDistance;
                [[fallthrough]];
            }
            case kLh1PhaseDistance: {
                if (!Need(s, kLongestDistanceCode)) return kRunMore;
                const uint32_t entry = kUpperTable.entry[s.bitBuf >> 56];
                const uint32_t codeBits = (entry & 15) + kLowBits;
                if (s.bitCount < codeBits) return kRunEnd;  // a distance cut by the end
                const uint32_t code = static_cast<uint32_t>(s.bitBuf >> (64 - codeBits));
                Drop(s, codeBits);
                s.copyDistance = static_cast<uint16_t>(DistanceOf(entry, code));
                s.phase = kLh1PhaseCopy;
                break;
            }
        }
    }
}

}  // namespace

uint32_t Lh1StateSize(uint32_t /*param*/) {
    return sizeof(Lh1DecoderState);
}

int32_t InitLh1(void* state, uint32_t param) {
    if ((param & ~kLh1CutBySize) != kLh1WindowBits) return ARCLHA_INVALID_PARAMETER;
    auto* s = static_cast<Lh1DecoderState*>(state);
    std::memset(s, 0, sizeof *s);
    s->paddingEnds = (param & kLh1CutBySize) == 0 ? 1 : 0;
    StartTree(s->tree);
    // Matches may reach back before the first byte: that window is all spaces.
    std::memset(s->window, ' ', kLh1WindowSize);
    s->windowPos = kLh1WindowSize;
    s->phase = kLh1PhaseCopy;
    return ARCLHA_OK;
}

uint32_t Lh1DecodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output,
                        uint16_t* outCount, void* state, uint8_t isLast, uint32_t* ok) {
    auto& s = *static_cast<Lh1DecoderState*>(state);
    s.inStart = input;
    s.inPtr = input;
    s.inLeft = *inCount;
    s.isLast = isLast != 0;
    *ok = 1;

    const uint32_t room = *outCount;
    uint32_t produced = 0;
    uint32_t finished = 0;
    for (;;) {
        uint32_t want = room - produced;
        if (want > kLh1HistoryRoom) want = kLh1HistoryRoom;
        s.windowPos = SlideForRoom(s.window, s.windowPos, kLh1WindowSize, kLh1HistoryRoom, want);
        uint8_t* start = s.window + s.windowPos;
        const Run run = RunPhases(s, start + want);
        const uint32_t n = static_cast<uint32_t>(s.window + s.windowPos - start);
        if (n != 0) std::memcpy(output + produced, start, n);
        produced += n;
        if (run == kRunRoom && produced < room) continue;
        if (run == kRunBad) {
            s.phase = kLh1PhaseFailed;
            *ok = 0;
            produced = 0;
            finished = 1;
        } else if (run == kRunEnd) {
            s.phase = kLh1PhaseEnd;
            finished = 1;
        }
        break;
    }
    // The room ran out right at the end: say so now rather than at one more call.
    if (finished == 0 && s.phase == kLh1PhaseCopy && s.copyLeft == 0 &&
        (NothingLeft(s) || OnlyPaddingLeft(s))) {
        s.phase = kLh1PhaseEnd;
        finished = 1;
    }
    if (s.phase == kLh1PhaseEnd) {
        // What is left is padding: take it.
        s.inPtr += s.inLeft;
        s.inLeft = 0;
        s.bitCount = 0;
    }
    // Keep only the bits taken from the input: the fast refill may have looked ahead.
    s.bitBuf = s.bitCount == 0 ? 0 : s.bitBuf & (~uint64_t{0} << (64 - s.bitCount));
    *inCount = static_cast<uint16_t>(s.inPtr - s.inStart);
    *outCount = static_cast<uint16_t>(produced);
    return finished;
}

}  // namespace arclha
