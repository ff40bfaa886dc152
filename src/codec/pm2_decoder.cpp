// The "-pm2-" decoder's state machine and its fast inner loop.
//
// Each call resumes where the previous one stopped (`phase`). While at least kFastInput
// input bytes are offered, commands are decoded by FastCommands with a 64-bit bit buffer
// refilled in one load; near the edges of the input the careful steps take over, one table
// reading or command at a time, and a step that runs out of input is undone so that it
// starts again when more bytes are offered. A command is always decoded and applied whole
// (its bytes written to the window, the recent list updated); when the output room ends
// inside it, the rest is copied again from the window at the next call.
#include <bit>
#include <cstddef>
#include <cstring>

#include "arclha.h"
#include "codec/history.h"
#include "codec/pm2_decoder_internal.h"

namespace arclha {
namespace {

using history::CopyMatch;
using history::Load64Be;
using history::SlideForRoom;

using pm2::Step;

// One command needs at most 57 bits, read in two refills of at most 7 bytes each; with
// this much input offered, both refills can load 8 bytes.
constexpr uint32_t kFastInput = 16;
// Fewer bits than this at the end of the stream are what is left of its last byte: a
// command that does not make sense there is the end, not bad data.
constexpr uint32_t kLastByteBits = 8;

enum Run : int { kRunRoom, kRunMore, kRunBad, kRunEnd };

// The byte at `index` in the recent list, moved to its front.
inline uint8_t TakeRecent(Pm2RecentList& recent, uint32_t index) {
    const uint8_t b = pm2::RecentAt(recent, index);
    pm2::MoveToFront(recent, &b, 1);
    return b;
}

// Writes the bytes of a command at `out` (all of them, even past `end`) and counts them
// towards the next tables. When they run past `end`, the rest is left for the copy phase.
// Returns where the output now stands (at most `end`).
uint8_t* Apply(Pm2State& s, const pm2::Command& c, uint8_t* out, uint8_t* const end) {
    if (c.distance == 0) {
        *out = TakeRecent(s.recent, c.value);
        --s.untilTables;
        return out + 1;
    }
    CopyMatch(out, c.distance, c.value);
    // The front of the list is the last byte produced: a run of it changes nothing.
    if (c.distance != 1) pm2::MoveToFront(s.recent, out, c.value);
    s.untilTables -= static_cast<int32_t>(c.value);
    out += c.value;
    if (out > end) {
        s.copyLeft = static_cast<uint16_t>(out - end);
        s.copyDistance = static_cast<uint16_t>(c.distance);
        s.phase = kPm2PhaseCopy;
        out = end;
    }
    return out;
}

// Decodes commands while at least kFastInput input bytes remain, output room is left
// before `end` and no tables are due. Stops before a command that the careful step must
// judge (one that leads nowhere); a command cut by the room leaves phase kPm2PhaseCopy.
void FastCommands(Pm2State& s, uint8_t* const end) {
    Pm2BitReader& r = s.reader;
    const uint8_t* in = r.inPtr;
    const uint8_t* const inEnd = in + r.inLeft;
    uint64_t bits = r.bitBuf;
    uint32_t count = r.bitCount;
    uint8_t* out = s.window + s.windowPos;
    const Pm2CommandCode& code = s.commands;
    Pm2RecentList& recent = s.recent;

    while (inEnd - in >= std::ptrdiff_t{kFastInput} && out < end && s.untilTables > 0) {
        // At least 56 bits: a command symbol and its extra bits need at most 39.
        bits |= Load64Be(in) >> count;
        in += (63 - count) >> 3;
        count |= 56;
        const uint8_t* const startIn = in;
        const uint64_t startBits = bits;
        const uint32_t startCount = count;

        uint32_t sym, len;
        const uint16_t entry = code.table[bits >> (64 - kPm2CommandTableBits)];
        if (entry < kPm2EntryLong) {
            sym = entry & 0xFFu;
            len = entry >> 8;
        } else if (entry != kPm2EntryLong ||
                   !pm2::DecodeLong(code, static_cast<uint32_t>(bits >> 32), &sym, &len)) {
            break;
        }
        bits <<= len;
        count -= len;
        const pm2::SymbolMeaning& meaning = pm2::kSymbols[sym];
        uint32_t value = meaning.base;
        if (meaning.extraBits != 0) {
            value += static_cast<uint32_t>(bits >> (64 - meaning.extraBits));
            bits <<= meaning.extraBits;
            count -= meaning.extraBits;
        }
        if (meaning.kind == pm2::kLiteral) {
            *out++ = TakeRecent(recent, value);
            --s.untilTables;
            continue;
        }

        uint32_t distance = 1;
        if (meaning.kind != pm2::kCopyPrevious) {
            // Again at least 56 bits: a distance class and its bits need at most 19.
            bits |= Load64Be(in) >> count;
            in += (63 - count) >> 3;
            count |= 56;
            if (meaning.kind == pm2::kCopyNear) {
                distance = 1 + static_cast<uint32_t>(bits >> 58);
                bits <<= 6;
                count -= 6;
            } else {
                const uint8_t d = s.distances[bits >> (64 - kPm2DistanceTableBits)];
                if (d == kPm2DistanceInvalid) {
                    // Undone: the careful step reports it.
                    in = startIn;
                    bits = startBits;
                    count = startCount;
                    break;
                }
                const uint32_t cls = d & 0xFu;
                bits <<= d >> 4;
                count -= d >> 4;
                const uint32_t extra = pm2::DistanceBits(cls);
                distance = pm2::DistanceBase(cls) + static_cast<uint32_t>(bits >> (64 - extra));
                bits <<= extra;
                count -= extra;
            }
        }
        out = Apply(s, pm2::Command{value, distance}, out, end);
        if (s.phase != kPm2PhaseCommand) break;
    }

    r.inLeft -= static_cast<uint32_t>(in - r.inPtr);
    r.inPtr = in;
    r.bitBuf = bits;
    r.bitCount = count;
    s.windowPos = static_cast<uint32_t>(out - s.window);
}

// A step stopped the walk: one that lacked input is undone and restarts whole.
Run Stop(Pm2State& s, Step step) {
    switch (step) {
        case pm2::kStepMore:
            s.reader = s.savedCursor;
            return kRunMore;
        case pm2::kStepBad:
            if (!s.reader.isLast || pm2::BitsLeft(s.savedCursor) >= kLastByteBits) return kRunBad;
            [[fallthrough]];
        default:
            s.phase = kPm2PhaseEnd;
            return kRunEnd;
    }
}

// Decodes into the window from windowPos up to `end`.
Run RunPhases(Pm2State& s, uint8_t* const end) {
    Pm2BitReader& r = s.reader;
    for (;;) {
        switch (s.phase) {
            case kPm2PhaseCopy: {
                uint8_t* out = s.window + s.windowPos;
                const uint32_t room = static_cast<uint32_t>(end - out);
                const uint32_t n = s.copyLeft < room ? s.copyLeft : room;
                const uint8_t* src = out - s.copyDistance;
                for (uint32_t i = 0; i < n; ++i) out[i] = src[i];
                s.windowPos += n;
                s.copyLeft = static_cast<uint16_t>(s.copyLeft - n);
                if (s.copyLeft != 0) return kRunRoom;
                s.phase = kPm2PhaseCommand;
                break;
            }
            case kPm2PhaseTables: {
                s.savedCursor = r;
                const Step st = pm2::ReadTables(s);
                if (st != pm2::kStepOk) return Stop(s, st);
                s.phase = kPm2PhaseCommand;
                break;
            }
            case kPm2PhaseCommand: {
                if (s.untilTables <= 0) {
                    s.phase = kPm2PhaseTables;
                    break;
                }
                if (s.window + s.windowPos == end) return kRunRoom;
                if (r.inLeft >= kFastInput) {
                    FastCommands(s, end);
                    if (s.phase != kPm2PhaseCommand || s.untilTables <= 0) break;
                    if (s.window + s.windowPos == end) return kRunRoom;
                }
                s.savedCursor = r;
                pm2::Command c;
                const Step st = pm2::ReadCommand(s, &c);
                if (st != pm2::kStepOk) return Stop(s, st);
                uint8_t* out = Apply(s, c, s.window + s.windowPos, end);
                s.windowPos = static_cast<uint32_t>(out - s.window);
                break;
            }
            case kPm2PhaseEnd:
                return kRunEnd;
            default:
                return kRunBad;
        }
    }
}

}  // namespace

uint32_t Pm2StateSize(uint32_t /*param*/) {
    return sizeof(Pm2State);
}

int32_t InitPm2(void* state, uint32_t /*param*/) {
    auto* s = static_cast<Pm2State*>(state);
    std::memset(s, 0, sizeof *s);
    s->phase = kPm2PhaseTables;
    // Copies may reach back before the first byte: the window starts as spaces.
    std::memset(s->window, ' ', kPm2WindowSize);
    s->windowPos = kPm2WindowSize;
    // The recent list starts as printable ASCII, the control codes, then the upper half in
    // the order A0..DF, 80..9F, E0..FF.
    static constexpr uint8_t kRuns[][2] = {
        {0x20, 0x7F}, {0x00, 0x1F}, {0xA0, 0xDF}, {0x80, 0x9F}, {0xE0, 0xFF}};
    uint8_t order[256];
    uint32_t at = 0;
    for (const auto& run : kRuns)
        for (uint32_t b = run[0]; b <= run[1]; ++b) order[at++] = static_cast<uint8_t>(b);
    pm2::StartRecent(s->recent, order);
    return ARCLHA_OK;
}

uint32_t Pm2DecodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output,
                        uint16_t* outCount, void* state, uint8_t isLast, uint32_t* ok) {
    auto& s = *static_cast<Pm2State*>(state);
    Pm2BitReader& r = s.reader;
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
        if (want > kPm2HistoryRoom) want = kPm2HistoryRoom;
        s.windowPos = SlideForRoom(s.window, s.windowPos, kPm2WindowSize, kPm2HistoryRoom, want);
        uint8_t* start = s.window + s.windowPos;
        const Run run = RunPhases(s, start + want);
        const uint32_t n = static_cast<uint32_t>(s.window + s.windowPos - start);
        if (n != 0) std::memcpy(output + produced, start, n);
        produced += n;
        if (run == kRunRoom && produced < room) continue;
        if (run == kRunBad) {
            // The bytes decoded before the fault are handed out first: the caller may
            // need no more than those (the stream has no end of its own). The next call
            // reports the fault.
            s.phase = kPm2PhaseFailed;
            if (produced == 0) {
                *ok = 0;
                finished = 1;
            }
        } else if (run == kRunEnd) {
            // What is left is the rest of the last byte: take it.
            finished = 1;
            r.inPtr += r.inLeft;
            r.inLeft = 0;
            r.bitCount = 0;
        }
        break;
    }
    // Keep only the bits taken from the input.
    r.bitBuf = r.bitCount == 0 ? 0 : r.bitBuf & (~uint64_t{0} << (64 - r.bitCount));
    *inCount = static_cast<uint16_t>(r.inPtr - r.inStart);
    *outCount = static_cast<uint16_t>(produced);
    return finished;
}

}  // namespace arclha
