// The -pm1- decoder, driven the way the transfer engine drives it: chunks of at most 4096
// bytes with the unconsumed rest carried into the next, output cut at the entry's size
// (the stream has no end mark of its own). Real streams come from the corpus (PMarc's own
// archives and a generated one that uses each of the 32 literal codes) and are judged by
// their headers' CRC-16 and by lhasa's output; edge cases are streams written bit by bit.
#include "codec/pm1_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/codec.h"
#include "codec/crc.h"
#include "codec_feed.h"

namespace arclha {
namespace {

static_assert(std::is_same_v<decltype(&Pm1DecodeChunk), CodecFunction>);

using codecfeed::Bytes;
using codecfeed::Decoded;
using codecfeed::EmptyEnd;
using codecfeed::Feed;
using codecfeed::Feeding;
using codecfeed::FeedRules;
using codecfeed::kEngine;
using codecfeed::LhaEntry;
using codecfeed::ParseLha;
using codecfeed::ReadWholeFile;

uint32_t Crc32Of(const Bytes& b) {
    return ~Crc32Update(0xFFFFFFFFu, b.data(), b.size());
}

// ---- Driving the decoder like the engine ------------------------------------------------

// The engine's chunk loop up to `limit` bytes of output, until the output reaches the
// limit or a call fails. With `exactBuffers` every call gets input and room in
// allocations of their own exact size, so that a read or write past either is caught.
Decoded Decode(const uint8_t* packed, size_t packedSize, size_t limit, const Feeding& feed,
               uint32_t seed = 1, bool exactBuffers = false) {
    Bytes state(Pm1StateSize(0));
    EXPECT_EQ(InitPm1(state.data(), 0), 0);
    if (limit == 0) return Decoded{};
    FeedRules rules;
    // Every call produces a byte or takes input, or the decoding is stuck.
    rules.maxCalls = limit * 2 + packedSize * 2 + 64;
    rules.emptyEnd = EmptyEnd::kNever;
    rules.exactBuffers = exactBuffers;
    return Feed(Pm1DecodeChunk, state.data(), packed, packedSize, limit, feed, seed, rules);
}

Decoded Decode(const Bytes& packed, size_t limit, const Feeding& feed, uint32_t seed = 1) {
    return Decode(packed.data(), packed.size(), limit, feed, seed);
}

// ---- Real streams -----------------------------------------------------------------------

struct RealStream {
    std::string label;
    LhaEntry entry;
    const Bytes* archive;
    const uint8_t* packed() const { return archive->data() + entry.dataOffset; }
};

const char* const kCorpusArchives[] = {
    "lha/pmarc124/pm1.pma",
    "lha/pmarc124/pm1_long.pma",
    "lha/pmarc124/mtcd.pma",
    "lha/generated/pm1/pm1.pma",
};

// The archives, read once for all tests; a missing one fails the test that asks.
const std::vector<Bytes>& CorpusArchives() {
    static const std::vector<Bytes> archives = [] {
        std::vector<Bytes> all;
        for (const char* name : kCorpusArchives) {
            Bytes a;
            ReadWholeFile(std::string(ARCLHA_CORPUS_DIR) + "/" + name, &a);
            all.push_back(std::move(a));
        }
        return all;
    }();
    return archives;
}

std::vector<RealStream> CorpusStreams() {
    std::vector<RealStream> streams;
    const std::vector<Bytes>& archives = CorpusArchives();
    for (size_t i = 0; i < archives.size(); ++i) {
        EXPECT_FALSE(archives[i].empty())
            << "corpus archive missing: " << ARCLHA_CORPUS_DIR << "/" << kCorpusArchives[i];
        std::vector<LhaEntry> entries;
        EXPECT_TRUE(ParseLha(archives[i], 0, &entries)) << kCorpusArchives[i];
        for (const LhaEntry& e : entries) {
            if (e.method != "-pm1-") continue;
            streams.push_back({std::string(kCorpusArchives[i]) + ":" + e.name, e, &archives[i]});
        }
    }
    return streams;
}

// CRC-32 of lhasa's output for the entries PMarc itself wrote.
struct PeerOutput {
    const char* name;
    uint32_t size;
    uint32_t crc32;
};
const PeerOutput kLhasaOutputs[] = {
    {"COPYING.TXT", 25284, 0xb7d0e42c},
    {"LONG.TXT", 1241659, 0xb2b419d6},
    {"MTCD.DOC", 1403, 0xceec9f76},
    {"CD.MTC", 256, 0x9206ab18},
};

// Every entry decodes to its size and CRC-16, and PMarc's own entries to lhasa's bytes.
// The generated archive's 32 entries open with each of the 32 choices of literal code;
// mtcd.doc reads past the end of its data, where the bits are zeros.
TEST(Pm1Decoder, CorpusEntriesDecodeToTheirSizeAndCrc) {
    const std::vector<RealStream> streams = CorpusStreams();
    ASSERT_EQ(streams.size(), 36u);
    bool choiceSeen[32] = {};
    size_t peerChecked = 0;
    for (const RealStream& s : streams) {
        SCOPED_TRACE(s.label);
        const uint32_t size = s.entry.originalSize;
        Decoded d = Decode(s.packed(), s.entry.packedSize, size, kEngine);
        ASSERT_TRUE(d.ok);
        EXPECT_FALSE(d.stalled);
        EXPECT_FALSE(d.finished);  // no end mark: the decoder never ends by itself
        ASSERT_EQ(d.out.size(), size);
        EXPECT_EQ(Crc16Update(0, d.out.data(), d.out.size()), s.entry.crc);
        for (const PeerOutput& peer : kLhasaOutputs) {
            if (s.entry.name != peer.name) continue;
            EXPECT_EQ(size, peer.size);
            EXPECT_EQ(Crc32Of(d.out), peer.crc32);
            ++peerChecked;
        }
        if (s.entry.packedSize != 0) choiceSeen[s.packed()[0] >> 3] = true;
    }
    EXPECT_EQ(peerChecked, std::size(kLhasaOutputs));
    for (int choice = 0; choice < 32; ++choice) EXPECT_TRUE(choiceSeen[choice]) << choice;
}

const Feeding kFeedings[] = {
    {"1-byte chunks", 1, 4096},
    {"3-byte chunks", 3, 4096},
    {"random chunks", 0, 4096},
    {"1-byte room", 4096, 1},
    {"3-byte room", 4096, 3},
    {"random room", 4096, 0},
    {"1-byte chunks and room", 1, 1},
    {"3-byte chunks and room", 3, 3},
    {"random chunks and room", 0, 0},
    {"1-byte chunks, random room", 1, 0},
    {"random chunks, 1-byte room", 0, 1},
    {"the largest room", 4096, 65535},
};

// However the input is cut and however little room each call gets, the output is the
// same: a step starts only with all the bits it can take at hand, and a copy cut by the
// room is finished first at the next call.
TEST(Pm1Decoder, SameBytesAtAnyChunkSizeAndOutputRoom) {
    for (const RealStream& s : CorpusStreams()) {
        SCOPED_TRACE(s.label);
        const uint32_t size = s.entry.originalSize;
        const Decoded whole = Decode(s.packed(), s.entry.packedSize, size, kEngine);
        ASSERT_TRUE(whole.ok);
        ASSERT_EQ(whole.out.size(), size);
        for (const Feeding& f : kFeedings) {
            const uint32_t seeds = f.piece == 0 && f.room == 0 ? 3 : 1;
            for (uint32_t seed = 1; seed <= seeds; ++seed) {
                SCOPED_TRACE(std::string(f.name) + " seed " + std::to_string(seed));
                Decoded d = Decode(s.packed(), s.entry.packedSize, size, f, seed);
                ASSERT_TRUE(d.ok);
                EXPECT_FALSE(d.stalled);
                ASSERT_EQ(d.out.size(), size);
                ASSERT_TRUE(d.out == whole.out);
            }
        }
    }
}

// A block used for one stream and set up again decodes the next from scratch.
TEST(Pm1Decoder, InitOnAUsedBlockStartsAfresh) {
    const std::vector<RealStream> streams = CorpusStreams();
    ASSERT_GE(streams.size(), 2u);
    Bytes state(Pm1StateSize(0));
    for (int round = 0; round < 2; ++round) {
        for (const RealStream& s : {streams[0], streams.back()}) {
            SCOPED_TRACE(s.label);
            ASSERT_EQ(InitPm1(state.data(), 0), 0);
            Bytes out;
            uint8_t buf[4096];
            size_t at = 0;
            while (out.size() < s.entry.originalSize) {
                uint16_t inCount =
                    static_cast<uint16_t>(std::min<size_t>(s.entry.packedSize - at, 4096));
                uint16_t outCount = sizeof buf;
                uint32_t ok = 0;
                Pm1DecodeChunk(s.packed() + at, &inCount, buf, &outCount, state.data(),
                               at + inCount == s.entry.packedSize, &ok);
                ASSERT_EQ(ok, 1u);
                at += inCount;
                out.insert(out.end(), buf, buf + outCount);
            }
            out.resize(s.entry.originalSize);
            EXPECT_EQ(Crc16Update(0, out.data(), out.size()), s.entry.crc);
        }
    }
}

TEST(Pm1Decoder, StateBlockIsSmall) {
    EXPECT_LE(Pm1StateSize(0), 256u * 1024);
}

// ---- Streams written here ---------------------------------------------------------------

class BitWriter {
public:
    void Put(uint32_t value, uint32_t bits) {
        for (uint32_t i = bits; i-- > 0;) {
            acc_ = static_cast<uint8_t>(acc_ << 1 | ((value >> i) & 1));
            if (++fill_ == 8) {
                bytes_.push_back(acc_);
                acc_ = 0;
                fill_ = 0;
            }
        }
    }
    // A string of '0' and '1'.
    void Bits(const char* bits) {
        for (const char* p = bits; *p != 0; ++p) Put(*p == '1', 1);
    }
    Bytes Finish() {
        if (fill_ != 0) Put(0, 8 - fill_);
        return bytes_;
    }

private:
    Bytes bytes_;
    uint8_t acc_ = 0;
    uint32_t fill_ = 0;
};

// Choice 31: every literal is a rank 0..15 in 4 bits, with no range code.
void PutStartNoRanges(BitWriter& w) {
    w.Put(31, 5);
}

// A run of literals: type bit 1 and the length code (1..24 here).
void PutRun(BitWriter& w, uint32_t n) {
    w.Put(1, 1);
    if (n <= 3) {
        w.Put(n - 1, 2);
    } else if (n <= 10) {
        w.Put(3, 2);
        w.Put(n - 4, 3);
    } else {
        w.Put(3, 2);
        w.Put(7, 3);
        w.Put(n - 11, 4);
    }
}

// The starting order of the move-to-front list, rank by rank, at the edges of its groups:
// printable ASCII 20-7F, the controls 00-1F, then A0-DF, 80-9F and E0-FF. Choice 16 is
// the code 0, 10, 110, 1110, 11110, 11111 for the ranges of ranks 0, 16, 32, 64, 128, 192.
TEST(Pm1Decoder, LiteralRanksCountFromTheStartingOrder) {
    struct Case {
        uint32_t rank;
        uint8_t value;
    };
    const Case cases[] = {{0, 0x20},   {15, 0x2F},  {16, 0x30},  {31, 0x3F},
                          {32, 0x40},  {63, 0x5F},  {64, 0x60},  {95, 0x7F},
                          {96, 0x00},  {127, 0x1F}, {128, 0xA0}, {191, 0xDF},
                          {192, 0x80}, {223, 0x9F}, {224, 0xE0}, {255, 0xFF}};
    struct Range {
        const char* code;
        uint32_t first;
        uint32_t bits;
    };
    const Range ranges[] = {{"0", 0, 4},     {"10", 16, 4},     {"110", 32, 5},
                            {"1110", 64, 6}, {"11110", 128, 6}, {"11111", 192, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rank);
        BitWriter w;
        w.Put(16, 5);
        PutRun(w, 1);
        const Range* range = &ranges[0];
        for (const Range& r : ranges)
            if (c.rank >= r.first) range = &r;
        w.Bits(range->code);
        w.Put(c.rank - range->first, range->bits);
        Decoded d = Decode(w.Finish(), 1, kEngine);
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.out, Bytes{c.value});
    }
}

// Literals and copied bytes alike move to the front of the list: after "ab" and a copy of
// "ab", rank 1 is 'a' and rank 2 is the space that led the list at the start.
TEST(Pm1Decoder, CopiedBytesMoveToTheFrontToo) {
    BitWriter w;
    w.Put(16, 5);
    PutRun(w, 2);
    w.Bits("1110");
    w.Put(0x61 - 0x20 - 64, 6);  // 'a': rank 65
    w.Bits("1110");
    w.Put(0x62 - 0x20 - 64, 6);  // 'b': still rank 66, as 'a' came from above it
    // The copy after the run: range 0 (the only one offered this early), 2 bytes, 2 back.
    w.Bits("0");
    w.Put(1, 6);
    PutRun(w, 2);
    w.Bits("0");
    w.Put(1, 4);
    w.Bits("0");
    w.Put(2, 4);
    Decoded d = Decode(w.Finish(), 6, kEngine);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(std::string(d.out.begin(), d.out.end()), "ababa ");
}

// A run of 216 literals, the longest, is not followed by a copy: the next bits are a new
// command. Shorter runs always end with one.
TEST(Pm1Decoder, TheLongestRunStandsAlone) {
    BitWriter w;
    PutStartNoRanges(w);
    w.Put(1, 1);
    w.Bits(
        "11"
        "111"
        "1111");
    w.Put(216 - 89, 7);
    for (int i = 0; i < 216; ++i) w.Put(0, 4);  // rank 0: the space
    PutRun(w, 1);
    w.Put(1, 4);  // rank 1: '!'
    Decoded d = Decode(w.Finish(), 217, kEngine);
    ASSERT_TRUE(d.ok);
    Bytes expected(216, ' ');
    expected.push_back('!');
    EXPECT_EQ(d.out, expected);
}

// A copy may reach back to the first byte and no further; the bytes before a copy that
// reaches further are handed out, and the call after them reports the bad data.
TEST(Pm1Decoder, CopiesReachBackToTheFirstByteAndNoFurther) {
    for (uint32_t back : {3u, 4u}) {
        SCOPED_TRACE(back);
        BitWriter w;
        PutStartNoRanges(w);
        PutRun(w, 3);
        w.Put(1, 4);  // '!'
        w.Put(0, 4);  // '!'
        w.Put(2, 4);  // '"'
        w.Bits("0");  // range 0: two bytes
        w.Put(back - 1, 6);
        const Bytes stream = w.Finish();
        for (const Feeding& f : {kEngine, Feeding{"1-byte room", 4096, 1}}) {
            SCOPED_TRACE(f.name);
            Decoded d = Decode(stream, 5, f);
            if (back == 3) {
                ASSERT_TRUE(d.ok);
                EXPECT_EQ(std::string(d.out.begin(), d.out.end()), "!!\"!!");
            } else {
                EXPECT_FALSE(d.ok);
                EXPECT_EQ(std::string(d.out.begin(), d.out.end()), "!!\"");
            }
        }
    }
}

// Past the end of the input the bits read as zeros: a run cut short ends with a copy of
// two bytes from one back, and each command after it is another.
TEST(Pm1Decoder, ZeroBitsFollowTheInput) {
    BitWriter w;
    PutStartNoRanges(w);
    PutRun(w, 1);
    w.Put(1, 4);  // '!'
    const Bytes stream = w.Finish();
    for (const Feeding& f : kFeedings) {
        SCOPED_TRACE(f.name);
        Decoded d = Decode(stream, 600, f);
        ASSERT_TRUE(d.ok);
        EXPECT_FALSE(d.stalled);
        EXPECT_EQ(d.out, Bytes(600, '!'));
    }
}

// ---- Hostile input ----------------------------------------------------------------------

// A stream cut anywhere still decodes without fault, and what a prefix of the input gave
// while more could follow is what the cut stream starts with.
TEST(Pm1Decoder, TruncatedStreamsKeepTheirPrefix) {
    const std::vector<RealStream> streams = CorpusStreams();
    size_t checked = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        // PMarc's own short entries and every eighth generated one.
        const RealStream& s = streams[i];
        if (s.entry.originalSize > 100000 || (i >= 4 && i % 8 != 0)) continue;
        SCOPED_TRACE(s.label);
        const size_t packed = s.entry.packedSize;
        const size_t size = s.entry.originalSize;
        // How much output each prefix of the input gives while more may follow: a byte
        // at a time, each followed by calls with nothing new until they give nothing.
        std::vector<size_t> fromPrefix(packed + 1, 0);
        {
            Bytes state(Pm1StateSize(0));
            InitPm1(state.data(), 0);
            Bytes out(65535);
            size_t produced = 0;
            size_t at = 0;
            while (at < packed) {
                uint16_t inCount = 1, outCount = 65535;
                uint32_t ok = 0;
                Pm1DecodeChunk(s.packed() + at, &inCount, out.data(), &outCount, state.data(), 0,
                               &ok);
                ASSERT_EQ(ok, 1u);
                at += inCount;
                produced += outCount;
                if (inCount == 0 && outCount == 0) {
                    ADD_FAILURE() << "a byte was refused at " << at;
                    return;
                }
                for (;;) {
                    uint16_t none = 0;
                    outCount = 65535;
                    Pm1DecodeChunk(s.packed() + at, &none, out.data(), &outCount, state.data(), 0,
                                   &ok);
                    ASSERT_EQ(ok, 1u);
                    if (outCount == 0) break;
                    produced += outCount;
                }
                fromPrefix[at] = produced;
            }
        }
        const Decoded whole = Decode(s.packed(), packed, size, kEngine);
        for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, packed / 3, packed / 2, packed - 1}) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            Decoded d = Decode(s.packed(), cut, size, Feeding{"random", 0, 0}, 7, true);
            EXPECT_FALSE(d.stalled);
            const size_t keep = std::min(fromPrefix[cut], size);
            ASSERT_GE(d.out.size(), keep);
            EXPECT_TRUE(std::equal(d.out.begin(), d.out.begin() + keep, whole.out.begin()));
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
}

// Random bytes, and real streams with bytes changed, never read or write outside the
// buffers offered (each call gets allocations of the exact size) nor stall.
TEST(Pm1Decoder, HostileStreamsNeverFault) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Bytes stream(rng() % 1500);
        for (auto& b : stream) b = static_cast<uint8_t>(rng());
        const size_t limit = rng() % 20000;
        Decoded d =
            Decode(stream.data(), stream.size(), limit, Feeding{"random", 0, 0}, round, true);
        EXPECT_FALSE(d.stalled);
        if (d.ok) {
            EXPECT_EQ(d.out.size(), limit);
        }
    }
    const std::vector<RealStream> streams = CorpusStreams();
    ASSERT_FALSE(streams.empty());
    const RealStream& s = streams[0];
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        Bytes stream(s.packed(), s.packed() + s.entry.packedSize);
        for (int i = 0; i < 4; ++i) stream[rng() % stream.size()] ^= uint8_t(1 + rng() % 255);
        Decoded d = Decode(stream.data(), stream.size(), s.entry.originalSize,
                           Feeding{"random", 0, 0}, round, true);
        EXPECT_FALSE(d.stalled);
    }
}

}  // namespace
}  // namespace arclha
