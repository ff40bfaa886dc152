// The -lh6-/-lh7- encoder's buffers, hash chains and main loop; the blocks are written by
// the -lh5- encoder's block writer with the wider distance code.
//
// Coding at a position waits until the text holds a longest match and three more bytes
// ahead of it, or the input has ended, so that no decision depends on how far the input
// reaches beyond that: the output is the same however the input is cut.
#include "codec/lh_wide_encoder.h"

#include <bit>
#include <cstring>

#include "arclha.h"
#include "codec/lh_encoder_internal.h"
#include "platform/platform.h"

namespace arclha {
namespace {

using namespace lhenc;

static_assert(std::endian::native == std::endian::little, "word compares count low bytes first");

constexpr uint32_t kMaxWindow = 1u << kLhWideMaxWindowBits;
// What a position needs ahead of it: a longest match and the hash bytes after it.
constexpr uint32_t kLookahead = kLhEncMaxMatch + kLhEncMinMatch + 1;
// Two windows and a look-ahead; 8 bytes more for the word compares' last reads.
constexpr uint32_t TextSize(uint32_t window) {
    return 2 * window + kLookahead + 8;
}
// Chains link positions of the same four-byte hash: three-byte prefixes made chains of
// every indentation and run, walked in vain. A three-byte match is looked up only at the
// latest position of its own hash, since only a near one pays.
constexpr uint32_t kChainHashBits = 16;
constexpr uint32_t kChainHashSlots = 1u << kChainHashBits;
constexpr uint32_t kNearHashBits = 14;
constexpr uint32_t kNearHashSlots = 1u << kNearHashBits;
constexpr int32_t kNone = -1;

// The search's trade of size for speed: at most kMaxChain chain steps, a quarter of them
// when the match waiting for its decision is already kGoodLength long; a match of
// kNiceLength ends the walk, and none is looked for when the waiting one has kMaxLazy.
// A three-byte match further than kTooFar costs more than its literals.
constexpr uint32_t kMaxChain = 256;
constexpr uint32_t kGoodLength = 6;
constexpr uint32_t kNiceLength = 96;
constexpr uint32_t kMaxLazy = 128;
constexpr uint32_t kTooFar = 8192;
// A longer match one byte later wins only when its extra bytes pay for its longer distance
// code, about a bit per doubling against kBitsPerByte a byte, kLazySlack bits allowed.
constexpr int kBitsPerByte = 4;
constexpr int kLazySlack = 3;

// A block of the wide code needs no more than a -lh5- one plus the larger distance table
// (a 5-bit count and three more lengths); a match still fits its 48 bits of buffer (16 +
// 16 + 15).
constexpr uint32_t kMaxWideBlockBytes = kMaxBlockBytes + 8;
static_assert(kMaxWideBlockBytes <= kLhEncStageSize, "a whole block is staged at once");

constexpr size_t kLineSize = 64;
constexpr size_t AlignUp(size_t n) {
    return (n + kLineSize - 1) & ~(kLineSize - 1);
}
constexpr size_t kHeadsAt = 0;
constexpr size_t kNearHeadsAt = AlignUp(kHeadsAt + kChainHashSlots * sizeof(int32_t));
constexpr size_t kChainAt = AlignUp(kNearHeadsAt + kNearHashSlots * sizeof(int32_t));
constexpr size_t kSymbolsAt = AlignUp(kChainAt + kMaxWindow * sizeof(uint16_t));
constexpr size_t kStageAt = AlignUp(kSymbolsAt + kLhEncSymbolBufferSize);
constexpr size_t kTextAt = AlignUp(kStageAt + kLhEncStageSize);
constexpr size_t kBlockSize = AlignUp(kTextAt + TextSize(kMaxWindow));
static_assert(kBlockSize < 1024 * 1024, "an add stays small");

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint32_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline uint32_t ChainHash(const uint8_t* p) {
    return (Load32(p) * 0x9E3779B1u) >> (32 - kChainHashBits);
}

inline uint32_t NearHash(const uint8_t* p) {
    const uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    return (v * 0x9E3779B1u) >> (32 - kNearHashBits);
}

// The bit length of v (a distance less one), which is its distance class; the extra bits
// grow with it.
inline int DistanceBits(uint32_t v) {
    return 32 - std::countl_zero(v);
}

enum class Stop { kInput, kStage, kDone };

DistanceCode Distances(WideEncoderState& s) {
    return DistanceCode{s.windowBits + 1, 5, s.pFreq};
}

struct Candidates {
    int32_t chain;  // the latest earlier position of the same four-byte hash, or kNone
    int32_t near;   // the latest of the same three-byte hash, or kNone
};

// Puts position p (with three bytes of text) into the tables, and into its chain when four
// are there. Chain links are distances (0: none), so a slide leaves them as they are.
inline Candidates Insert(WideEncoderState& s, uint32_t p) {
    const auto at = static_cast<int32_t>(p);
    Candidates found{kNone, kNone};
    const uint32_t n = NearHash(s.text + p);
    found.near = s.nearHeads[n];
    s.nearHeads[n] = at;
    if (p + 4 > s.fill) return found;
    const uint32_t h = ChainHash(s.text + p);
    found.chain = s.heads[h];
    const uint32_t distance = found.chain == kNone ? 0 : p - static_cast<uint32_t>(found.chain);
    s.chain[p & (s.windowSize - 1)] = static_cast<uint16_t>(distance > 0xFFFF ? 0 : distance);
    s.heads[h] = at;
    return found;
}

// The length of the common prefix of a and b, from n, at most limit.
inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t n, uint32_t limit) {
    while (n + 8 <= limit) {
        const uint64_t x = Load64(a + n) ^ Load64(b + n);
        if (x != 0) return n + (static_cast<uint32_t>(std::countr_zero(x)) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// The longest match for pos among the candidates, longer than s.prevLen (at least 2);
// sets matchLen and matchPos when one is found. limit: the bytes ahead (at most 256).
void Search(WideEncoderState& s, Candidates from, uint32_t limit) {
    const uint8_t* const here = s.text + s.pos;
    // Positions a window back or more are gone, or their chain link overwritten; so is
    // kNone.
    const int32_t back = static_cast<int32_t>(s.pos) - static_cast<int32_t>(s.windowSize);
    const int32_t oldest = back > kNone ? back : kNone;
    uint32_t best = s.prevLen > 2 ? s.prevLen : 2;
    if (best >= limit) return;
    int32_t bestPos = kNone;
    if (best < kLhEncMinMatch && from.near > oldest &&
        s.pos - static_cast<uint32_t>(from.near) <= kTooFar) {
        const uint8_t* const there = s.text + from.near;
        const uint32_t n = CommonLength(here, there, 0, limit);
        if (n >= kLhEncMinMatch) {
            best = n;
            bestPos = from.near;
        }
    }
    uint32_t steps = s.prevLen >= kGoodLength ? kMaxChain / 4 : kMaxChain;
    const uint32_t mask = s.windowSize - 1;
    // A candidate must match the last two bytes of the best so far and the first four:
    // most fail at once, on bytes kept in registers.
    uint32_t end = Load16(here + best - 1);
    const uint32_t start = Load32(here);
    int32_t cur = from.chain;
    for (; steps != 0 && best < limit && cur > oldest; --steps) {
        const uint8_t* const there = s.text + cur;
        if (Load16(there + best - 1) == end && Load32(there) == start) {
            const uint32_t n = CommonLength(here, there, 4, limit);
            if (n > best) {
                best = n;
                bestPos = cur;
                if (n >= kNiceLength || n >= limit) break;
                end = Load16(here + best - 1);
            }
        }
        const uint32_t link = s.chain[static_cast<uint32_t>(cur) & mask];
        if (link == 0) break;
        cur -= static_cast<int32_t>(link);
    }
    if (bestPos == kNone) return;
    if (best == kLhEncMinMatch && s.pos - static_cast<uint32_t>(bestPos) > kTooFar) return;
    s.matchLen = best;
    s.matchPos = bestPos;
}

// Whether the match waiting from the position before goes out rather than the one found
// here: it does unless this one is longer by enough to pay for its distance.
bool WaitingMatchWins(const WideEncoderState& s) {
    if (s.matchLen <= s.prevLen) return true;
    const int gained = kBitsPerByte * static_cast<int>(s.matchLen - s.prevLen);
    const int waiting = DistanceBits(s.pos - 1 - static_cast<uint32_t>(s.prevMatch) - 1);
    const int found = DistanceBits(s.pos - static_cast<uint32_t>(s.matchPos) - 1);
    return gained < found - waiting + kLazySlack;
}

// False when the block before the next symbol must wait for the stage to drain.
bool Room(WideEncoderState& s) {
    return MakeSymbolRoom(s.blocks, kMaxWideBlockBytes, Distances(s));
}

// Moves the last window and what is ahead of it down by a window; positions in the heads
// follow, and those that leave the text are dropped.
void Slide(WideEncoderState& s) {
    const uint32_t window = s.windowSize;
    std::memmove(s.text, s.text + window, s.fill - window);
    s.fill -= window;
    s.pos -= window;
    s.matchPos -= static_cast<int32_t>(window);
    s.prevMatch -= static_cast<int32_t>(window);
    const auto w = static_cast<int32_t>(window);
    for (uint32_t i = 0; i < kChainHashSlots; ++i)
        s.heads[i] = s.heads[i] >= w ? s.heads[i] - w : kNone;
    for (uint32_t i = 0; i < kNearHashSlots; ++i)
        s.nearHeads[i] = s.nearHeads[i] >= w ? s.nearHeads[i] - w : kNone;
}

// The main loop, one-step lazy matching: the match found at a position goes out only when
// the next position finds none longer; otherwise its first byte goes out as a literal.
Stop Run(WideEncoderState& s) {
    for (;;) {
        if (s.pos >= 2 * s.windowSize) Slide(s);
        const uint32_t ahead = s.fill - s.pos;
        if (ahead < kLookahead && s.ended == 0) return Stop::kInput;
        if (ahead == 0) {
            if (s.literalPending != 0) {
                if (!Room(s)) return Stop::kStage;
                PutLiteral(s.blocks, s.text[s.pos - 1]);
                s.literalPending = 0;
            }
            if (kLhEncStageSize - s.blocks.stageEnd < kMaxWideBlockBytes) return Stop::kStage;
            FlushBlock(s.blocks, true, Distances(s));
            s.done = 1;
            return Stop::kDone;
        }
        if (s.searched == 0) {
            s.prevLen = s.matchLen;
            s.prevMatch = s.matchPos;
            s.matchLen = 2;
            if (ahead >= kLhEncMinMatch) {
                const Candidates found = Insert(s, s.pos);
                if (s.prevLen < kMaxLazy)
                    Search(s, found, ahead < kLhEncMaxMatch ? ahead : kLhEncMaxMatch);
            }
            s.searched = 1;
        }
        if (s.prevLen >= kLhEncMinMatch && WaitingMatchWins(s)) {
            if (!Room(s)) return Stop::kStage;
            const uint32_t from = s.pos - 1;
            PutPair(s.blocks, s.pFreq, s.prevLen, from - static_cast<uint32_t>(s.prevMatch) - 1);
            // The positions the pair covers go into the chains without a decision of their
            // own (the first two are in already).
            const uint32_t end = from + s.prevLen;
            for (uint32_t p = s.pos + 1; p < end; ++p)
                if (p + kLhEncMinMatch <= s.fill) Insert(s, p);
            s.pos = end;
            s.literalPending = 0;
            s.matchLen = 2;
        } else if (s.literalPending != 0) {
            if (!Room(s)) return Stop::kStage;
            PutLiteral(s.blocks, s.text[s.pos - 1]);
            ++s.pos;
        } else {
            s.literalPending = 1;
            ++s.pos;
        }
        s.searched = 0;
    }
}

}  // namespace

uint32_t WideEncoderStateSize() {
    return sizeof(WideEncoderState);
}

int32_t InitWideEncoder(void* state, uint32_t methodDigit) {
    if (state == nullptr || (methodDigit != 6 && methodDigit != 7)) return ARCLHA_INVALID_PARAMETER;
    auto& s = *static_cast<WideEncoderState*>(state);
    std::memset(&s, 0, sizeof s);
    auto* const allocation = static_cast<uint8_t*>(platform::AllocZeroed(kBlockSize + kLineSize));
    if (allocation == nullptr) return ARCLHA_NO_MEMORY;
    s.block = allocation;
    const auto address = reinterpret_cast<uintptr_t>(allocation);
    uint8_t* const block = allocation + (AlignUp(address) - address);
    s.heads = reinterpret_cast<int32_t*>(block + kHeadsAt);
    s.nearHeads = reinterpret_cast<int32_t*>(block + kNearHeadsAt);
    s.chain = reinterpret_cast<uint16_t*>(block + kChainAt);
    s.blocks.symbols = block + kSymbolsAt;
    s.blocks.stage = block + kStageAt;
    s.text = block + kTextAt;
    s.windowBits = methodDigit == 6 ? 15 : 16;
    s.windowSize = 1u << s.windowBits;
    for (uint32_t i = 0; i < kChainHashSlots; ++i) s.heads[i] = kNone;
    for (uint32_t i = 0; i < kNearHashSlots; ++i) s.nearHeads[i] = kNone;
    s.matchLen = 2;
    s.prevLen = 2;
    s.matchPos = s.prevMatch = kNone;
    return ARCLHA_OK;
}

void FreeWideEncoderBuffers(void* state) {
    if (state == nullptr) return;
    auto& s = *static_cast<WideEncoderState*>(state);
    if (s.block != nullptr) platform::Free(s.block);
    s.block = nullptr;
    s.text = nullptr;
    s.heads = s.nearHeads = nullptr;
    s.chain = nullptr;
    s.blocks.symbols = s.blocks.stage = nullptr;
}

uint32_t WideEncodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output,
                         uint16_t* outCount, void* state, uint8_t isLast, uint32_t* ok) {
    auto& s = *static_cast<WideEncoderState*>(state);
    const uint32_t offered = *inCount;
    const uint32_t room = *outCount;
    uint32_t taken = 0, written = 0, finished = 0;
    *ok = 1;
    if (s.block == nullptr) {
        *ok = 0;
        *inCount = 0;
        *outCount = 0;
        return 1;
    }
    const uint32_t capacity = TextSize(s.windowSize) - 8;
    for (;;) {
        written += DrainStage(s.blocks, output + written, room - written);
        if (s.blocks.stageEnd != 0) break;  // the output area is full
        if (s.done != 0) {
            finished = 1;
            break;
        }
        uint32_t n = offered - taken;
        if (n > capacity - s.fill) n = capacity - s.fill;
        if (n != 0) std::memcpy(s.text + s.fill, input + taken, n);
        taken += n;
        s.fill += n;
        if (isLast != 0 && taken == offered) s.ended = 1;
        // Wanting input with all that was offered taken: the call is over.
        if (Run(s) == Stop::kInput && taken == offered) break;
    }
    *inCount = static_cast<uint16_t>(taken);
    *outCount = static_cast<uint16_t>(written);
    return finished;
}

}  // namespace arclha
