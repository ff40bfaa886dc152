// The -pm1- state machine and its fast inner loop.
//
// Each call resumes where the previous one stopped (`phase`). While at least 8 input
// bytes are offered, commands are decoded by FastCommands with a 64-bit bit buffer
// refilled in one load. Near the end of the input the careful steps take over, one
// literal, run length or copy at a time; a step starts only once the most bits it can
// take are at hand (or the input is over), so no step ever has to be undone and the
// output does not depend on how the input is cut.
#include "codec/pm1_decoder.h"

#include <bit>
#include <cstring>

#include "arclha.h"
#include "codec/history.h"
#include "codec/pm1_decoder_internal.h"

namespace arclha {
namespace {

using history::CopyMatch;
using history::Load64Be;
using history::SlideForRoom;

using namespace pm1;

// History kept as a straight buffer (the last kHistory bytes produced, then room to
// decode into) so that copies never wrap; it slides back when full.
constexpr uint32_t kHistory = 16384;
constexpr uint32_t kRoom = 49152;
// A copy (at most 244 bytes) is written whole in 8-byte steps from before the end of the
// room.
constexpr uint32_t kSlack = 256;
// Output counts past this change nothing: every range and distance is open by 10816.
constexpr uint32_t kSettled = 1u << 20;

// The most bits each step can take.
constexpr uint32_t kLiteralBits = 11;  // a range code (up to 5) and the rank's bits (up to 6)
constexpr uint32_t kCopyBits = 34;     // range (3), length (18) and distance (13)
constexpr uint32_t kCommandBits = 1 + kCopyBits;

// Where decoding stands between calls. InitPm1 starts in kPhaseStart; RunPhases (and
// FastCommands, which leaves the state as it would) moves on:
//
//   Start --(5 bits: the choice of range code)--> Command
//   Command --(a 1 bit and a run length)--> Literals
//           --(a 0 bit and a copy code)--> Copy
//   Literals --(the run's last literal; the run is shorter than 216)--> CopyCode
//            --(the run's last literal of a run of 216)--> Command
//   CopyCode --(the copy's code)--> Copy --(its bytes produced)--> Command
//   Command, CopyCode --(a copy reaching before the first byte)--> Failed
//
// The stream has no end: no phase ends it. A step that runs out of input takes nothing
// until its bits are all there.
enum Phase : uint8_t {
    kPhaseStart = 0,     // reading the choice of range code
    kPhaseCommand = 1,   // between commands
    kPhaseLiterals = 2,  // in a run of literals
    kPhaseCopyCode = 3,  // reading the copy that ends a run
    kPhaseCopy = 4,      // producing the bytes of a copy
    kPhaseFailed = 5,    // bad data was found; nothing more is decoded
};

// The input cursor. Between calls only bitBuf and bitCount matter.
struct BitReader {
    const uint8_t* inPtr;
    uint32_t inLeft;
    uint32_t isLast;    // the offered input ends the stream: missing bits read as 0
    uint64_t bitBuf;    // the next bits of the stream, first bit in the top position
    uint32_t bitCount;  // bits at the top of bitBuf taken from the input
};

struct Pm1State {
    uint8_t phase;
    uint8_t copyFollows;    // the current run of literals ends with a copy
    uint16_t literalsLeft;  // of the current run
    uint16_t copyLeft;      // bytes of the current copy still to produce
    uint16_t copyDistance;  // how far back it copies from
    uint32_t produced;      // bytes produced so far, counted up to kSettled
    uint32_t windowPos;     // where the next byte produced is stored in `window`
    BitReader reader;
    MoveToFrontList values;
    LiteralCode literals;
    uint8_t window[kHistory + kRoom + kSlack];
};

enum Run : int { kRunRoom, kRunMore, kRunBad };

// Makes at least n bits (n <= 56) available, a byte at a time. False when the offered
// input runs out first and more may follow; at the end of the stream missing bits read
// as zeros.
inline bool Need(BitReader& r, uint32_t n) {
    while (r.bitCount < n && r.inLeft != 0) {
        r.bitBuf |= uint64_t{*r.inPtr++} << (56 - r.bitCount);
        r.bitCount += 8;
        --r.inLeft;
    }
    return r.bitCount >= n || r.isLast;
}

inline void Drop(BitReader& r, uint32_t n) {
    r.bitBuf <<= n;
    r.bitCount = r.bitCount > n ? r.bitCount - n : 0;
}

inline uint32_t Settle(uint32_t produced) {
    return produced < kSettled ? produced : kSettled;
}

// A run's length through the lookup of the short codes.
inline Code FastRunLength(uint64_t bits) {
    const uint16_t head = kRunHeads[bits >> (64 - kRunHeadBits)];
    return head != 0 ? Code{head & 0xFFu, static_cast<uint32_t>(head >> 8)} : RunLength(bits);
}

// A copy's code through the lookup of the short heads once every range is offered.
inline Copy FastCopy(uint64_t bits, uint32_t produced) {
    const uint16_t head = kCopyHeads[bits >> (64 - kCopyHeadBits)];
    if (produced < kAllRangesOffered || head == 0) return DecodeCopy(bits, produced);
    Copy copy{};
    copy.range = (head >> 8) & 7u;
    copy.length = head & 0xFFu;
    copy.headBits = head >> 11;
    const uint32_t offsetBits = produced >= kAllOffsetsWhole ? kDistanceRanges[copy.range].maxBits
                                                             : DistanceBits(copy.range, produced);
    copy.distance = kDistanceRanges[copy.range].base + Field(bits, copy.headBits, offsetBits) + 1;
    copy.bits = copy.headBits + offsetBits;
    return copy;
}

// Decodes commands while at least 8 input bytes remain and room is left before `end`.
// Leaves the state as the careful steps would.
void FastCommands(Pm1State& s, uint8_t* const end) {
    BitReader& r = s.reader;
    const uint8_t* in = r.inPtr;
    const uint8_t* const inEnd = in + r.inLeft;
    uint64_t bits = r.bitBuf;
    uint32_t count = r.bitCount;
    uint8_t* out = s.window + s.windowPos;
    uint8_t* counted = out;  // s.produced counts the output up to here
    uint32_t phase = s.phase;
    uint32_t literalsLeft = s.literalsLeft;
    MoveToFrontList& values = s.values;
    const uint16_t* const literalCode = s.literals.entry;

    while (inEnd - in >= 8 && out < end) {
        // At least 56 bits: five literals, or the type bit and a whole copy.
        bits |= Load64Be(in) >> count;
        in += (63 - count) >> 3;
        count |= 56;

        if (phase == kPhaseLiterals) {
            uint32_t n = literalsLeft < 5 ? literalsLeft : 5;
            if (n > static_cast<uint32_t>(end - out)) n = static_cast<uint32_t>(end - out);
            for (uint32_t i = 0; i < n; ++i) {
                uint16_t entry = literalCode[bits >> (64 - kLiteralBits)];
                uint32_t len = entry >> 8;
                bits <<= len;
                count -= len;
                *out++ = TakeRank(values, entry & 0xFFu);
            }
            literalsLeft -= n;
            if (literalsLeft == 0) phase = s.copyFollows ? kPhaseCopyCode : kPhaseCommand;
            continue;
        }
        if (phase == kPhaseCommand) {
            bool literalRun = (bits >> 63) != 0;
            bits <<= 1;
            count -= 1;
            if (literalRun) {
                Code run = FastRunLength(bits);
                bits <<= run.bits;
                count -= run.bits;
                literalsLeft = run.value;
                s.copyFollows = run.value != kLongestRun;
                phase = kPhaseLiterals;
                continue;
            }
            // A copy alone: its bits are at hand too.
        }
        uint32_t produced = Settle(s.produced + static_cast<uint32_t>(out - counted));
        s.produced = produced;
        counted = out;
        Copy copy = FastCopy(bits, produced);
        if (copy.distance > produced) {
            phase = kPhaseFailed;
            break;
        }
        bits <<= copy.bits;
        count -= copy.bits;
        CopyMatch(out, copy.distance, copy.length);
        uint32_t room = static_cast<uint32_t>(end - out);
        uint32_t n = copy.length < room ? copy.length : room;
        MoveToFront(values, out, n);
        out += n;
        if (n < copy.length) {
            // The bytes past the room are produced again from the same source next time.
            s.copyLeft = static_cast<uint16_t>(copy.length - n);
            s.copyDistance = static_cast<uint16_t>(copy.distance);
            phase = kPhaseCopy;
            break;
        }
        phase = kPhaseCommand;
    }

    r.inLeft -= static_cast<uint32_t>(in - r.inPtr);
    r.inPtr = in;
    r.bitBuf = bits;
    r.bitCount = count;
    s.produced = Settle(s.produced + static_cast<uint32_t>(out - counted));
    s.windowPos = static_cast<uint32_t>(out - s.window);
    s.phase = static_cast<uint8_t>(phase);
    s.literalsLeft = static_cast<uint16_t>(literalsLeft);
}

// Reads a copy's code and sets it going; kRunBad for one that reaches before the start.
Run StartCopy(Pm1State& s) {
    BitReader& r = s.reader;
    Copy copy = DecodeCopy(r.bitBuf, s.produced);
    if (copy.distance > s.produced) return kRunBad;
    Drop(r, copy.bits);
    s.copyLeft = static_cast<uint16_t>(copy.length);
    s.copyDistance = static_cast<uint16_t>(copy.distance);
    s.phase = kPhaseCopy;
    return kRunRoom;
}

// Decodes into the window from windowPos up to `end`.
Run RunPhases(Pm1State& s, uint8_t* const end) {
    BitReader& r = s.reader;
    for (;;) {
        uint8_t* out = s.window + s.windowPos;
        switch (s.phase) {
            case kPhaseStart:
                if (!Need(r, 5)) return kRunMore;
                BuildLiteralCode(static_cast<uint32_t>(r.bitBuf >> 59), &s.literals);
                Drop(r, 5);
                s.phase = kPhaseCommand;
                break;
            case kPhaseCopy: {
                uint32_t room = static_cast<uint32_t>(end - out);
                uint32_t n = s.copyLeft < room ? s.copyLeft : room;
                const uint8_t* src = out - s.copyDistance;
                for (uint32_t i = 0; i < n; ++i) out[i] = src[i];
                MoveToFront(s.values, out, n);
                s.windowPos += n;
                s.produced = Settle(s.produced + n);
                s.copyLeft = static_cast<uint16_t>(s.copyLeft - n);
                if (s.copyLeft != 0) return kRunRoom;
                s.phase = kPhaseCommand;
                break;
            }
            case kPhaseCommand:
            case kPhaseLiterals:
            case kPhaseCopyCode:
                if (out == end) return kRunRoom;
                if (r.inLeft >= 8) {
                    FastCommands(s, end);
                    if (s.phase == kPhaseFailed) return kRunBad;
                    if (s.phase == kPhaseCopy || s.window + s.windowPos == end) break;
                }
                if (s.phase == kPhaseCommand) {
                    if (!Need(r, kCommandBits)) return kRunMore;
                    bool literalRun = (r.bitBuf >> 63) != 0;
                    Drop(r, 1);
                    if (!literalRun) {
                        if (StartCopy(s) == kRunBad) return kRunBad;
                        break;
                    }
                    Code run = RunLength(r.bitBuf);
                    Drop(r, run.bits);
                    s.literalsLeft = static_cast<uint16_t>(run.value);
                    s.copyFollows = run.value != kLongestRun;
                    s.phase = kPhaseLiterals;
                } else if (s.phase == kPhaseLiterals) {
                    if (!Need(r, kLiteralBits)) return kRunMore;
                    uint16_t entry = s.literals.entry[r.bitBuf >> (64 - kLiteralBits)];
                    Drop(r, entry >> 8);
                    s.window[s.windowPos++] = TakeRank(s.values, entry & 0xFFu);
                    s.produced = Settle(s.produced + 1);
                    if (--s.literalsLeft == 0)
                        s.phase = s.copyFollows ? kPhaseCopyCode : kPhaseCommand;
                } else {
                    if (!Need(r, kCopyBits)) return kRunMore;
                    if (StartCopy(s) == kRunBad) return kRunBad;
                }
                break;
            default:
                return kRunBad;
        }
    }
}

}  // namespace

uint32_t Pm1StateSize(uint32_t /*param*/) {
    return sizeof(Pm1State);
}

int32_t InitPm1(void* state, uint32_t /*param*/) {
    auto* s = static_cast<Pm1State*>(state);
    std::memset(s, 0, sizeof *s);
    s->phase = kPhaseStart;
    s->windowPos = kHistory;
    InitMoveToFront(&s->values);
    return ARCLHA_OK;
}

uint32_t Pm1DecodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output,
                        uint16_t* outCount, void* state, uint8_t isLast, uint32_t* ok) {
    auto& s = *static_cast<Pm1State*>(state);
    BitReader& r = s.reader;
    r.inPtr = input;
    r.inLeft = *inCount;
    r.isLast = isLast != 0;
    *ok = 1;

    const uint32_t room = *outCount;
    uint32_t produced = 0;
    uint32_t failed = 0;
    for (;;) {
        uint32_t want = room - produced;
        if (want > kRoom) want = kRoom;
        s.windowPos = SlideForRoom(s.window, s.windowPos, kHistory, kRoom, want);
        uint8_t* start = s.window + s.windowPos;
        Run run = RunPhases(s, start + want);
        uint32_t n = static_cast<uint32_t>(s.window + s.windowPos - start);
        if (n != 0) std::memcpy(output + produced, start, n);
        produced += n;
        if (run == kRunRoom && produced < room) continue;
        if (run == kRunBad) {
            // The bytes before the fault are good: the next call reports it.
            s.phase = kPhaseFailed;
            failed = produced == 0;
        }
        break;
    }
    if (failed != 0) {
        *ok = 0;
        produced = 0;
    }
    // Keep only the bits taken from the input: the fast refill may have looked ahead.
    r.bitBuf = r.bitCount == 0 ? 0 : r.bitBuf & (~uint64_t{0} << (64 - r.bitCount));
    *inCount = static_cast<uint16_t>(r.inPtr - input);
    *outCount = static_cast<uint16_t>(produced);
    return failed;
}

}  // namespace arclha
