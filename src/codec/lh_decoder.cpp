// The decoder's state machine and its fast inner loop.
//
// Each call resumes where the previous one stopped (`phase`). While at least 8 input
// bytes are offered, the symbols of a block are decoded by FastSymbols with a 64-bit bit
// buffer refilled in one load; near the edges of the input the careful steps take over,
// one table or symbol at a time, and a step that runs out of input is undone so that it
// starts again when more bytes are offered.
#include <bit>
#include <cstring>

#include "arclha.h"
#include "codec/history.h"
#include "codec/lh_decoder_internal.h"

namespace arclha {
namespace {

using history::CopyMatch;
using history::Load64Be;

using lh::Step;

// Fewer bits than this left after a block at the end of the input are the padding of the
// last byte (or two), not another block.
constexpr uint32_t kEndPaddingBits = 24;

enum Run : int { kRunRoom, kRunMore, kRunBad, kRunEnd };

// The next n bits (0 <= n <= 32) at the top of bits.
inline uint32_t TopBits(uint64_t bits, uint32_t n) {
    return static_cast<uint32_t>((bits >> 32) >> (32 - n));
}

// Decodes symbols of the current block while at least 8 input bytes remain and output room
// is left before `end`. Leaves the state as the careful steps would: `phase` is
// kLhPhaseSymbol to go on with the next symbol, kLhPhaseCopy when the block ended or a
// match was cut by the room, kLhPhaseDistance when a distance needs the careful step.
void FastSymbols(LhDecoderState& s, uint8_t* const end) {
    LhBitReader& r = s.reader;
    const uint8_t* in = r.inPtr;
    const uint8_t* const inEnd = in + r.inLeft;
    uint64_t bits = r.bitBuf;
    uint32_t count = r.bitCount;
    uint8_t* const history = LhHistory(s);
    uint8_t* out = history + s.windowPos;
    uint32_t remaining = s.blockRemaining != 0 ? s.blockRemaining : 0x10000u;
    const uint16_t* const cTable = s.cTable;
    const uint16_t* const ptTable = s.ptTable;
    const uint16_t* const lengthCode = s.lengthCode;
    const uint32_t* const distanceCode = s.distanceCode;
    const uint32_t classes = s.distanceClasses;

    while (inEnd - in >= 8 && out < end) {
        // At least 56 bits. A match takes the most: a symbol (16), its length bits (6,
        // LHARK), a distance class (16) and its extra bits (18 for a 2^19 window, 14 for
        // LHARK): at most 52.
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

        const uint32_t lengthEntry = lengthCode[sym - 256];
        const uint32_t lengthBits = lengthEntry >> 10;
        const uint32_t matchLen = (lengthEntry & 0x3FFu) + TopBits(bits, lengthBits);
        bits <<= lengthBits;
        count -= lengthBits;
        uint32_t p;
        entry = ptTable[bits >> (64 - kLhSmallTableBits)];
        if (entry < kLhEntryLong) {
            p = entry & 0x3FFu;
            len = entry >> 10;
        } else if (entry != kLhEntryLong ||
                   !lh::DecodeLong(s.ptLong, s.ptSorted, kLhSmallTableBits,
                                   static_cast<uint32_t>(bits >> 48), &p, &len)) {
            p = classes;
        }
        if (p >= classes) {
            s.copyLeft = static_cast<uint16_t>(matchLen);
            s.phase = kLhPhaseDistance;
            break;
        }
        bits <<= len;
        count -= len;
        const uint32_t distanceEntry = distanceCode[p];
        const uint32_t extra = distanceEntry >> 24;
        const uint32_t dist = (distanceEntry & 0xFFFFFFu) + TopBits(bits, extra) + 1;
        bits <<= extra;
        count -= extra;
        CopyMatch(out, dist, matchLen);
        uint32_t roomLeft = static_cast<uint32_t>(end - out);
        if (matchLen > roomLeft) {
            // The bytes past the room are produced again from the same source next time.
            out = end;
            s.copyLeft = static_cast<uint16_t>(matchLen - roomLeft);
            s.copyDistance = dist;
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
    s.windowPos = static_cast<uint32_t>(out - history);
    s.blockRemaining = static_cast<uint16_t>(remaining);
    if (remaining == 0 && s.phase == kLhPhaseSymbol) s.phase = kLhPhaseCopy;
}

// A step stopped the walk: one that lacked input is undone when its phase restarts whole.
Run Stop(LhDecoderState& s, Step step) {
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

// Decodes into the history from windowPos up to `end`.
Run RunPhases(LhDecoderState& s, uint8_t* const end) {
    LhBitReader& r = s.reader;
    uint8_t* const history = LhHistory(s);
    for (;;) {
        switch (s.phase) {
            default:
            case kLhPhaseCopy: {
                uint8_t* out = history + s.windowPos;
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
                if (history + s.windowPos == end) return kRunRoom;
                if (s.cEmpty == 0 && s.ptEmpty == 0) {
                    FastSymbols(s, end);
                    if (s.phase != kLhPhaseSymbol) break;
                    if (history + s.windowPos == end) return kRunRoom;
                }
                // The symbol and the length bits that may follow it, together.
                if (!lh::Need(r, 16 + s.lengthExtraBits)) return Stop(s, lh::kStepMore);
                uint32_t c;
                Step st = lh::DecodeSymbol(r, s.cTable, kLhSymbolTableBits, s.cLong, s.cSorted,
                                           s.cEmpty != 0, &c);
                if (st != lh::kStepOk) return Stop(s, st);
                --s.blockRemaining;
                if (c < 256) {
                    history[s.windowPos++] = static_cast<uint8_t>(c);
                    s.phase = kLhPhaseCopy;  // between symbols
                    break;
                }
                const uint32_t lengthEntry = s.lengthCode[c - 256];
                const uint32_t lengthBits = lengthEntry >> 10;
                uint32_t matchLen = lengthEntry & 0x3FFu;
                if (lengthBits != 0) {
                    matchLen += lh::Peek(r, lengthBits);
                    lh::Drop(r, lengthBits);
                }
                s.copyLeft = static_cast<uint16_t>(matchLen);
                s.phase = kLhPhaseDistance;
                [[fallthrough]];
            }
            case kLhPhaseDistance: {
                s.savedCursor = r;
                uint32_t p;
                Step st = lh::DecodeSymbol(r, s.ptTable, kLhSmallTableBits, s.ptLong, s.ptSorted,
                                           s.ptEmpty != 0, &p);
                if (st == lh::kStepOk && p >= s.distanceClasses) st = lh::kStepBad;
                if (st != lh::kStepOk) return Stop(s, st);
                const uint32_t distanceEntry = s.distanceCode[p];
                const uint32_t extra = distanceEntry >> 24;
                uint32_t dist = (distanceEntry & 0xFFFFFFu) + 1;
                if (extra != 0) {
                    if (!lh::Need(r, extra)) return Stop(s, lh::kStepMore);
                    dist += lh::Peek(r, extra);
                    lh::Drop(r, extra);
                }
                s.copyDistance = dist;
                s.phase = kLhPhaseCopy;
                break;
            }
            case kLhPhaseFailed:
                return kRunBad;
        }
    }
}

}  // namespace

uint32_t LhDecoderStateSize(uint32_t param) {
    uint32_t size = sizeof(LhDecoderState);
    if (lh::ValidParam(param)) {
        const uint32_t window = 1u << (param & ~kLhLharkCodes);
        size += window + lh::HistoryRoom(window) + kLhHistorySlack;
    }
    return size;
}

int32_t InitLhDecoder(void* state, uint32_t param) {
    auto* s = static_cast<LhDecoderState*>(state);
    std::memset(s, 0, sizeof *s);
    s->phase = kLhPhaseCopy;
    if (!lh::ValidParam(param)) {
        s->phase = kLhPhaseFailed;
        return ARCLHA_INVALID_PARAMETER;
    }
    lh::SetMethodCodes(*s, param);
    const uint32_t windowBits = param & ~kLhLharkCodes;
    s->windowSize = 1u << windowBits;
    s->historyRoom = lh::HistoryRoom(s->windowSize);
    // The writers start from a window of spaces, and a match may reach back into it.
    std::memset(LhHistory(*s), ' ', s->windowSize);
    s->windowPos = s->windowSize;
    return ARCLHA_OK;
}

uint32_t DecodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output, uint16_t* outCount,
                     void* state, uint8_t isLast, uint32_t* ok) {
    auto& s = *static_cast<LhDecoderState*>(state);
    LhBitReader& r = s.reader;
    r.inStart = input;
    r.inPtr = input;
    r.inLeft = *inCount;
    r.isLast = isLast != 0;
    *ok = 1;

    uint8_t* const history = LhHistory(s);
    const uint32_t window = s.windowSize;
    const uint32_t room = *outCount;
    uint32_t produced = 0;
    uint32_t finished = 0;
    for (;;) {
        uint32_t want = room - produced;
        if (want > s.historyRoom) want = s.historyRoom;
        if (s.windowPos + want > window + s.historyRoom) {
            std::memmove(history, history + s.windowPos - window, window);
            s.windowPos = window;
        }
        uint8_t* start = history + s.windowPos;
        Run run = RunPhases(s, start + want);
        uint32_t n = static_cast<uint32_t>(history + s.windowPos - start);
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
