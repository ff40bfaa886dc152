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

using lh::Step;

// Fewer bits than this left after a block at the end of the input are the padding of the
// last byte (or two), not another block.
constexpr uint32_t kEndPaddingBits = 24;

enum Run : int { kRunRoom, kRunMore, kRunBad, kRunEnd };

// 8 bytes from src to dst, the source read before the destination is written.
inline void Copy8(uint8_t* dst, const uint8_t* src) {
    uint64_t v;
    std::memcpy(&v, src, sizeof v);
    std::memcpy(dst, &v, sizeof v);
}

// The value of the `mask` bits that end the next `taken` bits.
inline uint32_t EndingBits(uint64_t bits, uint32_t taken, uint32_t mask) {
    return static_cast<uint32_t>(std::rotl(bits, static_cast<int>(taken))) & mask;
}

// Decodes symbols of the current block while at least 8 input bytes remain and output room
// is left before `end`. Leaves the state as the careful steps would: `phase` is
// kLhPhaseSymbol to go on with the next symbol, kLhPhaseCopy when the block ended or a
// match was cut by the room, kLhPhaseDistance when a distance needs the careful step.
void FastSymbols(LhDecoderState& s, uint8_t* const end) {
    LhBitReader& r = s.reader;
    uint32_t remaining = s.blockRemaining != 0 ? s.blockRemaining : 0x10000u;
    uint8_t* const history = LhHistory(s);
    uint8_t* out = history + s.windowPos;
    const uint8_t* in = r.inPtr;
    uint64_t bits = r.bitBuf;
    uint32_t count = r.bitCount;
    // A refill takes at most 7 bytes and needs 8 to load from.
    const uint32_t refills = r.inLeft >= 8 ? (r.inLeft - 8) / 7 + 1 : 0;
    // Symbols the inner loop may decode: it checks only this and the room, and gives back
    // what it did not use.
    uint32_t budget = remaining < refills ? remaining : refills;
    remaining -= budget;

    while (budget != 0 && out < end) {
        // At least 56 bits after each refill. A match takes the most: a symbol (16), its
        // length bits (6, LHARK), a distance class (16) and its extra bits (18 for a 2^19
        // window, 14 for LHARK): at most 52. Literals take at most 12 (the table's bits),
        // so the entry after one is looked up before the refill, from the bits still held.
        bits |= history::Load64Be(in) >> count;
        in += (63 - count) >> 3;
        count |= 56;
        uint32_t e = s.cTable[bits >> (64 - kLhSymbolTableBits)];
        for (;;) {
            if ((e & kLhCodeMatch) == 0) {
                const uint32_t taken = e & 0x3Fu;
                bits <<= taken;
                count -= taken;
                *out++ = static_cast<uint8_t>(e >> 16);
                e = s.cTable[bits >> (64 - kLhSymbolTableBits)];
                if (--budget == 0 || out == end) break;
                bits |= history::Load64Be(in) >> count;
                in += (63 - count) >> 3;
                count |= 56;
                continue;
            }
            if ((e & kLhCodeSpecial) != 0) {
                uint32_t sym, len;
                if (e != kLhCodeLong ||
                    !lh::DecodeLong(s.cLong, s.cSorted, kLhSymbolTableBits,
                                    static_cast<uint32_t>(bits >> 48), &sym, &len)) {
                    goto stop;  // the careful step reports it
                }
                e = lh::SymbolEntry(s, sym, len);
            }
            const uint32_t taken = e & 0x1Fu;
            if ((e & kLhCodeMatch) == 0) {
                bits <<= taken;
                count -= taken;
                *out++ = static_cast<uint8_t>(e >> 16);
                --budget;
            } else {
                uint32_t matchLen, dist;
                if ((e & kLhCodeJoined) != 0) {
                    // The symbol, the distance class and its extra bits in one.
                    matchLen = (e >> 24) + 3;
                    const uint32_t extra = (e >> 14) & 0x1Fu;
                    dist = (s.distanceCode[(e >> 19) & 0x1Fu] & 0xFFFFFFu) + 1 +
                           EndingBits(bits, taken, (1u << extra) - 1);
                    bits <<= taken;
                    count -= taken;
                } else {
                    matchLen = ((e >> 16) & 0x3FFu) + EndingBits(bits, taken, e >> 26);
                    const uint64_t d = s.distanceTable[(bits << taken) >> (64 - kLhSmallTableBits)];
                    bits <<= taken;
                    uint32_t distanceBits;
                    if ((d & kLhDistanceSpecial) == 0) {
                        distanceBits = static_cast<uint32_t>(d) & 0x1Fu;
                        dist = static_cast<uint32_t>(d >> 32) +
                               EndingBits(bits, distanceBits, static_cast<uint32_t>(d) >> 8);
                    } else {
                        uint32_t p, len;
                        if (s.ptTable[bits >> (64 - kLhSmallTableBits)] != kLhEntryLong ||
                            !lh::DecodeLong(s.ptLong, s.ptSorted, kLhSmallTableBits,
                                            static_cast<uint32_t>(bits >> 48), &p, &len) ||
                            p >= s.distanceClasses) {
                            count -= taken;
                            --budget;
                            s.copyLeft = static_cast<uint16_t>(matchLen);
                            s.phase = kLhPhaseDistance;
                            goto stop;
                        }
                        const uint32_t distanceEntry = s.distanceCode[p];
                        const uint32_t extra = distanceEntry >> 24;
                        distanceBits = len + extra;
                        dist = (distanceEntry & 0xFFFFFFu) + 1 +
                               EndingBits(bits, distanceBits, (1u << extra) - 1);
                    }
                    bits <<= distanceBits;
                    count -= taken + distanceBits;
                }
                --budget;

                // Matches up to 16 bytes (nearly all) take two 8-byte steps; a distance
                // under 8 overlaps within a step and goes byte by byte.
                const uint8_t* src = out - dist;
                if (dist >= 8) {
                    Copy8(out, src);
                    Copy8(out + 8, src + 8);
                    for (uint32_t i = 16; i < matchLen; i += 8) Copy8(out + i, src + i);
                } else {
                    for (uint32_t i = 0; i < matchLen; ++i) out[i] = src[i];
                }
                const uint32_t roomLeft = static_cast<uint32_t>(end - out);
                if (matchLen > roomLeft) {
                    // The bytes past the room are produced again from the same source next
                    // time.
                    out = end;
                    s.copyLeft = static_cast<uint16_t>(matchLen - roomLeft);
                    s.copyDistance = dist;
                    s.phase = kLhPhaseCopy;
                    goto stop;
                }
                out += matchLen;
            }
            if (budget == 0 || out == end) break;
            // As after a literal when the bits still held cover the table.
            e = s.cTable[bits >> (64 - kLhSymbolTableBits)];
            const bool fewBits = count < kLhSymbolTableBits;
            bits |= history::Load64Be(in) >> count;
            in += (63 - count) >> 3;
            count |= 56;
            if (fewBits) e = s.cTable[bits >> (64 - kLhSymbolTableBits)];
        }
        // The budget ran out (or the room): the input left may allow more.
        const uint32_t inLeft = r.inLeft - static_cast<uint32_t>(in - r.inPtr);
        const uint32_t more = inLeft >= 8 ? (inLeft - 8) / 7 + 1 : 0;
        remaining += budget;
        budget = remaining < more ? remaining : more;
        remaining -= budget;
    }
stop:
    remaining += budget;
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
                uint32_t e;
                Step st = lh::DecodeSymbolCode(r, s, &e);
                if (st != lh::kStepOk) return Stop(s, st);
                --s.blockRemaining;
                if ((e & kLhCodeMatch) == 0) {
                    history[s.windowPos++] = static_cast<uint8_t>(e >> 16);
                    s.phase = kLhPhaseCopy;  // between symbols
                    break;
                }
                uint32_t matchLen = (e >> 16) & 0x3FFu;
                const uint32_t lengthBits = static_cast<uint32_t>(std::bit_width(e >> 26));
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
                Step st = lh::DecodeSmallSymbol(r, s, &p);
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
