// The -lh5- encoder, driven the way the transfer engine drives it (pieces of input with the
// untaken rest offered again, the last piece offered until the encoder is finished, an
// output area per call). Its streams are read back three ways: by our decoder, by a
// symbol-level reader written here (which shows the block layout, the code tables and the
// literals and pairs chosen), and by the peers lhasa and 7-Zip.
#include "codec/lh_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "../api/extract_test_support.h"
#include "arclha.h"
#include "codec/codec.h"
#include "codec/lh_decoder.h"
#include "codec/lh_encoder_internal.h"
#include "encoder_feed.h"
#include "test_support.h"

#ifdef ARCLHA_FAULT_HOOKS
#include "platform/test_hooks.h"
#endif
#ifndef _WIN32
#include "../interop/shell_support.h"
#endif

namespace arclha {
namespace {

static_assert(std::is_same_v<decltype(&EncodeChunk), CodecFunction>);

using testsupport::Bytes;

// ---- Inputs -----------------------------------------------------------------------------

Bytes Repeat(size_t n, uint8_t value) {
    return Bytes(n, value);
}

// Words from a small vocabulary with numbers and punctuation: compresses like prose.
Bytes Prose(size_t n, uint32_t seed) {
    static const char* const kWords[] = {
        "the",     "archive", "entry", "header", "level", "method", "window", "match",
        "literal", "block",   "code",  "length", "table", "tree",   "of",     "and",
        "a",       "to",      "in",    "is",     "with",  "for",    "every",  "byte"};
    std::mt19937 random(seed);
    Bytes out;
    while (out.size() < n) {
        std::string w = kWords[random() % (sizeof kWords / sizeof kWords[0])];
        if (random() % 7 == 0) w += std::to_string(random() % 1000);
        w += random() % 11 == 0 ? ".\n" : " ";
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(n);
    return out;
}

// Structured binary: little-endian records with a counter, a few flags and a random field,
// and now and then a run of zeros.
Bytes Records(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out;
    for (uint32_t i = 0; out.size() < n; ++i) {
        testsupport::Put32(out, i);
        testsupport::Put16(out, uint16_t(random() % 4));
        testsupport::Put16(out, uint16_t(random()));
        if (random() % 50 == 0) out.insert(out.end(), random() % 300, 0);
    }
    out.resize(n);
    return out;
}

// A random block repeated, so that every match lies exactly `period` bytes back.
Bytes Periodic(size_t n, size_t period, uint32_t seed) {
    Bytes block = testsupport::Pattern(period, seed);
    Bytes out;
    while (out.size() < n) out.insert(out.end(), block.begin(), block.end());
    out.resize(n);
    return out;
}

// Runs of zeros of every length up to a few longest matches, each behind a few random
// bytes: the search tree grows a deep path of zeros that each run walks up and down.
Bytes ZeroRuns(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out;
    while (out.size() < n) {
        for (uint32_t i = random() % 4 + 1; i > 0; --i) out.push_back(uint8_t(random() % 3 + 1));
        out.insert(out.end(), random() % 700, 0);
    }
    out.resize(n);
    return out;
}

// ---- Driving the encoder like the engine ----------------------------------------------

using encoderfeed::Encoded;
using encoderfeed::Feeding;
using encoderfeed::kEngine;

Encoded Encode(const Bytes& in, const Feeding& feed, uint32_t seed = 1) {
    Bytes state(EncoderStateSize());
    EXPECT_EQ(InitEncoder(state.data(), 5), 0);
    Encoded e = encoderfeed::Encode(EncodeChunk, state.data(), in, feed, seed);
    FreeEncoderBuffers(state.data());
    return e;
}

// The stream of in, coded in engine-sized pieces; checks that the encoder ended cleanly.
Bytes Pack(const Bytes& in) {
    Encoded e = Encode(in, kEngine);
    EXPECT_TRUE(e.ok && e.finished && !e.stalled && !e.runaway);
    return e.out;
}

// Our decoder, fed like the engine feeds it, output cut at the original size.
Bytes Unpack(const Bytes& packed, size_t size, bool* ok) {
    return encoderfeed::Unpack(13, packed, size, ok);
}

void ExpectRoundTrip(const Bytes& in, const Bytes& packed) {
    encoderfeed::ExpectRoundTrip(13, in, packed);
}

// ---- Reading a stream symbol by symbol --------------------------------------------------

struct BitIn {
    const Bytes& bytes;
    size_t bit = 0;
    uint32_t Get(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i, ++bit) {
            uint32_t b = bit / 8 < bytes.size() ? (bytes[bit / 8] >> (7 - bit % 8)) & 1 : 0;
            v = v << 1 | b;
        }
        return v;
    }
};

// A canonical code from its lengths, or a code of one symbol that costs no bits.
struct Code {
    std::vector<uint8_t> len;
    int single = -1;
    uint32_t written = 0;          // the table's count field
    int skipped = -1;              // the 2-bit count of zeros after the third length code
    std::vector<uint16_t> sorted;  // symbols by length, then by value (built at first use)
    uint32_t count[17] = {};

    uint32_t Kraft() const {
        uint32_t sum = 0;
        for (uint8_t l : len) sum += l ? 1u << (16 - l) : 0;
        return sum;
    }
    uint32_t Decode(BitIn& in) {
        if (single >= 0) return uint32_t(single);
        if (sorted.empty()) {
            for (uint32_t l = 1; l <= 16; ++l) {
                for (uint32_t s = 0; s < len.size(); ++s) {
                    if (len[s] == l) sorted.push_back(uint16_t(s)), ++count[l];
                }
            }
        }
        uint32_t code = 0, first = 0, offset = 0;
        for (uint32_t l = 1; l <= 16; ++l) {
            code = code << 1 | in.Get(1);
            if (code - first < count[l]) return sorted[offset + code - first];
            offset += count[l];
            first = (first + count[l]) << 1;
        }
        ADD_FAILURE() << "no symbol for the code";
        return 0;
    }
};

struct Symbol {
    uint32_t c;  // 0..255 a literal, else a pair of length c - 253
    uint32_t v;  // the pair's distance value (distance - 1)
    bool operator==(const Symbol&) const = default;
};
Symbol Lit(char c) {
    return {uint8_t(c), 0};
}
Symbol Pair(uint32_t length, uint32_t distance) {
    return {length + 253, distance - 1};
}

struct Block {
    uint32_t count = 0;
    Code lengthCodes, symbols, distances;
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // zero runs: (length-code, extra bits)
    std::vector<Symbol> coded;
};

// A small code: count, 3-bit lengths with a unary tail, and after `special` entries a 2-bit
// count of zeros.
Code ReadSmall(BitIn& in, uint32_t symbols, uint32_t countBits, uint32_t special) {
    Code code;
    uint32_t n = in.Get(countBits);
    code.written = n;
    if (n == 0) {
        code.single = int(in.Get(countBits));
        return code;
    }
    code.len.assign(symbols, 0);
    for (uint32_t i = 0; i < n;) {
        uint32_t c = in.Get(3);
        if (c == 7) {
            while (in.Get(1) == 1) ++c;
        }
        EXPECT_LT(i, symbols);
        if (i < symbols) code.len[i] = uint8_t(c);
        if (++i == special) {
            code.skipped = int(in.Get(2));
            i += uint32_t(code.skipped);
        }
    }
    return code;
}

// The blocks of a stream up to `size` bytes of output, or fewer when it is broken.
std::vector<Block> ReadBlocks(const Bytes& stream, size_t size, Bytes* out) {
    std::vector<Block> blocks;
    BitIn in{stream};
    out->clear();
    do {
        Block b;
        b.count = in.Get(16);
        b.lengthCodes = ReadSmall(in, 19, 5, 3);
        uint32_t n = in.Get(9);
        b.symbols.written = n;
        if (n == 0) {
            b.symbols.single = int(in.Get(9));
        } else {
            b.symbols.len.assign(510, 0);
            for (uint32_t i = 0; i < n;) {
                uint32_t t = b.lengthCodes.Decode(in);
                uint32_t zeros = 0;
                if (t == 0) {
                    zeros = 1;
                } else if (t == 1) {
                    uint32_t extra = in.Get(4);
                    b.runs.push_back({1, extra});
                    zeros = extra + 3;
                } else if (t == 2) {
                    uint32_t extra = in.Get(9);
                    b.runs.push_back({2, extra});
                    zeros = extra + 20;
                } else {
                    b.symbols.len[i] = uint8_t(t - 2);
                    ++i;
                }
                if (t == 0) b.runs.push_back({0, 0});
                i += zeros;
            }
        }
        b.distances = ReadSmall(in, 14, 4, ~0u);
        for (uint32_t k = 0; k < b.count; ++k) {
            uint32_t c = b.symbols.Decode(in);
            Symbol s{c, 0};
            if (c < 256) {
                out->push_back(uint8_t(c));
            } else {
                uint32_t p = b.distances.Decode(in);
                s.v = p <= 1 ? p : (1u << (p - 1)) | in.Get(p - 1);
                uint32_t distance = s.v + 1;
                if (distance > out->size()) {
                    ADD_FAILURE() << "a match reaches back before the start";
                    return blocks;
                }
                for (uint32_t j = 0; j < c - 253; ++j)
                    out->push_back((*out)[out->size() - distance]);
            }
            b.coded.push_back(s);
        }
        blocks.push_back(std::move(b));
    } while (out->size() < size && in.bit < 8 * stream.size());
    return blocks;
}

// The tables are written the one way the format's writer chooses: each count ends at the
// last used entry, the zero skip after the third length code takes every zero it can, zero
// runs of the symbol table take the forms the format's writer uses, and every code of more than one
// symbol is complete with no length above 16.
void ExpectCanonicalTables(const std::vector<Block>& blocks) {
    for (const Block& b : blocks) {
        for (const Code* code : {&b.lengthCodes, &b.symbols, &b.distances}) {
            if (code->single >= 0) continue;
            EXPECT_EQ(code->Kraft(), 65536u);
            EXPECT_LE(*std::max_element(code->len.begin(), code->len.end()), 16);
            ASSERT_GT(code->written, 0u);
            EXPECT_NE(code->len[code->written - 1], 0);
        }
        const Code& t = b.lengthCodes;
        if (t.single < 0 && t.written > 3) {
            EXPECT_TRUE(t.skipped == 3 || t.len[3 + t.skipped] != 0) << t.skipped;
        }
        if (b.symbols.single >= 0) continue;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        for (uint32_t i = 0; i < b.symbols.written;) {
            uint32_t run = 0;
            while (i + run < b.symbols.written && b.symbols.len[i + run] == 0) ++run;
            if (run == 0) {
                ++i;
                continue;
            }
            i += run;
            if (run <= 2) {
                runs.insert(runs.end(), run, {0, 0});
            } else if (run <= 18) {
                runs.push_back({1, run - 3});
            } else if (run == 19) {
                runs.push_back({0, 0});
                runs.push_back({1, 15});
            } else {
                runs.push_back({2, run - 20});
            }
        }
        EXPECT_EQ(b.runs, runs);
    }
}

std::vector<Symbol> AllSymbols(const std::vector<Block>& blocks) {
    std::vector<Symbol> all;
    for (const Block& b : blocks) all.insert(all.end(), b.coded.begin(), b.coded.end());
    return all;
}

// ---- Block layout -----------------------------------------------------------------------

// An empty stream is one block of no symbols in both single-symbol forms (52 bits) and the
// closing 7 bits: seven zero bytes, the last 3 bits never written.
TEST(LhEncoder, EmptyStreamIsSevenZeroBytes) {
    Bytes packed = Pack({});
    EXPECT_EQ(packed, Bytes(7, 0));
    ExpectRoundTrip({}, packed);
}

// Blocks in which a single literal occurs use the single-symbol form and spend no bits on
// the symbols: one byte, and the same byte twice (too short for a pair).
TEST(LhEncoder, SingleLiteralBlocksUseTheSingleSymbolForm) {
    for (const Bytes& in : {Bytes{'a'}, Bytes{'a', 'a'}}) {
        SCOPED_TRACE(in.size());
        Bytes packed = Pack(in);
        BitIn bits{packed};
        EXPECT_EQ(bits.Get(16), in.size());  // symbol count
        EXPECT_EQ(bits.Get(5), 0u);          // no length-code table
        EXPECT_EQ(bits.Get(5), 0u);
        EXPECT_EQ(bits.Get(9), 0u);  // one symbol ...
        EXPECT_EQ(bits.Get(9), uint32_t('a'));
        EXPECT_EQ(bits.Get(4), 0u);  // no distance classes
        EXPECT_EQ(bits.Get(4), 0u);
        EXPECT_EQ(bits.bit, 52u);
        EXPECT_EQ(packed.size(), 7u);  // 52 + 7 bits, of which 56 are written
        ExpectRoundTrip(in, packed);
    }
}

// Without any repeat of three bytes every symbol is a literal: the distance table is the
// single form with class 0, and 256 literals used once each give one code length (8) and
// so a single length code.
TEST(LhEncoder, LiteralOnlyBlocks) {
    Bytes in(256);
    for (int i = 0; i < 256; ++i) in[i] = uint8_t(i * 7);
    Bytes packed = Pack(in), out;
    std::vector<Block> blocks = ReadBlocks(packed, in.size(), &out);
    ASSERT_EQ(blocks.size(), 1u);
    const Block& b = blocks[0];
    EXPECT_EQ(b.count, 256u);
    EXPECT_EQ(b.distances.single, 0);
    EXPECT_EQ(b.lengthCodes.single, 8 + 2);
    EXPECT_EQ(b.symbols.Kraft(), 65536u);
    for (const Symbol& s : b.coded) EXPECT_LT(s.c, 256u);
    EXPECT_EQ(out, in);
    ExpectRoundTrip(in, packed);
}

// Zero runs in the symbol table: literals 0 and 20 leave 19 zero lengths between them,
// written as length code 0 and then code 1 with 15; literals 0 and 21 leave 20 (code 2 with
// 0); a match of 256 (symbol 509) after literal 0 leaves 508 (code 2 with 488); runs of 18
// and 3 are code 1 with 15 and 0, a run of 2 is code 0 twice.
TEST(LhEncoder, ZeroRunsOfNineteenAndMore) {
    struct Case {
        Bytes in;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
    };
    const Case cases[] = {
        {{0, 20, 20, 0}, {{0, 0}, {1, 15}}},
        {{0, 21, 21, 0}, {{2, 0}}},
        {Repeat(257, 0), {{2, 488}}},
        {{0, 19, 19, 0}, {{1, 15}}},
        {{0, 4, 4, 0}, {{1, 0}}},
        {{0, 3, 3, 0}, {{0, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in.size()) + " bytes from " +
                     std::to_string(c.in.back()));
        Bytes packed = Pack(c.in), out;
        std::vector<Block> blocks = ReadBlocks(packed, c.in.size(), &out);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].runs, c.runs);
        EXPECT_EQ(out, c.in);
        ExpectRoundTrip(c.in, packed);
    }
}

// Frequencies that follow the Fibonacci numbers make a tree 21 levels deep; the code comes
// out with no length above 16, complete, canonical, and never shorter for a rarer symbol.
TEST(LhEncoder, FibonacciFrequenciesAreLimitedToSixteenBits) {
    for (uint32_t spread : {1u, 23u}) {  // symbols next to each other, or spread out
        SCOPED_TRACE(spread);
        std::vector<uint8_t> state(EncoderStateSize());
        auto& s = *reinterpret_cast<EncoderState*>(state.data());
        uint16_t freq[2 * kLhSymbols - 1] = {};
        uint32_t a = 1, b = 1;
        std::vector<uint32_t> used;
        for (uint32_t i = 0; i < 22; ++i) {
            used.push_back(i * spread);
            freq[i * spread] = uint16_t(a);
            uint32_t c = a + b;
            a = b;
            b = c;
        }
        uint16_t counts[2 * kLhSymbols - 1];
        std::memcpy(counts, freq, sizeof freq);
        uint8_t len[kLhSymbols];
        uint16_t code[kLhSymbols];
        uint32_t root = lhenc::BuildHuffmanTree(s, kLhSymbols, freq, len, code);
        EXPECT_GE(root, kLhSymbols);
        uint32_t kraft = 0, longest = 0;
        for (uint32_t i = 0; i < kLhSymbols; ++i) {
            EXPECT_EQ(len[i] != 0, counts[i] != 0) << i;
            if (len[i] != 0) kraft += 1u << (16 - len[i]);
            longest = std::max<uint32_t>(longest, len[i]);
        }
        EXPECT_EQ(kraft, 65536u);
        EXPECT_EQ(longest, 16u);
        for (uint32_t x : used) {
            for (uint32_t y : used) {
                if (counts[x] < counts[y]) {
                    EXPECT_GE(len[x], len[y]);
                }
                // Canonical: shorter codes first, equal lengths in symbol order.
                if (x < y && len[x] == len[y]) {
                    EXPECT_LT(code[x], code[y]);
                }
                if (len[x] < len[y]) {
                    EXPECT_LT(uint32_t(code[x]) << (len[y] - len[x]), code[y]);
                }
            }
        }
    }
}

// ---- Match choice -----------------------------------------------------------------------

// Where the position matches 3 bytes and the next one 5 (and none later matches longer),
// the position goes out as a literal and the next as the 5-byte match; a pair is never
// sent for fewer than 3 bytes.
TEST(LhEncoder, LazyMatchingPrefersTheLongerMatchOneByteLater) {
    const std::string text =
        "abcX"
        "bcdefY"
        "abcdefZ";
    Bytes in = testsupport::Text(text), out;
    std::vector<Symbol> symbols = AllSymbols(ReadBlocks(Pack(in), in.size(), &out));
    std::vector<Symbol> expected;
    for (char c : std::string("abcXbcdefYa")) expected.push_back(Lit(c));
    expected.push_back(Pair(5, 11 - 4));  // "bcdef" at 11 copies from 4
    expected.push_back(Lit('Z'));
    EXPECT_EQ(symbols, expected);
    EXPECT_EQ(out, in);
}

// A long run of one byte is a literal and then pairs of 256 one byte back, the rest in a
// last shorter pair.
TEST(LhEncoder, LongRunIsLiteralThenFullPairsAtDistanceOne) {
    Bytes in = Repeat(5000, 'x'), out;
    Bytes packed = Pack(in);
    std::vector<Symbol> symbols = AllSymbols(ReadBlocks(packed, in.size(), &out));
    ASSERT_EQ(symbols.size(), 1 + 4999 / 256 + 1u);
    EXPECT_EQ(symbols[0], Lit('x'));
    for (size_t i = 1; i + 1 < symbols.size(); ++i) EXPECT_EQ(symbols[i], Pair(256, 1));
    EXPECT_EQ(symbols.back(), Pair(4999 % 256, 1));
    EXPECT_EQ(out, in);
    ExpectRoundTrip(in, packed);
}

// Data that repeats every `period` bytes is coded with pairs exactly that far back, also
// after the window has slid several times; 8191 is the farthest the window reaches (the
// position 8192 back leaves the tree before the next one is looked up).
TEST(LhEncoder, MatchesAcrossWindowSlides) {
    for (size_t period : {3000u, 8191u}) {
        SCOPED_TRACE(period);
        Bytes in = Periodic(60000, period, uint32_t(period)), out;
        Bytes packed = Pack(in);
        std::vector<Symbol> symbols = AllSymbols(ReadBlocks(packed, in.size(), &out));
        // In the first period only chance repeats of a few bytes can match; after it every
        // position has its copy `period` bytes back.
        size_t at = 0, covered = 0, pairs = 0;
        for (const Symbol& s : symbols) {
            const size_t length = s.c < 256 ? 1 : s.c - 253;
            if (s.c >= 256 && at >= period) {
                ++pairs;
                covered += length;
                EXPECT_EQ(s.v + 1, period) << "a pair of " << length << " at " << at;
            }
            at += length;
        }
        EXPECT_EQ(covered, in.size() - period);
        EXPECT_GT(pairs, 0u);
        EXPECT_EQ(out, in);
        ExpectRoundTrip(in, packed);
    }
}

// A pair copies from the nearest of its longest matches: no copy of its bytes lies closer
// (pairs cut short by the end of the data aside). Zero runs put every position of a run
// below the same deep nodes, whose latest positions the encoder keeps.
TEST(LhEncoder, PairsCopyFromTheNearestMatch) {
    const Bytes in = ZeroRuns(50000, 12);
    Bytes out;
    const Bytes packed = Pack(in);
    size_t at = 0, pairs = 0;
    for (const Symbol& s : AllSymbols(ReadBlocks(packed, in.size(), &out))) {
        const size_t length = s.c < 256 ? 1 : s.c - 253;
        if (s.c >= 256 && at + length < in.size()) {
            ++pairs;
            for (size_t d = 1; d <= s.v && d <= at; ++d) {
                if (std::memcmp(&in[at - d], &in[at], length) == 0) {
                    ADD_FAILURE() << "a pair of " << length << " at " << at << " copies from "
                                  << s.v + 1 << " back, and a copy lies " << d << " back";
                    break;
                }
            }
        }
        at += length;
    }
    EXPECT_GT(pairs, 200u);
    EXPECT_EQ(out, in);
    ExpectRoundTrip(in, packed);
}

// ---- Resumption ---------------------------------------------------------------------------

const Feeding kFeedings[] = {
    {"1-byte pieces", 1, 4096},
    {"random pieces", 0, 4096},
    {"1-byte room", 4096, 1},
    {"random pieces and room", 0, 0},
    {"7-byte pieces, 3-byte room", 7, 3},
    {"1-byte pieces and room", 1, 1},
    {"the largest pieces and room", 65535, 65535},
};

// However the input is cut and however little room each call gets, the stream is the same
// byte for byte, and the encoder never stalls where the engine would give up.
TEST(LhEncoder, SameStreamForAnyPieceSizeAndOutputRoom) {
    struct Input {
        const char* name;
        Bytes data;
    };
    const Input inputs[] = {
        {"empty", {}},
        {"one byte", {42}},
        {"prose across slides and blocks", Prose(70000, 3)},
        {"records", Records(30000, 4)},
        {"random", testsupport::Pattern(20000, 5)},
        {"run", Repeat(20000, 0)},
        {"zero runs", ZeroRuns(40000, 6)},
    };
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        Encoded whole = Encode(input.data, {"one piece", 65535, 65535});
        ASSERT_TRUE(whole.ok && whole.finished);
        ExpectRoundTrip(input.data, whole.out);
        for (const Feeding& feed : kFeedings) {
            SCOPED_TRACE(feed.name);
            Encoded cut = Encode(input.data, feed, 11);
            EXPECT_TRUE(cut.ok);
            EXPECT_TRUE(cut.finished);
            EXPECT_FALSE(cut.stalled);
            EXPECT_FALSE(cut.runaway);
            EXPECT_TRUE(cut.out == whole.out);
        }
    }
}

// ---- Round trips ------------------------------------------------------------------------

struct Sample {
    std::string name;
    Bytes data;
};

// Sizes around the first coding point (a window and a longest match, 8448) and the first
// slide, kinds of data that compress well, badly and not at all, and one of a megabyte.
std::vector<Sample> Samples() {
    std::vector<Sample> samples = {
        {"empty", {}},
        {"1 byte", {0xFF}},
        {"2 bytes", {1, 2}},
        {"3 equal bytes", Repeat(3, 9)},
        {"run 256", Repeat(256, 'r')},
        {"run 259", Repeat(259, 'r')},
        {"run 100000", Repeat(100000, 0)},
        {"alternating", Periodic(10000, 2, 1)},
        {"random 1 MB", testsupport::Pattern(1 << 20, 9)},
        {"prose 1 MB", Prose(1 << 20, 10)},
        {"records 300 KB", Records(300000, 11)},
    };
    for (size_t size : {8191u, 8192u, 8447u, 8448u, 8449u, 16384u, 16639u, 16640u, 16641u}) {
        samples.push_back({"prose " + std::to_string(size), Prose(size, uint32_t(size))});
        samples.push_back({"records " + std::to_string(size), Records(size, uint32_t(size))});
    }
    return samples;
}

TEST(LhEncoder, RoundTripsThroughOurDecoder) {
    for (const Sample& s : Samples()) {
        SCOPED_TRACE(s.name);
        Bytes packed = Pack(s.data);
        ExpectRoundTrip(s.data, packed);
        // The symbol reader agrees, the tables are canonical, and the stream compresses
        // what can be compressed.
        Bytes out;
        ExpectCanonicalTables(ReadBlocks(packed, s.data.size(), &out));
        EXPECT_TRUE(out == s.data);
        if (s.name.rfind("prose", 0) == 0 || s.name.rfind("run", 0) == 0) {
            EXPECT_LT(packed.size(), s.data.size() / 2 + 16);
        }
        if (s.name.rfind("random", 0) == 0) {
            EXPECT_LT(packed.size(), s.data.size() + s.data.size() / 100 + 16);
        }
    }
}

// ---- Streams of other programs -------------------------------------------------------------

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Corpus archives whose -lh5- entries were written by encoders that choose exactly as ours
// does (the first of 18,092 bytes crosses the first coding point and two slides).
const char* const kSameChoiceArchives[] = {
    "lha/lh2_222/lh5.lzh", "lha/lha_amiga_122/lh5.lzh", "lha/tascal_lha_051h/lh5.lzh",
    "lha/lh2_222/eas.lzh", "lha/lh2_222/easubdir.lzh",
};

// Their files, decoded from the archive and coded again, give the archive's packed bytes
// exactly: the match choice, the trees with their ties and the table forms are the same.
TEST(LhEncoder, SameStreamsAsOtherProgramsThatChooseAlike) {
    size_t compared = 0;
    for (const char* name : kSameChoiceArchives) {
        SCOPED_TRACE(name);
        const std::string path = std::string(ARCLHA_CORPUS_DIR) + "/" + name;
        Bytes archive = testsupport::ReadAll(path);
        ASSERT_FALSE(archive.empty()) << "the corpus is missing";
        ARCLHA_HANDLE handle = nullptr;
        ASSERT_EQ(ZipOpen(path.c_str(), &handle, 0, nullptr), 0);
        uint8_t count[2] = {};
        ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr);
        for (uint16_t i = 0; i < (count[0] | count[1] << 8); ++i) {
            uint8_t method[4] = {}, packedSize[4] = {}, size[4] = {}, offset[4] = {}, crc[4] = {};
            ZipGetFileInfo(handle, nullptr, nullptr, i, ARCLHA_FILE_METHOD, method, 4, nullptr);
            if (Le32(method) != 15) continue;
            ZipGetFileInfo(handle, nullptr, nullptr, i, ARCLHA_FILE_PACKED_SIZE, packedSize, 4,
                           nullptr);
            ZipGetFileInfo(handle, nullptr, nullptr, i, ARCLHA_FILE_ORIGINAL_SIZE, size, 4,
                           nullptr);
            ZipGetFileInfo(handle, nullptr, nullptr, i, ARCLHA_FILE_DATA_OFFSET, offset, 4,
                           nullptr);
            std::vector<uint8_t> record(0xFFFF);
            ZipGetFileInfo(handle, nullptr, nullptr, i, ARCLHA_FILE_RECORD, record.data(),
                           uint16_t(record.size()), nullptr);
            std::memcpy(crc, record.data() + ARCLHA_INFO_CRC, 4);
            ASSERT_LE(Le32(offset) + Le32(packedSize), archive.size());
            Bytes packed(archive.begin() + Le32(offset),
                         archive.begin() + Le32(offset) + Le32(packedSize));
            bool ok = false;
            Bytes data = Unpack(packed, Le32(size), &ok);
            ASSERT_TRUE(ok);
            ASSERT_EQ(data.size(), Le32(size));
            ASSERT_EQ(testsupport::Crc16Arc(data), Le32(crc));
            EXPECT_TRUE(Pack(data) == packed) << "entry " << i;
            ++compared;
        }
        ZipClose(handle);
    }
    EXPECT_EQ(compared, 7u);
}

// ---- Peers --------------------------------------------------------------------------------

#ifndef _WIN32  // the peers are Linux programs; the Win32 build runs its tests under Wine

using interop::PeersInstalled;
using interop::Shell;
using interop::ShellRun;

// An archive of -lh5- entries with our streams, at header levels 0, 1 and 2 in turn.
std::string WriteArchive(const std::vector<Sample>& samples, const std::string& tail,
                         bool breakOneCrc) {
    std::vector<extract_test::Entry> entries;
    for (size_t i = 0; i < samples.size(); ++i) {
        extract_test::Entry e;
        e.level = int(i % 3);
        e.method = "-lh5-";
        e.name = "entry" + std::to_string(i) + ".bin";
        e.packed = Pack(samples[i].data);
        e.originalSize = uint32_t(samples[i].data.size());
        e.crc = uint16_t(testsupport::Crc16Arc(samples[i].data) ^ (breakOneCrc && i == 1));
        entries.push_back(e);
    }
    std::string path = testsupport::TestTempPath("arclha_", tail);
    Bytes archive = extract_test::Archive(entries);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
    return path;
}

std::vector<Sample> PeerSamples() {
    std::vector<Sample> samples;
    for (const Sample& s : Samples()) {
        if (!s.data.empty()) samples.push_back(s);  // an empty file is stored, never packed
    }
    return samples;
}

// lhasa and 7-Zip test every entry clean: each decodes to its size and CRC-16.
TEST(LhEncoderPeers, LhasaAndSevenZipTestOurStreams) {
    ASSERT_TRUE(PeersInstalled({"lhasa", "7zz"}));
    std::vector<Sample> samples = PeerSamples();
    std::string path = WriteArchive(samples, ".lzh", false);
    ShellRun lhasa = Shell("lhasa t '" + path + "'");
    EXPECT_EQ(lhasa.status, 0) << lhasa.output;
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_NE(lhasa.output.find("entry" + std::to_string(i) + ".bin"), std::string::npos);
    }
    ShellRun sevenZip = Shell("7zz t '" + path + "'");
    EXPECT_EQ(sevenZip.status, 0) << sevenZip.output;
    EXPECT_NE(sevenZip.output.find("Everything is Ok"), std::string::npos) << sevenZip.output;
    std::remove(path.c_str());
}

// The same check fails when one entry's CRC is wrong: the peers really read the data.
TEST(LhEncoderPeers, PeersNoticeAWrongCrc) {
    ASSERT_TRUE(PeersInstalled({"lhasa", "7zz"}));
    std::vector<Sample> samples = {{"prose", Prose(20000, 1)}, {"records", Records(20000, 2)}};
    std::string path = WriteArchive(samples, "_bad.lzh", true);
    EXPECT_NE(Shell("lhasa t '" + path + "'").status, 0);
    EXPECT_NE(Shell("7zz t '" + path + "'").status, 0);
    std::remove(path.c_str());
}

#endif  // _WIN32

// ---- State and memory -------------------------------------------------------------------

TEST(LhEncoder, InitAndRelease) {
    EXPECT_EQ(InitEncoder(nullptr, 5), 87);
    Bytes state(EncoderStateSize());
    FreeEncoderBuffers(state.data());  // a zero-filled block holds nothing
    ASSERT_EQ(InitEncoder(state.data(), 5), 0);
    FreeEncoderBuffers(state.data());
    FreeEncoderBuffers(state.data());  // twice is harmless
    FreeEncoderBuffers(nullptr);
    // A block without buffers is reported as an internal error, never used.
    uint8_t area[16];
    uint16_t inCount = 0, outCount = sizeof area;
    uint32_t ok = 7;
    EXPECT_EQ(EncodeChunk(area, &inCount, area, &outCount, state.data(), 1, &ok), 1u);
    EXPECT_EQ(ok, 0u);
    EXPECT_EQ(outCount, 0u);
}

#ifdef ARCLHA_FAULT_HOOKS
// A failed allocation is reported as 8 and leaves nothing held; the next init works.
TEST(LhEncoder, AllocationFailureIsReported) {
    namespace hooks = platform::testing;
    Bytes state(EncoderStateSize());
    hooks::ClearFaults();
    hooks::InjectFault(hooks::FaultKind::kAlloc, 1, 0);
    EXPECT_EQ(InitEncoder(state.data(), 5), 8);
    hooks::ClearFaults();
    EXPECT_EQ(reinterpret_cast<EncoderState*>(state.data())->block, nullptr);
    uint8_t area[16];
    uint16_t inCount = 0, outCount = sizeof area;
    uint32_t ok = 7;
    EXPECT_EQ(EncodeChunk(area, &inCount, area, &outCount, state.data(), 1, &ok), 1u);
    EXPECT_EQ(ok, 0u);
    FreeEncoderBuffers(state.data());
    ASSERT_EQ(InitEncoder(state.data(), 5), 0);
    FreeEncoderBuffers(state.data());
}
#endif

}  // namespace
}  // namespace arclha
