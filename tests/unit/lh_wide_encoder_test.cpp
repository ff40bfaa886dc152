// The -lh6-/-lh7- encoder, driven as the transfer engine drives it, read back by our
// decoder of the same window. (The peers read its archives in the interop tests.)
#include "codec/lh_wide_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "arclha.h"
#include "codec/codec.h"
#include "codec/lh_decoder.h"
#include "test_support.h"

namespace arclha {
namespace {

static_assert(std::is_same_v<decltype(&WideEncodeChunk), CodecFunction>);

using Bytes = std::vector<uint8_t>;

// Words from a small vocabulary: text with matches near and far.
Bytes Text(size_t n, uint32_t seed) {
    static const char* const kWords[] = {"the ",     "window ",  "slides ", "over ",
                                         "a ",       "block ",   "of ",     "text; ",
                                         "matches ", "repeat\n", "and ",    "lzh "};
    std::mt19937 random(seed);
    Bytes out;
    while (out.size() < n) {
        const char* w = kWords[random() % 12];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    }
    out.resize(n);
    return out;
}

// A random block and the same block again `distance` bytes later.
Bytes Echo(size_t block, size_t distance, uint32_t seed) {
    Bytes out = testsupport::Pattern(distance, seed);
    out.insert(out.end(), out.begin(), out.begin() + block);
    return out;
}

struct Feeding {
    const char* name;
    uint32_t piece;  // 0: random 1..4096
    uint32_t room;
};

struct Encoded {
    Bytes out;
    bool clean = true;  // finished, no stall, no runaway, ok always 1
};

Encoded Encode(uint32_t digit, const Bytes& in, const Feeding& feed) {
    std::mt19937 random(7);
    auto pick = [&](uint32_t fixed) {
        return fixed != 0 ? fixed : std::uniform_int_distribution<uint32_t>(1, 4096)(random);
    };
    Encoded e;
    Bytes state(WideEncoderStateSize());
    EXPECT_EQ(InitWideEncoder(state.data(), digit), 0);
    const size_t capacity = std::max<size_t>(4096, feed.piece);
    Bytes carry;
    size_t at = 0, calls = 0;
    bool finished = false;
    while (!finished && e.clean) {
        const size_t n =
            std::min({size_t(pick(feed.piece)), in.size() - at, capacity - carry.size()});
        carry.insert(carry.end(), in.begin() + at, in.begin() + at + n);
        at += n;
        const uint8_t isLast = at == in.size();
        for (;;) {
            const size_t offered = carry.size();
            uint16_t inCount = uint16_t(offered);
            const uint16_t room = uint16_t(pick(feed.room));
            uint16_t outCount = room;
            uint32_t ok = 7;
            Bytes area(room);  // exactly the room: ASan sees a write past it
            const uint32_t fin = WideEncodeChunk(carry.data(), &inCount, area.data(), &outCount,
                                                 state.data(), isLast, &ok);
            EXPECT_LE(inCount, offered);
            EXPECT_LE(outCount, room);
            const bool stalled =
                inCount == 0 && outCount == 0 && fin == 0 && (isLast || offered == capacity);
            if (ok != 1 || stalled || ++calls > 3 * in.size() + 1000) {
                e.clean = false;
                break;
            }
            e.out.insert(e.out.end(), area.begin(), area.begin() + outCount);
            carry.erase(carry.begin(), carry.begin() + inCount);
            if (fin != 0) {
                finished = true;
                EXPECT_TRUE(carry.empty() && isLast) << "finished before all input was taken";
                break;
            }
            if (!isLast) break;
        }
    }
    FreeWideEncoderBuffers(state.data());
    FreeWideEncoderBuffers(state.data());  // a second release is harmless
    return e;
}

// Our decoder for the digit's window, output cut at the original size.
Bytes Unpack(uint32_t digit, const Bytes& packed, size_t size, bool* ok) {
    const uint32_t bits = digit == 6 ? 15 : 16;
    Bytes state(LhDecoderStateSize(bits));
    EXPECT_EQ(InitLhDecoder(state.data(), bits), 0);
    Bytes out;
    uint8_t area[4096];
    size_t at = 0, calls = 0;
    *ok = true;
    while (out.size() < size) {
        uint16_t inCount = uint16_t(std::min<size_t>(4096, packed.size() - at));
        uint16_t outCount = 4096;
        uint32_t good = 0;
        const uint8_t isLast = at + inCount == packed.size();
        const uint32_t fin =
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

void ExpectRoundTrip(uint32_t digit, const Bytes& in, const Bytes& packed) {
    bool ok = false;
    const Bytes back = Unpack(digit, packed, in.size(), &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(back.size(), in.size());
    EXPECT_TRUE(back == in) << "first difference at "
                            << (std::mismatch(back.begin(), back.end(), in.begin()).first -
                                back.begin());
}

struct Sample {
    std::string name;
    Bytes data;
};

// Sizes around the first coding point and the slides of both windows (a slide every window
// once two are full), data that compress well, badly and not at all.
std::vector<Sample> Samples() {
    std::vector<Sample> samples = {
        {"empty", {}},
        {"1 byte", {0xFF}},
        {"3 bytes", {7, 7, 7}},
        {"run 100000", Bytes(100000, 0)},
        {"random 300 KB", testsupport::Pattern(300000, 2)},
        {"text 1 MB", Text(1 << 20, 3)},
        {"echo at 30000", Echo(20000, 30000, 4)},
        {"echo at 65000", Echo(20000, 65000, 5)},
    };
    for (size_t size : {32767u, 32768u, 65535u, 65536u, 65537u, 65796u, 65797u, 131071u, 131072u,
                        131332u, 131333u, 200000u}) {
        samples.push_back({"text " + std::to_string(size), Text(size, uint32_t(size))});
    }
    return samples;
}

class WideEncoder : public ::testing::TestWithParam<uint32_t> {};

TEST_P(WideEncoder, RoundTripsThroughOurDecoder) {
    const uint32_t digit = GetParam();
    for (const Sample& s : Samples()) {
        SCOPED_TRACE(s.name);
        const Encoded e = Encode(digit, s.data, {"engine", 4096, 4096});
        ASSERT_TRUE(e.clean);
        ExpectRoundTrip(digit, s.data, e.out);
        if (s.name.rfind("text", 0) == 0 || s.name.rfind("run", 0) == 0) {
            EXPECT_LT(e.out.size(), s.data.size() / 3);
        }
        if (s.name.rfind("random", 0) == 0) {
            EXPECT_LT(e.out.size(), s.data.size() + s.data.size() / 100 + 16);
        }
    }
}

// A block repeated 65000 bytes later is found only through a 64 KiB window; at 30000 bytes
// through both. The second copy then costs next to nothing.
TEST_P(WideEncoder, MatchesReachAcrossTheWholeWindow) {
    const uint32_t digit = GetParam();
    for (const size_t distance : {30000u, 65000u}) {
        SCOPED_TRACE(distance);
        const Bytes in = Echo(20000, distance, 9);
        const Encoded e = Encode(digit, in, {"engine", 4096, 4096});
        ExpectRoundTrip(digit, in, e.out);
        const bool reaches = distance < (digit == 6 ? 32768u : 65536u);
        if (reaches) {
            EXPECT_LT(e.out.size(), distance + distance / 50 + 1000);
        } else {
            EXPECT_GT(e.out.size(), distance + 19000);
        }
    }
}

// However the input is cut and however little room each call gets, the stream is the same
// byte for byte.
TEST_P(WideEncoder, SameStreamForAnyPieceSizeAndOutputRoom) {
    const uint32_t digit = GetParam();
    const Feeding feedings[] = {
        {"1-byte pieces and room", 1, 1},
        {"random pieces and room", 0, 0},
        {"1-byte room", 4096, 1},
        {"the largest pieces and room", 65535, 65535},
    };
    const Sample inputs[] = {
        {"empty", {}},
        {"one byte", {42}},
        {"text across slides", Text(140000, 3)},
        {"random", testsupport::Pattern(40000, 5)},
        {"echo", Echo(5000, 60000, 6)},
    };
    for (const Sample& input : inputs) {
        SCOPED_TRACE(input.name);
        const Encoded whole = Encode(digit, input.data, {"one piece", 65535, 65535});
        ASSERT_TRUE(whole.clean);
        ExpectRoundTrip(digit, input.data, whole.out);
        for (const Feeding& feed : feedings) {
            SCOPED_TRACE(feed.name);
            const Encoded cut = Encode(digit, input.data, feed);
            EXPECT_TRUE(cut.clean);
            EXPECT_TRUE(cut.out == whole.out);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lh6AndLh7, WideEncoder, ::testing::Values(6u, 7u));

TEST(WideEncoderSetup, RefusesOtherDigitsAndANullState) {
    Bytes state(WideEncoderStateSize());
    EXPECT_EQ(InitWideEncoder(nullptr, 7), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(InitWideEncoder(state.data(), 5), ARCLHA_INVALID_PARAMETER);
    EXPECT_EQ(InitWideEncoder(state.data(), 8), ARCLHA_INVALID_PARAMETER);
    FreeWideEncoderBuffers(state.data());
    FreeWideEncoderBuffers(nullptr);
}

}  // namespace
}  // namespace arclha
