// The -lzs- and -lz5- state machines and their fast loops.
//
// Each call decodes into the window and copies what it produced out. While enough input
// and output room are offered, whole -lz5- flag groups (or three -lzs- items per refill of
// a 64-bit bit buffer) are decoded without checks; near the edges one item at a time is
// taken, and an item whose bytes have not all been offered is left for the next call
// (its bytes are not consumed, or, for -lzs-, wait in the bit buffer).
#include "codec/larc_decoder.h"

#include <cstddef>
#include <cstring>

#include "arclha.h"
#include "codec/history.h"

namespace arclha {
namespace {

using history::CopyMatch;
using history::Load64Be;
using history::SlideForRoom;

enum Run : int { kRunRoom, kRunMore, kRunEnd };

constexpr uint32_t kLongestMatch = 15 + kLz5MinMatch;
// A flag byte and eight matches; the output room they may need.
constexpr uint32_t kLz5GroupInput = 1 + 8 * 2;
constexpr uint32_t kLz5GroupOutput = 8 * kLongestMatch;
// Items decoded per refill of at least 56 bits: three of at most 16 bits each.
constexpr uint32_t kLzsRoundItems = 3;
constexpr uint32_t kLzsRoundOutput = kLzsRoundItems * kLongestMatch;

static_assert(kLarcHistory % kLz5RingSize == 0 && kLarcHistory % kLzsRingSize == 0,
              "sliding by the history keeps the ring positions' alignment simple");

// How far back from the byte that goes at window index `at` the ring position `pos` lies:
// 1..ring size. A match starting where the next byte goes reads the oldest byte of the
// ring, a whole ring back.
inline uint32_t DistanceTo(const LarcDecoderState& s, uint32_t at, uint32_t pos,
                           uint32_t ringSize) {
    return ((at + s.ringBias - pos - 1) & (ringSize - 1)) + 1;
}

// Starts a match at windowPos, producing what the room up to `end` takes and leaving the
// rest for FinishCopy.
void StartCopy(LarcDecoderState& s, uint8_t* const end, uint32_t dist, uint32_t len) {
    uint8_t* out = s.window + s.windowPos;
    const uint32_t room = static_cast<uint32_t>(end - out);
    const uint32_t n = len < room ? len : room;
    const uint8_t* src = out - dist;
    for (uint32_t i = 0; i < n; ++i) out[i] = src[i];
    s.windowPos += n;
    if (n < len) {
        s.copyLeft = static_cast<uint16_t>(len - n);
        s.copyDistance = static_cast<uint16_t>(dist);
    }
}

// Goes on with a match the room cut. False when no room is left before `end`.
bool FinishCopy(LarcDecoderState& s, uint8_t* const end) {
    if (s.copyLeft != 0) {
        const uint32_t len = s.copyLeft;
        s.copyLeft = 0;
        StartCopy(s, end, s.copyDistance, len);
    }
    return s.window + s.windowPos < end;
}

// ---- -lz5- ------------------------------------------------------------------------------

uint8_t Lz5InitialByte(uint32_t ringPos) {
    if (ringPos < 13 * 256) return static_cast<uint8_t>(ringPos / 13);
    ringPos -= 13 * 256;
    if (ringPos < 256) return static_cast<uint8_t>(ringPos);
    ringPos -= 256;
    if (ringPos < 256) return static_cast<uint8_t>(255 - ringPos);
    ringPos -= 256;
    if (ringPos < 128) return 0;
    ringPos -= 128;
    return ringPos < 110 ? ' ' : 0;
}

// Decodes whole flag groups while a group's input and output room are offered; called
// only between groups, with no match pending.
void FastLz5(LarcDecoderState& s, uint8_t* const end) {
    const uint8_t* in = s.inPtr;
    const uint8_t* const inEnd = in + s.inLeft;
    uint8_t* out = s.window + s.windowPos;
    while (inEnd - in >= std::ptrdiff_t{kLz5GroupInput} &&
           end - out >= std::ptrdiff_t{kLz5GroupOutput}) {
        uint32_t flags = *in++;
        if (flags == 0xFF) {
            std::memcpy(out, in, 8);
            in += 8;
            out += 8;
            continue;
        }
        for (int item = 0; item < 8; ++item, flags >>= 1) {
            if ((flags & 1) != 0) {
                *out++ = *in++;
                continue;
            }
            const uint32_t pos = in[0] | (in[1] & 0xF0u) << 4;
            const uint32_t len = (in[1] & 0x0Fu) + kLz5MinMatch;
            in += 2;
            const uint32_t at = static_cast<uint32_t>(out - s.window);
            CopyMatch(out, DistanceTo(s, at, pos, kLz5RingSize), len);
            out += len;
        }
    }
    s.inLeft -= static_cast<uint32_t>(in - s.inPtr);
    s.inPtr = in;
    s.windowPos = static_cast<uint32_t>(out - s.window);
}

Run RunLz5(LarcDecoderState& s, uint8_t* const end) {
    for (;;) {
        if (!FinishCopy(s, end)) return kRunRoom;
        if (s.flags <= 1) {
            FastLz5(s, end);
            if (s.window + s.windowPos == end) return kRunRoom;
            if (s.inLeft == 0) return s.isLast ? kRunEnd : kRunMore;
            s.flags = *s.inPtr++ | 0x100u;
            --s.inLeft;
        }
        const uint32_t itemBytes = (s.flags & 1) != 0 ? 1 : 2;
        // An item cut by the end of the stream is dropped.
        if (s.inLeft < itemBytes) return s.isLast ? kRunEnd : kRunMore;
        if (itemBytes == 1) {
            s.window[s.windowPos++] = *s.inPtr;
        } else {
            const uint32_t pos = s.inPtr[0] | (s.inPtr[1] & 0xF0u) << 4;
            const uint32_t len = (s.inPtr[1] & 0x0Fu) + kLz5MinMatch;
            StartCopy(s, end, DistanceTo(s, s.windowPos, pos, kLz5RingSize), len);
        }
        s.inPtr += itemBytes;
        s.inLeft -= itemBytes;
        s.flags >>= 1;
    }
}

// No complete item is left in the last input.
bool Lz5AtEnd(LarcDecoderState& s) {
    if (!s.isLast || s.copyLeft != 0) return false;
    if (s.flags <= 1) return s.inLeft <= 1;
    return s.inLeft < ((s.flags & 1) != 0 ? 1u : 2u);
}

// ---- -lzs- ------------------------------------------------------------------------------

// Takes input into the bit buffer until it holds an item's 16 bits or the input runs out.
inline void FillBits(LarcDecoderState& s) {
    while (s.bitCount < 16 && s.inLeft != 0) {
        s.bitBuf |= uint64_t{*s.inPtr++} << (56 - s.bitCount);
        s.bitCount += 8;
        --s.inLeft;
    }
}

// Decodes items while 8 input bytes and a round's output room are offered; called with
// no match pending (the buffer then holds fewer than 64 bits).
void FastLzs(LarcDecoderState& s, uint8_t* const end) {
    const uint8_t* in = s.inPtr;
    const uint8_t* const inEnd = in + s.inLeft;
    uint8_t* out = s.window + s.windowPos;
    uint64_t bits = s.bitBuf;
    uint32_t count = s.bitCount;
    while (inEnd - in >= 8 && end - out >= std::ptrdiff_t{kLzsRoundOutput}) {
        // The bits below `count` are those of the bytes at `in` already: or-ing them in
        // again changes nothing.
        bits |= Load64Be(in) >> count;
        in += (63 - count) >> 3;
        count |= 56;
        for (uint32_t item = 0; item < kLzsRoundItems; ++item) {
            if ((bits >> 63) != 0) {
                *out++ = static_cast<uint8_t>(bits >> 55);
                bits <<= 9;
                count -= 9;
                continue;
            }
            const uint32_t pos = static_cast<uint32_t>(bits >> 52) & (kLzsRingSize - 1);
            const uint32_t len = (static_cast<uint32_t>(bits >> 48) & 0x0Fu) + kLzsMinMatch;
            bits <<= 16;
            count -= 16;
            const uint32_t at = static_cast<uint32_t>(out - s.window);
            CopyMatch(out, DistanceTo(s, at, pos, kLzsRingSize), len);
            out += len;
        }
    }
    // Keep only the bits taken from the input: the refill looks ahead.
    s.bitBuf = count == 0 ? 0 : bits & (~uint64_t{0} << (64 - count));
    s.bitCount = count;
    s.inLeft -= static_cast<uint32_t>(in - s.inPtr);
    s.inPtr = in;
    s.windowPos = static_cast<uint32_t>(out - s.window);
}

// The bits the next item takes, or more than the buffer holds when the stream has no
// more; call after FillBits.
inline uint32_t LzsItemBits(const LarcDecoderState& s) {
    return s.bitCount != 0 && (s.bitBuf >> 63) != 0 ? 9 : 16;
}

Run RunLzs(LarcDecoderState& s, uint8_t* const end) {
    for (;;) {
        if (!FinishCopy(s, end)) return kRunRoom;
        FastLzs(s, end);
        if (s.window + s.windowPos == end) return kRunRoom;
        FillBits(s);
        const uint32_t itemBits = LzsItemBits(s);
        // An item cut by the end of the stream is the padding of its last byte.
        if (s.bitCount < itemBits) return s.isLast ? kRunEnd : kRunMore;
        const uint64_t bits = s.bitBuf;
        s.bitBuf <<= itemBits;
        s.bitCount -= itemBits;
        if (itemBits == 9) {
            s.window[s.windowPos++] = static_cast<uint8_t>(bits >> 55);
        } else {
            const uint32_t pos = static_cast<uint32_t>(bits >> 52) & (kLzsRingSize - 1);
            const uint32_t len = (static_cast<uint32_t>(bits >> 48) & 0x0Fu) + kLzsMinMatch;
            StartCopy(s, end, DistanceTo(s, s.windowPos, pos, kLzsRingSize), len);
        }
    }
}

bool LzsAtEnd(LarcDecoderState& s) {
    if (!s.isLast || s.copyLeft != 0) return false;
    FillBits(s);
    return s.bitCount < LzsItemBits(s);
}

// ---- The codec call ---------------------------------------------------------------------

void Reset(LarcDecoderState& s, uint32_t ringSize, uint32_t startPos) {
    std::memset(&s, 0, sizeof s);
    s.windowPos = kLarcHistory;
    // Window index kLarcHistory is the ring's start position.
    s.ringBias = (startPos - kLarcHistory) & (ringSize - 1);
}

// Moves the history to the front of the window to make room for `want` bytes.
void MakeRoom(LarcDecoderState& s, uint32_t want) {
    const uint32_t pos = SlideForRoom(s.window, s.windowPos, kLarcHistory, kLarcRoom, want);
    // Both ring sizes divide 2^32, so the bias may wrap freely.
    s.ringBias += s.windowPos - pos;
    s.windowPos = pos;
}

using RunFunction = Run (*)(LarcDecoderState&, uint8_t*);
using EndTest = bool (*)(LarcDecoderState&);

uint32_t DecodeWith(RunFunction run, EndTest atEnd, const uint8_t* input, uint16_t* inCount,
                    uint8_t* output, uint16_t* outCount, void* state, uint8_t isLast,
                    uint32_t* ok) {
    auto& s = *static_cast<LarcDecoderState*>(state);
    s.inPtr = input;
    s.inLeft = *inCount;
    s.isLast = isLast != 0;
    *ok = 1;

    const uint32_t room = *outCount;
    uint32_t produced = 0;
    bool finished = false;
    for (;;) {
        uint32_t want = room - produced;
        if (want > kLarcRoom) want = kLarcRoom;
        MakeRoom(s, want);
        uint8_t* start = s.window + s.windowPos;
        const Run result = run(s, start + want);
        const uint32_t n = static_cast<uint32_t>(s.window + s.windowPos - start);
        if (n != 0) std::memcpy(output + produced, start, n);
        produced += n;
        if (result == kRunEnd) {
            finished = true;
            break;
        }
        if (result == kRunMore || produced == room) break;
    }
    // Report the end with the last bytes rather than at a call of its own.
    if (!finished) finished = atEnd(s);
    if (finished) {
        // What is left cannot make an item: the padding of the last byte, or a cut item.
        s.inPtr += s.inLeft;
        s.inLeft = 0;
        s.bitBuf = 0;
        s.bitCount = 0;
        s.flags = 0;
    }
    *inCount = static_cast<uint16_t>(s.inPtr - input);
    *outCount = static_cast<uint16_t>(produced);
    return finished ? 1 : 0;
}

}  // namespace

uint32_t LzsStateSize(uint32_t /*param*/) {
    return sizeof(LarcDecoderState);
}

int32_t InitLzs(void* state, uint32_t /*param*/) {
    auto& s = *static_cast<LarcDecoderState*>(state);
    Reset(s, kLzsRingSize, kLzsStartPos);
    std::memset(s.window, ' ', kLarcHistory);
    return ARCLHA_OK;
}

uint32_t LzsDecodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output,
                        uint16_t* outCount, void* state, uint8_t isLast, uint32_t* ok) {
    return DecodeWith(RunLzs, LzsAtEnd, input, inCount, output, outCount, state, isLast, ok);
}

uint32_t Lz5StateSize(uint32_t /*param*/) {
    return sizeof(LarcDecoderState);
}

int32_t InitLz5(void* state, uint32_t /*param*/) {
    auto& s = *static_cast<LarcDecoderState*>(state);
    Reset(s, kLz5RingSize, kLz5StartPos);
    for (uint32_t i = 0; i < kLarcHistory; ++i)
        s.window[i] = Lz5InitialByte((i + s.ringBias) & (kLz5RingSize - 1));
    return ARCLHA_OK;
}

uint32_t Lz5DecodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output,
                        uint16_t* outCount, void* state, uint8_t isLast, uint32_t* ok) {
    return DecodeWith(RunLz5, Lz5AtEnd, input, inCount, output, outCount, state, isLast, ok);
}

}  // namespace arclha
