// libFuzzer target for every decoder of the codec table.
//
// Input: byte 0 picks how chunks and output room are chosen (bits 0..1) and, with byte 5,
// the decoder (a row of the table); bytes 1..4 seed the piece sizes; the rest is the packed
// stream.
// The stream is fed the way the transfer engine feeds it (at most 4096 bytes offered, the
// unconsumed rest offered again), once in engine-sized pieces and once in the chosen
// pieces; both runs must agree, and neither may stall, overrun its buffers or run away.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/codec_table.h"

namespace {

// Output is cut here, as the engine cuts it at the entry's size: several windows, and
// fewer when tiny pieces make every byte a call of its own.
constexpr size_t kOutputLimit = 1 << 17;
constexpr size_t kTinyPieceOutputLimit = 1 << 14;

struct Run {
    std::vector<uint8_t> out;
    bool bad = false;
    bool finished = false;
};

// xorshift: the piece sizes only need to be reproducible from the input.
struct Pieces {
    uint32_t s;
    uint32_t mode;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        switch (mode) {
            case 0:
                return 4096;
            case 1:
                return 1 + s % 4096;
            case 2:
                return 1 + s % 16;
            default:
                return 1;
        }
    }
};

// Stops on a broken promise, naming the line that found it.
#define Check(condition) CheckAt((condition), __LINE__)
void CheckAt(bool condition, int line) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_decoder.cpp:%d: check failed\n", line);
    __builtin_trap();
}

Run Feed(const uint8_t* packed, size_t size, const arclha::CodecType* codec, size_t limit,
         Pieces chunks, Pieces rooms) {
    Run run;
    std::vector<uint8_t> state(codec->stateSize != nullptr ? codec->stateSize(codec->param) : 0);
    if (codec->init != nullptr) Check(codec->init(state.data(), codec->param) == 0);
    uint8_t in[4100];
    std::vector<uint8_t> out(4096);
    size_t carry = 0, at = 0, calls = 0;
    const size_t maxCalls = 4 * (limit + size) + 64;
    for (;;) {
        size_t readLen = chunks.Next();
        if (readLen > 4096 - carry) readLen = 4096 - carry;
        if (readLen > size - at) readLen = size - at;
        std::memcpy(in + carry, packed + at, readLen);
        at += readLen;
        const uint8_t isLast = at == size;
        size_t avail = carry + readLen;
        const uint8_t* ip = in;
        for (;;) {
            uint16_t room = static_cast<uint16_t>(rooms.Next());
            uint16_t inCount = static_cast<uint16_t>(avail);
            uint16_t outCount = room;
            uint32_t ok = 7;
            // A fresh vector per call would let ASan see writes past the room.
            std::vector<uint8_t> exact(room);
            uint32_t fin =
                codec->run(ip, &inCount, exact.data(), &outCount, state.data(), isLast, &ok);
            Check(ok == 0 || ok == 1);
            Check(inCount <= avail && outCount <= room);
            if (ok == 0) {
                Check(fin == 1 && outCount == 0);
                run.bad = true;
                return run;
            }
            // What the engine takes for a stall: nothing taken, nothing given, no end.
            Check(inCount != 0 || outCount != 0 || !(isLast || avail == 4096) || fin != 0);
            size_t take = outCount;
            if (take > limit - run.out.size()) take = limit - run.out.size();
            run.out.insert(run.out.end(), exact.data(), exact.data() + take);
            avail -= inCount;
            ip += inCount;
            if (fin != 0) {
                run.finished = true;
                return run;
            }
            if (take < outCount) return run;
            Check(++calls <= maxCalls);
            if (!isLast) break;
        }
        std::memmove(in, ip, avail);
        carry = avail;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    // The decoders that keep a state (the store codec has nothing to resume).
    static const std::vector<const arclha::CodecType*> decoders = [] {
        std::vector<const arclha::CodecType*> rows;
        size_t count = 0;
        const arclha::CodecType* table = arclha::CodecRows(&count);
        for (size_t i = 0; i < count; ++i)
            if (!table[i].encodes && table[i].stateSize != nullptr) rows.push_back(&table[i]);
        return rows;
    }();
    const arclha::CodecType* codec =
        decoders[(size_t{data[0]} >> 2 | size_t{data[5]} << 6) % decoders.size()];
    uint32_t mode = data[0] & 3;
    uint32_t seed = (uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16 |
                     uint32_t{data[4]} << 24) |
                    1;
    const uint8_t* packed = data + 6;
    size_t packedSize = size - 6;

    const size_t limit = mode >= 2 ? kTinyPieceOutputLimit : kOutputLimit;
    Run whole = Feed(packed, packedSize, codec, limit, {seed, 0}, {seed, 0});
    Run pieces = Feed(packed, packedSize, codec, limit, {seed, mode}, {seed * 7 + 1, mode});

    // The same stream gives the same bytes however it is cut. A run that met bad data
    // dropped the output of its last call, so only the common part is compared then.
    size_t common = whole.out.size() < pieces.out.size() ? whole.out.size() : pieces.out.size();
    Check(common == 0 || std::memcmp(whole.out.data(), pieces.out.data(), common) == 0);
    if (!whole.bad && !pieces.bad) {
        Check(whole.out.size() == pieces.out.size());
        if (whole.out.size() < limit) Check(whole.finished && pieces.finished);
    }
    return 0;
}
