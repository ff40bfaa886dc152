// Helpers shared by the encoder tests: the transfer engine's chunk loop around an encoder
// (pieces of input with the untaken rest offered again, the last piece offered until the
// encoder is finished, an output area of exactly the room per call), and our LHA decoder
// of a given window reading a stream back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/codec.h"
#include "codec/lh_decoder.h"

namespace arclha::encoderfeed {

using Bytes = std::vector<uint8_t>;

// How the input is cut and how much output room each call gets.
struct Feeding {
    const char* name;
    uint32_t piece;  // bytes read per piece (up to 65535); 0 = random 1..4096
    uint32_t room;   // output room per call (up to 65535); 0 = random 1..4096
};

inline constexpr Feeding kEngine = {"engine", 4096, 4096};

struct Encoded {
    Bytes out;
    bool ok = true;         // no call reported an internal error
    bool finished = false;  // the encoder reported the end
    bool stalled = false;   // a call took and gave nothing where the engine gives up
    bool runaway = false;   // far more calls than the data can explain

    bool clean() const { return ok && finished && !stalled && !runaway; }
};

// Runs the encoder `run` on its initialised state over in, fed as `feed` says.
inline Encoded Encode(CodecFunction run, void* state, const Bytes& in, const Feeding& feed,
                      uint32_t seed) {
    std::mt19937 random(seed);
    auto pick = [&](uint32_t fixed) {
        return fixed != 0 ? fixed : std::uniform_int_distribution<uint32_t>(1, 4096)(random);
    };
    Encoded e;
    // The engine's buffer holds 4096 bytes; larger pieces get a buffer of their size.
    const size_t capacity = std::max<size_t>(4096, feed.piece);
    Bytes carry;
    size_t at = 0, calls = 0;
    const size_t maxCalls = 3 * in.size() + 1000;
    while (!e.finished && e.ok && !e.stalled && !e.runaway) {
        size_t n = std::min({size_t(pick(feed.piece)), in.size() - at, capacity - carry.size()});
        carry.insert(carry.end(), in.begin() + at, in.begin() + at + n);
        at += n;
        const uint8_t isLast = at == in.size();
        for (;;) {
            const size_t offered = carry.size();
            uint16_t inCount = uint16_t(offered);
            const uint16_t room = uint16_t(pick(feed.room));
            uint16_t outCount = room;
            uint32_t ok = 7;
            // An area of exactly the room, so that ASan sees a write past it.
            Bytes area(room);
            uint32_t fin = run(carry.data(), &inCount, area.data(), &outCount, state, isLast, &ok);
            EXPECT_TRUE(ok == 0 || ok == 1);
            EXPECT_LE(inCount, offered);
            EXPECT_LE(outCount, room);
            if (ok != 1) {
                e.ok = false;
                break;
            }
            if (inCount == 0 && outCount == 0 && fin == 0 && (isLast || offered == capacity)) {
                e.stalled = true;
                break;
            }
            e.out.insert(e.out.end(), area.begin(), area.begin() + outCount);
            carry.erase(carry.begin(), carry.begin() + inCount);
            if (fin != 0) {
                e.finished = true;
                EXPECT_TRUE(carry.empty() && isLast) << "finished before all input was taken";
                break;
            }
            if (++calls > maxCalls) {
                e.runaway = true;
                break;
            }
            if (!isLast) break;
        }
    }
    return e;
}

// Our decoder of a 2^windowBits window, fed like the engine feeds it, output cut at the
// original size.
inline Bytes Unpack(uint32_t windowBits, const Bytes& packed, size_t size, bool* ok) {
    Bytes state(LhDecoderStateSize(windowBits));
    EXPECT_EQ(InitLhDecoder(state.data(), windowBits), 0);
    Bytes out;
    uint8_t area[4096];
    size_t at = 0, calls = 0;
    *ok = true;
    while (out.size() < size) {
        uint16_t inCount = uint16_t(std::min<size_t>(4096, packed.size() - at));
        uint16_t outCount = 4096;
        uint32_t good = 0;
        const uint8_t isLast = at + inCount == packed.size();
        uint32_t fin =
            DecodeChunk(packed.data() + at, &inCount, area, &outCount, state.data(), isLast, &good);
        if (good != 1 || ++calls > 4 * size + 64) {
            *ok = false;
            break;
        }
        at += inCount;
        out.insert(out.end(), area, area + std::min<size_t>(outCount, size - out.size()));
        if (fin != 0) break;
    }
    return out;
}

inline void ExpectRoundTrip(uint32_t windowBits, const Bytes& in, const Bytes& packed) {
    bool ok = false;
    Bytes back = Unpack(windowBits, packed, in.size(), &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(back.size(), in.size());
    EXPECT_TRUE(back == in) << "first difference at "
                            << (std::mismatch(back.begin(), back.end(), in.begin()).first -
                                back.begin());
}

}  // namespace arclha::encoderfeed
