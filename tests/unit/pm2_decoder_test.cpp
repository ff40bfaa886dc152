// The -pm2- decoder, driven the way the transfer engine drives it: chunks of at most 4096
// bytes with the unconsumed rest carried into the next, output cut at the entry's size.
// Real streams come from the corpus (PMARC2 on MSX-DOS; lhasa extracts them to the CRC-32
// values below); edge cases are streams written bit by bit here.
#include "codec/pm2_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_table.h"
#include "codec/crc.h"
#include "codec_feed.h"
#include "test_support.h"

namespace arclha {
namespace {

static_assert(std::is_same_v<decltype(&Pm2DecodeChunk), CodecFunction>);
static_assert(std::is_same_v<decltype(&Pm2StateSize), decltype(CodecType::stateSize)>);
static_assert(std::is_same_v<decltype(&InitPm2), decltype(CodecType::init)>);

using codecfeed::Decoded;
using codecfeed::Feed;
using codecfeed::Feeding;
using codecfeed::FeedRules;
using codecfeed::FindFirstHeader;
using codecfeed::kEngine;
using codecfeed::LhaEntry;
using codecfeed::ParseLha;
using testsupport::Bytes;

// The engine's loop until the decoder has finished or the output reaches `limit`.
Decoded Decode(const uint8_t* packed, size_t packedSize, size_t limit, const Feeding& feed,
               uint32_t seed = 1) {
    Bytes state(Pm2StateSize(13));
    EXPECT_EQ(InitPm2(state.data(), 13), 0);
    return Feed(Pm2DecodeChunk, state.data(), packed, packedSize, limit, feed, seed, FeedRules{});
}

Decoded Decode(const Bytes& packed, size_t limit, const Feeding& feed, uint32_t seed = 1) {
    return Decode(packed.data(), packed.size(), limit, feed, seed);
}

// ---- The corpus entries -----------------------------------------------------------------

struct Entry {
    std::string label;
    Bytes packed;
    uint32_t originalSize;
    uint16_t crc16;
};

// The -pm2- entries of an archive, after a self-extractor's stub if there is one.
std::vector<Entry> Pm2Entries(const std::string& file) {
    std::vector<Entry> entries;
    const Bytes a = testsupport::ReadAll(file);
    EXPECT_FALSE(a.empty()) << "missing corpus file " << file;
    std::vector<LhaEntry> found;
    EXPECT_TRUE(ParseLha(a, FindFirstHeader(a), &found)) << file << ": an entry runs past the end";
    for (const LhaEntry& f : found) {
        if (f.method != "-pm2-") continue;
        Entry e;
        e.label = file + ":" + f.name;
        e.packed.assign(a.begin() + f.dataOffset, a.begin() + f.dataOffset + f.packedSize);
        e.originalSize = f.originalSize;
        e.crc16 = f.crc;
        entries.push_back(std::move(e));
    }
    return entries;
}

struct CorpusEntry {
    const char* archive;
    uint32_t size;
    uint32_t lhasaCrc32;  // of the file as `lhasa x` extracts it
};

const CorpusEntry kCorpus[] = {
    {"comment.pma", 128, 0x906330C5u},
    {"pm2.pma", 18176, 0x8E2093A7u},
    {"long.pma", 1241659, 0xB2B419D6u},
    {"sfx.com", 18176, 0x8E2093A7u},
};

std::vector<Entry> CorpusEntries() {
    std::vector<Entry> all;
    const std::string dir = std::string(ARCLHA_CORPUS_DIR) + "/lha/pmarc2/";
    for (const CorpusEntry& c : kCorpus) {
        std::vector<Entry> found = Pm2Entries(dir + c.archive);
        EXPECT_EQ(found.size(), 1u) << c.archive;
        for (Entry& e : found) {
            EXPECT_EQ(e.originalSize, c.size) << c.archive;
            all.push_back(std::move(e));
        }
    }
    return all;
}

uint32_t Crc32Of(const Bytes& b) {
    return ~Crc32Update(0xFFFFFFFFu, b.data(), b.size());
}

// Every entry decodes to its size, its header's CRC-16 and lhasa's output. Fed without a
// limit, the decoder ends by itself at the end of the input, after at most one more command
// from the rest of the last byte (long.pma's last bit, a 0, is a 256-byte run there).
TEST(Pm2Decoder, CorpusEntriesDecodeToLhasasOutput) {
    const std::vector<Entry> entries = CorpusEntries();
    ASSERT_EQ(entries.size(), std::size(kCorpus));
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        SCOPED_TRACE(e.label);
        const Decoded d = Decode(e.packed, e.originalSize, kEngine);
        ASSERT_TRUE(d.ok);
        EXPECT_FALSE(d.stalled);
        ASSERT_EQ(d.out.size(), e.originalSize);
        EXPECT_EQ(Crc16Update(0, d.out.data(), d.out.size()), e.crc16);
        EXPECT_EQ(Crc32Of(d.out), kCorpus[i].lhasaCrc32);

        const Decoded unlimited = Decode(e.packed, e.originalSize + 65536, kEngine);
        ASSERT_TRUE(unlimited.ok);
        EXPECT_TRUE(unlimited.finished);
        ASSERT_GE(unlimited.out.size(), e.originalSize);
        EXPECT_LE(unlimited.out.size(), e.originalSize + 256);
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), unlimited.out.begin()));
    }
}

const Feeding kFeedings[] = {
    {"1-byte chunks", 1, 4096}, {"3-byte chunks", 3, 4096},
    {"random chunks", 0, 4096}, {"1-byte room", 4096, 1},
    {"3-byte room", 4096, 3},   {"random room", 4096, 0},
    {"1-byte both", 1, 1},      {"3-byte both", 3, 3},
    {"random both", 0, 0},      {"the largest room", 4096, 65535},
};

// However the input is cut and however little room each call gets, the output is the
// same: every step that runs out of input is taken again whole, every command cut by the
// room is finished first at the next call.
TEST(Pm2Decoder, ResumesExactlyAtAnyChunkSizeAndOutputRoom) {
    for (const Entry& e : CorpusEntries()) {
        SCOPED_TRACE(e.label);
        // No limit: where the decoder ends does not depend on the cuts either.
        const Decoded whole = Decode(e.packed, e.originalSize + 65536, kEngine);
        ASSERT_TRUE(whole.ok);
        ASSERT_GE(whole.out.size(), e.originalSize);
        for (const Feeding& f : kFeedings) {
            // A call per byte both ways: keep it to the shorter entries (still two
            // windows long and past every table reading of the schedule).
            if (f.piece != 0 && f.piece <= 3 && f.room != 0 && f.room <= 3 &&
                e.originalSize > 100000)
                continue;
            for (uint32_t seed = 1; seed <= (f.piece == 0 || f.room == 0 ? 3u : 1u); ++seed) {
                SCOPED_TRACE(std::string(f.name) + " seed " + std::to_string(seed));
                const Decoded d = Decode(e.packed, e.originalSize + 65536, f, seed);
                ASSERT_TRUE(d.ok);
                EXPECT_FALSE(d.stalled);
                EXPECT_TRUE(d.finished);
                ASSERT_TRUE(d.out == whole.out);
            }
        }
    }
}

// A stream cut short decodes to a prefix of the whole output and then ends (the commands
// wholly inside the cut decode as before; the one cut through reaches past the end).
TEST(Pm2Decoder, TruncatedStreamsGiveAPrefixAndEnd) {
    const std::vector<Entry> entries = CorpusEntries();
    ASSERT_FALSE(entries.empty());
    const Entry& e = entries[1];  // pm2.pma: every table reading of the schedule
    const Decoded whole = Decode(e.packed, e.originalSize, kEngine);
    ASSERT_EQ(whole.out.size(), e.originalSize);
    std::mt19937 rng(7);
    for (int i = 0; i < 40; ++i) {
        const size_t cut = i < 8 ? size_t(i) : rng() % e.packed.size();
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Decoded d = Decode(e.packed.data(), cut, e.originalSize + 1, {"random", 0, 0}, i);
        ASSERT_TRUE(d.ok);
        EXPECT_FALSE(d.stalled);
        EXPECT_TRUE(d.finished);
        ASSERT_LT(d.out.size(), e.originalSize);
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), whole.out.begin()));
    }
}

// ---- Streams written here ---------------------------------------------------------------

class BitWriter {
public:
    BitWriter& Put(uint32_t value, uint32_t bits) {
        for (uint32_t i = bits; i-- > 0;) {
            acc_ = static_cast<uint8_t>(acc_ << 1 | ((value >> i) & 1));
            if (++fill_ == 8) {
                bytes_.push_back(acc_);
                acc_ = 0;
                fill_ = 0;
            }
        }
        return *this;
    }
    BitWriter& Zeros(uint32_t bits) {
        for (uint32_t i = 0; i < bits; ++i) Put(0, 1);
        return *this;
    }
    // Lengths of the command code: count, shortest, field width, one field per symbol.
    BitWriter& Commands(uint32_t shortest, uint32_t width, const std::vector<uint32_t>& fields) {
        Put(static_cast<uint32_t>(fields.size()), 5).Put(shortest, 3).Put(width, 3);
        for (uint32_t f : fields) Put(f, width);
        return *this;
    }
    BitWriter& Distances(const std::vector<uint32_t>& lengths) {
        for (uint32_t l : lengths) Put(l, 3);
        return *this;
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

Bytes Repeat(uint8_t b, size_t n) {
    return Bytes(n, b);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The first bit of a stream means nothing; the tables follow it.
BitWriter Start() {
    BitWriter w;
    w.Put(0, 1);
    return w;
}

// Literals: 8 classes of 3-bit codes. The recent list starts as 20..7F, 00..1F, A0..DF,
// 80..9F, E0..FF, and every byte produced moves to its front.
Bytes LiteralStream() {
    BitWriter w = Start();
    w.Commands(3, 1, {1, 1, 1, 1, 1, 1, 1, 1});  // 8 symbols of length 3, no distance code
    w.Put(0, 3).Put(0, 3);                       // index 0: ' '
    w.Put(0, 3).Put(1, 3);                       // index 1: '!', now first
    w.Put(0, 3).Put(1, 3);                       // index 1: ' ' again
    w.Put(7, 3).Put(63, 6);                      // 192 + 63: the last, FF
    w.Put(6, 3).Put(0, 6);                       // 128: 1F (FF in front of it)
    w.Put(4, 3).Put(31, 5);                      // 64 + 31: 7D (1F, FF in front)
    return w.Finish();                           // 64 bits: no padding
}

// Copies: command code {0: 00, 8: 01, 9: 10, 27: 110, 28: 111} over 29 symbols, distance
// classes {0: 0, 4: 1}.
Bytes CopyStream() {
    BitWriter w = Start();
    std::vector<uint32_t> fields(29, 0);
    fields[0] = fields[8] = fields[9] = 1;  // length 2 + 1 - 1
    fields[27] = fields[28] = 2;            // length 3
    w.Commands(2, 2, fields).Distances({1, 0, 0, 0, 1});
    w.Put(0, 2).Put(3, 3);                        // '#'
    w.Put(0, 2).Put(5, 3);                        // '%'
    w.Put(0, 2).Put(7, 3);                        // '\''
    w.Put(1, 2).Put(2, 6);                        // 2 bytes from 3 back: "#%"
    w.Put(7, 3);                                  // 256 of the previous byte
    w.Put(2, 2).Put(1, 1).Put(0, 9);              // 3 bytes from 513 back: the initial spaces
    w.Put(0, 2).Put(0, 3);                        // index 0: ' ', moved there by the copy
    w.Put(6, 3).Put(127, 7).Put(0, 1).Put(0, 6);  // 129 + 127 bytes from 1 back
    w.Put(2, 2).Put(1, 1).Put(8, 9);              // 3 bytes from 521 back: the first three
    w.Put(0, 2).Put(3, 3);                        // index 3: ' ' (after '\'', '%', '#')
    w.Put(7, 3);                                  // 256 of the previous byte
    return w.Finish();                            // 165 bits: 3 of padding
}

// A command code of the single symbol 28 (256 of the previous byte, no bits at all): the
// readings at 1 and 2 KiB take nothing (no distance code is used), those at 4 KiB and every
// 4 KiB after a flag bit each; the 8th flag is past the end.
Bytes RunStream() {
    return Start().Put(29, 5).Put(0, 3).Finish();
}

// As RunStream, but the flag at 4 KiB brings a new code: the single literal class 0.
Bytes NewCodeStream() {
    BitWriter w = Start();
    w.Put(29, 5).Put(0, 3);                     // runs of spaces
    w.Put(1, 1);                                // at 4 KiB: a new command code
    w.Put(1, 5).Put(0, 3);                      // the single symbol 0
    w.Put(1, 3).Put(1, 3).Put(2, 3).Put(0, 3);  // '!', ' ', '"', '"'
    return w.Finish();                          // 30 bits: 2 of padding
}

struct HandCase {
    const char* name;
    Bytes stream;
    Bytes expected;
};

std::vector<HandCase> HandCases() {
    return {
        {"literals from the recent list", LiteralStream(), {0x20, 0x21, 0x20, 0xFF, 0x1F, 0x7D}},
        {"copies near, classed, of the previous byte and of the initial spaces", CopyStream(),
         Cat({testsupport::Text("#%'#%"), Repeat('%', 256), Repeat(' ', 3 + 1 + 256),
              testsupport::Text("#%' "), Repeat(' ', 256)})},
        {"commands of no bits and the table schedule", RunStream(), Repeat(' ', 8 * 4096)},
        {"a new command code at 4 KiB", NewCodeStream(),
         Cat({Repeat(' ', 4096), testsupport::Text("! \"\"")})},
    };
}

TEST(Pm2Decoder, HandWrittenStreams) {
    for (const HandCase& c : HandCases()) {
        SCOPED_TRACE(c.name);
        for (const Feeding& f : kFeedings) {
            SCOPED_TRACE(f.name);
            const Decoded d = Decode(c.stream, c.expected.size() + 65536, f);
            ASSERT_TRUE(d.ok);
            EXPECT_FALSE(d.stalled);
            EXPECT_TRUE(d.finished);
            EXPECT_TRUE(d.out == c.expected) << d.out.size() << " bytes";
        }
    }
}

// Literals at random places of the recent list, deep ones included, over 20000 bytes: the
// list stays exact however long it is used (checked against the list kept here as the
// format says: the byte taken moves to the front). No distance code is used, so the table
// readings are a 0 flag at 4 KiB and every 4 KiB after.
TEST(Pm2Decoder, RecentListStaysExactOverLongUse) {
    static constexpr uint32_t kBase[8] = {0, 8, 16, 32, 64, 96, 128, 192};
    static constexpr uint32_t kBits[8] = {3, 3, 4, 5, 5, 5, 6, 6};
    std::vector<uint8_t> list;
    for (uint32_t b = 0x20; b <= 0x7F; ++b) list.push_back(uint8_t(b));
    for (uint32_t b = 0x00; b <= 0x1F; ++b) list.push_back(uint8_t(b));
    for (uint32_t b = 0xA0; b <= 0xDF; ++b) list.push_back(uint8_t(b));
    for (uint32_t b = 0x80; b <= 0x9F; ++b) list.push_back(uint8_t(b));
    for (uint32_t b = 0xE0; b <= 0xFF; ++b) list.push_back(uint8_t(b));
    ASSERT_EQ(list.size(), 256u);

    BitWriter w = Start();
    w.Commands(3, 1, {1, 1, 1, 1, 1, 1, 1, 1});  // the 8 literal classes, 3 bits each
    Bytes expected;
    std::mt19937 rng(99);
    for (uint32_t n = 1; n <= 20000; ++n) {
        // Mostly the front of the list, as real data, but every place now and then.
        const uint32_t index = rng() % 4 == 0 ? rng() % 256 : rng() % 12;
        uint32_t c = 7;
        while (kBase[c] > index) --c;
        w.Put(c, 3).Put(index - kBase[c], kBits[c]);
        const uint8_t b = list[index];
        list.erase(list.begin() + index);
        list.insert(list.begin(), b);
        expected.push_back(b);
        if (n % 4096 == 0) w.Put(0, 1);
    }
    const Bytes stream = w.Finish();
    for (const Feeding& f : {kEngine, Feeding{"random both", 0, 0}}) {
        SCOPED_TRACE(f.name);
        const Decoded d = Decode(stream, expected.size(), f);
        ASSERT_TRUE(d.ok);
        EXPECT_TRUE(d.out == expected);
    }
}

// Code tables no valid stream has, and codes that lead nowhere: reported as bad data, by a
// call that produces nothing, after the bytes decoded before the fault. Twenty zero bytes
// follow each fault, so that the fast loop meets it too and it is not in the last byte
// (where it ends the stream instead; see the last case).
TEST(Pm2Decoder, BadTablesAndCodesAreReported) {
    std::vector<uint32_t> only0and29(30, 0);
    only0and29[0] = only0and29[29] = 1;
    std::vector<uint32_t> only0(10, 0);
    only0[0] = 1;
    std::vector<uint32_t> lit0copy3(10, 0);
    lit0copy3[0] = lit0copy3[9] = 1;
    struct Bad {
        const char* name;
        Bytes stream;
        Bytes before;  // what is produced before the fault
    };
    const Bad cases[] = {
        {"symbol 29 used",
         Start()
             .Commands(1, 1, only0and29)
             .Distances({1, 1, 0, 0, 0})
             .Put(1, 1)
             .Zeros(160)
             .Finish(),
         {}},
        {"too many short command codes",
         Start().Commands(1, 1, std::vector<uint32_t>(10, 1)).Zeros(160).Finish(),
         {}},
        {"a command code above 32 bits",
         Start().Commands(7, 7, std::vector<uint32_t>(10, 127)).Zeros(160).Finish(),
         {}},
        {"a command code that leads nowhere, after a literal",
         Start()
             .Commands(2, 1, only0)
             .Distances({1, 1, 0, 0, 0})
             .Put(0, 2)
             .Put(1, 3)
             .Put(3, 2)
             .Zeros(160)
             .Finish(),
         {'!'}},
        {"no command symbol at all", Start().Put(0, 5).Put(0, 3).Zeros(160).Finish(), {}},
        {"too many distance codes",
         Start().Commands(1, 1, lit0copy3).Distances({1, 1, 1, 0, 0}).Zeros(160).Finish(),
         {}},
        {"a distance code that leads nowhere",
         Start()
             .Commands(1, 1, lit0copy3)
             .Distances({2, 2, 0, 0, 0})
             .Put(1, 1)
             .Put(3, 2)
             .Zeros(160)
             .Finish(),
         {}},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Feeding& f : {kEngine, Feeding{"1-byte both", 1, 1}}) {
            SCOPED_TRACE(f.name);
            const Decoded d = Decode(c.stream, 65536, f);
            EXPECT_FALSE(d.ok);
            EXPECT_TRUE(d.out == c.before);
        }
    }
    // The same symbol in the rest of the last byte: the end of the stream.
    const Bytes last =
        Start().Commands(1, 1, only0and29).Distances({1, 1, 0, 0, 0}).Put(1, 1).Finish();
    const Decoded d = Decode(last, 65536, kEngine);
    EXPECT_TRUE(d.ok);
    EXPECT_TRUE(d.finished);
    EXPECT_TRUE(d.out.empty());
}

// Random bytes, random streams after valid tables, and corpus streams with bytes changed:
// whatever they decode to, no call reads or writes outside its buffers (the tests run under
// AddressSanitizer), none stalls, and the same bytes and the same verdict come out however
// the stream is cut.
TEST(Pm2Decoder, HostileStreamsNeverCrashOrStall) {
    std::mt19937 rng(2024);
    const std::vector<Entry> entries = CorpusEntries();
    ASSERT_FALSE(entries.empty());
    const Bytes& real = entries[1].packed;
    std::vector<uint32_t> full(29, 2);  // 26 codes of 5 bits and 3 of 4
    full[0] = full[8] = full[9] = 1;
    for (int i = 0; i < 600; ++i) {
        Bytes stream;
        switch (i % 3) {
            case 0:
                stream = testsupport::Pattern(1 + rng() % 700, rng());
                break;
            case 1:  // a complete code over every symbol and distance class, then noise
                stream = Cat({Start().Commands(4, 2, full).Distances({2, 2, 2, 3, 3}).Finish(),
                              testsupport::Pattern(1 + rng() % 700, rng())});
                break;
            default:
                stream = real;
                for (int k = 0; k < 1 + i % 5; ++k) stream[rng() % stream.size()] = uint8_t(rng());
                break;
        }
        // Pieces and rooms of 1..16 bytes, or random ones up to 4096.
        const uint32_t piece = rng() % 2 ? 0 : 1 + static_cast<uint32_t>(rng() % 16);
        const uint32_t room = rng() % 2 ? 0 : 1 + static_cast<uint32_t>(rng() % 16);
        const Feeding feed{"random", piece, room};
        const Decoded d = Decode(stream, 40000, feed, i);
        const Decoded whole = Decode(stream, 40000, kEngine);
        ASSERT_FALSE(d.stalled);
        ASSERT_FALSE(whole.stalled);
        ASSERT_EQ(d.ok, whole.ok) << i;
        ASSERT_TRUE(d.out == whole.out) << i;
    }
}

}  // namespace
}  // namespace arclha
