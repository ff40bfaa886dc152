// The -lh6-/-lh7- encoder, driven as the transfer engine drives it, read back by our
// decoder of the same window. (The peers read its archives in the interop tests.)
#include "codec/lh_wide_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "arclha.h"
#include "codec/codec.h"
#include "encoder_feed.h"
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

using encoderfeed::Encoded;
using encoderfeed::Feeding;

Encoded Encode(uint32_t digit, const Bytes& in, const Feeding& feed) {
    Bytes state(WideEncoderStateSize());
    EXPECT_EQ(InitWideEncoder(state.data(), digit), 0);
    Encoded e = encoderfeed::Encode(WideEncodeChunk, state.data(), in, feed, 7);
    FreeWideEncoderBuffers(state.data());
    FreeWideEncoderBuffers(state.data());  // a second release is harmless
    return e;
}

// Our decoder for the digit's window.
void ExpectRoundTrip(uint32_t digit, const Bytes& in, const Bytes& packed) {
    encoderfeed::ExpectRoundTrip(digit == 6 ? 15 : 16, in, packed);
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
        ASSERT_TRUE(e.clean());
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
        ASSERT_TRUE(whole.clean());
        ExpectRoundTrip(digit, input.data, whole.out);
        for (const Feeding& feed : feedings) {
            SCOPED_TRACE(feed.name);
            const Encoded cut = Encode(digit, input.data, feed);
            EXPECT_TRUE(cut.clean());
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
