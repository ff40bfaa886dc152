// The decoder's state machine and its fast inner loop.
//
// Each call resumes where the previous one stopped (`phase`). While at least 8 input
// bytes are offered, the symbols of a block are decoded by FastSymbols with a 64-bit bit
// buffer refilled in one load; near the edges of the input the careful steps take over,
// one table or symbol at a time, and a step that runs out of input is undone so that it
// starts again when more bytes are offered.
#include <cstring>

#include "codec/lh_decoder_internal.h"

namespace arclha {
namespace {

using lh::Step;

// Fewer bits than this left after a block at the end of the input are the padding of the
// last byte (or two), not another block.
constexpr uint32_t kEndPaddingBits = 24;

enum Run : int { kRunRoom, kRunMore, kRunBad, kRunEnd };

inline uint64_t Load64Be(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

// Copies a match of len bytes from dist bytes back; the source may overlap the bytes being
// produced. Writes may run up to 7 bytes past out + len.
inline void CopyMatch(uint8_t* out, uint32_t dist, uint32_t len) {
    const uint8_t* src = out - dist;
    if (dist >= 8) {
        for (uint32_t i = 0; i < len; i += 8) std::memcpy(out + i, src + i, 8);
    } else if (dist == 1) {
        std::memset(out, src[0], len);
    } else {
        for (uint32_t i = 0; i < len; ++i) out[i] = src[i];
    }
}

// Decodes symbols of the current block while at least 8 input bytes remain and output room
// is left before `end`. Leaves the state as the careful steps would: `phase` is
// kLhPhaseSymbol to go on with the next symbol, kLhPhaseCopy when the block ended or a
// match was cut by the room, kLhPhaseDistance when a distance needs the careful step.
void FastSymbols(DecoderState& s, uint8_t* const end) {
    LhBitReader& r = s.reader;
    const uint8_t* in = r.inPtr;
    const uint8_t* const inEnd = in + r.inLeft;
    uint64_t bits = r.bitBuf;
    uint32_t count = r.bitCount;
    uint8_t* out = s.window + s.windowPos;
    uint32_t remaining = s.blockRemaining != 0 ? s.blockRemaining : 0x10000u;
    const uint16_t* const cTable = s.cTable;
    const uint16_t* const ptTable = s.ptTable;

    while (inEnd - in >= 8 && out < end) {
        // At least 56 bits: a symbol, a distance class and its extra bits need 44.
        bits |= Load64Be(in) >> count;
        in += (63 - count) >> 3;
        count |= 56;

        uint32_t sym, len;
        uint16_t entry = cTable[bits >> (64 - kLhSymbolTableBits)];
        if (entry < kLhEntryLong) {
            sym = entry & 0x3FFu;
            len = entry >> 10;
        } else if (entry != kLhEntryLong ||
                   !lh::DecodeLong(s.cLong, s.cSorted, kLhSymbolTableBits,
                                   static_cast<uint32_t>(bits >> 48), &sym, &len)) {
            break;  // the careful step reports it
        }
        bits <<= len;
        count -= len;
        --remaining;
        if (sym < 256) {
            *out++ = static_cast<uint8_t>(sym);
            if (remaining == 0 || out == end) break;
            // A second literal fits in the bits left (at least 40); anything else waits
            // for the next round.
            entry = cTable[bits >> (64 - kLhSymbolTableBits)];
            if ((entry & 0x83FFu) < 256) {
                len = entry >> 10;
                bits <<= len;
                count -= len;
                --remaining;
                *out++ = static_cast<uint8_t>(entry);
                if (remaining == 0) break;
            }
            continue;
        }

        uint32_t matchLen = sym - 253;
        uint32_t p;
        entry = ptTable[bits >> (64 - kLhSmallTableBits)];
        if (entry < kLhEntryLong) {
            p = entry & 0x3FFu;
            len = entry >> 10;
        } else if (entry != kLhEntryLong ||
                   !lh::DecodeLong(s.ptLong, s.ptSorted, kLhSmallTableBits,
                                   static_cast<uint32_t>(bits >> 48), &p, &len)) {
            p = kLhDistanceClasses;
        }
        if (p >= kLhDistanceClasses) {
            s.copyLeft = static_cast<uint16_t>(matchLen);
            s.phase = kLhPhaseDistance;
            break;
        }
        bits <<= len;
        count -= len;
        uint32_t dist = p + 1;
        if (p > 1) {
            uint32_t extra = p - 1;
            dist = (1u << extra) + static_cast<uint32_t>(bits >> (64 - extra)) + 1;
            bits <<= extra;
            count -= extra;
        }
        CopyMatch(out, dist, matchLen);
        uint32_t roomLeft = static_cast<uint32_t>(end - out);
        if (matchLen > roomLeft) {
            // The bytes past the room are produced again from the same source next time.
            out = end;
            s.copyLeft = static_cast<uint16_t>(matchLen - roomLeft);
            s.copyDistance = static_cast<uint16_t>(dist);
            s.phase = kLhPhaseCopy;
            break;
        }
        out += matchLen;
        if (remaining == 0) break;
    }

    r.inLeft -= static_cast<uint32_t>(in - r.inPtr);
    r.inPtr = in;
    r.bitBuf = bits;
    r.bitCount = count;
    s.windowPos = static_cast<uint32_t>(out - s.window);
    s.blockRemaining = static_cast<uint16_t>(remaining);
    if (remaining == 0 && s.phase == kLhPhaseSymbol) s.phase = kLhPhaseCopy;
}

// A step stopped the walk: one that lacked input is undone when its phase restarts whole.
Run Stop(DecoderState& s, Step step) {
    if (step == lh::kStepBad) return kRunBad;
    switch (s.phase) {
        case kLhPhaseLengthCodes:
        case kLhPhaseSymbolLengths:
        case kLhPhaseDistanceLengths:
        case kLhPhaseDistance:
            s.reader = s.savedCursor;
            break;
        default:
            break;
    }
    return kRunMore;
}

// Decodes into the window from windowPos up to `end`.
Run RunPhases(DecoderState& s, uint8_t* const end) {
    LhBitReader& r = s.reader;
    for (;;) {
        switch (s.phase) {
            default:
            case kLhPhaseCopy: {
                uint8_t* out = s.window + s.windowPos;
                if (s.copyLeft != 0) {
                    uint32_t room = static_cast<uint32_t>(end - out);
                    uint32_t n = s.copyLeft < room ? s.copyLeft : room;
                    const uint8_t* src = out - s.copyDistance;
                    for (uint32_t i = 0; i < n; ++i) out[i] = src[i];
                    s.windowPos += n;
                    s.copyLeft = static_cast<uint16_t>(s.copyLeft - n);
                    if (s.copyLeft != 0) return kRunRoom;
                    out += n;
                }
                if (out == end) return kRunRoom;
                if (s.blockRemaining != 0) {
                    s.phase = kLhPhaseSymbol;
                    break;
                }
                if (lh::BitsLeft(r) < kEndPaddingBits) {
                    // The end, or another block: only the end of the input can tell, so
                    // the answer does not depend on how the input is cut.
                    if (r.isLast) return kRunEnd;
                    return kRunMore;
                }
                s.phase = kLhPhaseBlockSize;
                [[fallthrough]];
            }
            case kLhPhaseBlockSize:
                if (!lh::Need(r, 16)) return kRunMore;
                s.blockRemaining = static_cast<uint16_t>(lh::Peek(r, 16));
                lh::Drop(r, 16);
                s.phase = kLhPhaseLengthCodes;
                [[fallthrough]];
            case kLhPhaseLengthCodes: {
                s.savedCursor = r;
                Step st = lh::ReadLengthCodes(s);
                if (st != lh::kStepOk) return Stop(s, st);
                s.phase = kLhPhaseSymbolLengths;
                [[fallthrough]];
            }
            case kLhPhaseSymbolLengths: {
                s.savedCursor = r;
                Step st = lh::ReadSymbolLengths(s);
                if (st != lh::kStepOk) return Stop(s, st);
                s.phase = kLhPhaseDistanceLengths;
                [[fallthrough]];
            }
            case kLhPhaseDistanceLengths: {
                s.savedCursor = r;
                Step st = lh::ReadDistanceLengths(s);
                if (st != lh::kStepOk) return Stop(s, st);
                s.phase = kLhPhaseSymbol;
                [[fallthrough]];
            }
            case kLhPhaseSymbol: {
                if (s.window + s.windowPos == end) return kRunRoom;
                if (s.cEmpty == 0 && s.ptEmpty == 0) {
                    FastSymbols(s, end);
                    if (s.phase != kLhPhaseSymbol) break;
                    if (s.window + s.windowPos == end) return kRunRoom;
                }
                uint32_t c;
                Step st = lh::DecodeSymbol(r, s.cTable, kLhSymbolTableBits, s.cLong, s.cSorted,
                                           s.cEmpty != 0, &c);
                if (st != lh::kStepOk) return Stop(s, st);
                --s.blockRemaining;
                if (c < 256) {
                    s.window[s.windowPos++] = static_cast<uint8_t>(c);
                    s.phase = kLhPhaseCopy;  // between symbols
                    break;
                }
                s.copyLeft = static_cast<uint16_t>(c - 253);
                s.phase = kLhPhaseDistance;
                [[fallthrough]];
            }
            case kLhPhaseDistance: {
                s.savedCursor = r;
                uint32_t p;
                Step st = lh::DecodeSymbol(r, s.ptTable, kLhSmallTableBits, s.ptLong, s.ptSorted,
                                           s.ptEmpty != 0, &p);
                if (st == lh::kStepOk && p >= kLhDistanceClasses) st = lh::kStepBad;
                if (st != lh::kStepOk) return Stop(s, st);
                uint32_t dist = p + 1;
                if (p > 1) {
                    uint32_t extra = p - 1;
                    if (!lh::Need(r, extra)) return Stop(s, lh::kStepMore);
                    dist = (1u << extra) + lh::Peek(r, extra) + 1;
                    lh::Drop(r, extra);
                }
                s.copyDistance = static_cast<uint16_t>(dist);
                s.phase = kLhPhaseCopy;
                break;
            }
            case kLhPhaseFailed:
                return kRunBad;
        }
    }
}

}  // namespace

uint16_t DecoderStateSize() {
    static_assert(sizeof(DecoderState) <= 0xFFFF, "the size is reported in 16 bits");
    return static_cast<uint16_t>(sizeof(DecoderState));
}

void InitDecoder(void* state, uint32_t /*methodDigit*/) {
    auto* s = static_cast<DecoderState*>(state);
    std::memset(s, 0, sizeof *s);
    s->phase = kLhPhaseCopy;
    // The first window's worth is zeros: a match reaching back before the first byte
    // copies zeros.
    s->windowPos = kLhWindowSize;
}

uint32_t DecodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output, uint16_t* outCount,
                     void* state, uint8_t isLast, uint32_t* ok) {
    auto& s = *static_cast<DecoderState*>(state);
    LhBitReader& r = s.reader;
    r.inStart = input;
    r.inPtr = input;
    r.inLeft = *inCount;
    r.isLast = isLast != 0;
    *ok = 1;

    const uint32_t room = *outCount;
    uint32_t produced = 0;
    uint32_t finished = 0;
    for (;;) {
        uint32_t want = room - produced;
        if (want > kLhHistoryRoom) want = kLhHistoryRoom;
        if (s.windowPos + want > kLhWindowSize + kLhHistoryRoom) {
            std::memmove(s.window, s.window + s.windowPos - kLhWindowSize, kLhWindowSize);
            s.windowPos = kLhWindowSize;
        }
        uint8_t* start = s.window + s.windowPos;
        Run run = RunPhases(s, start + want);
        uint32_t n = static_cast<uint32_t>(s.window + s.windowPos - start);
        if (n != 0) std::memcpy(output + produced, start, n);
        produced += n;
        if (run == kRunRoom && produced < room) continue;
        if (run == kRunBad) {
            s.phase = kLhPhaseFailed;
            *ok = 0;
            produced = 0;
            finished = 1;
        } else if (run == kRunEnd) {
            finished = 1;
        }
        break;
    }
    if (r.isLast && s.phase == kLhPhaseCopy && s.copyLeft == 0 && s.blockRemaining == 0 &&
        lh::BitsLeft(r) < kEndPaddingBits) {
        finished = 1;
    }
    if (finished != 0 && *ok != 0) {
        // What is left is the padding of the last byte or two: take it.
        r.inPtr += r.inLeft;
        r.inLeft = 0;
        r.bitCount = 0;
    }
    // Keep only the bits taken from the input: the fast refill may have looked ahead.
    r.bitBuf = r.bitCount == 0 ? 0 : r.bitBuf & (~uint64_t{0} << (64 - r.bitCount));
    *inCount = static_cast<uint16_t>(r.inPtr - r.inStart);
    *outCount = static_cast<uint16_t>(produced);
    return finished;
}

}  // namespace arclha
