// The -lzs- and -lz5- decoders, driven the way the transfer engine drives them: chunks of
// at most 4096 bytes with the unconsumed rest carried into the next, output cut at a
// limit. Real streams are the corpus entries of both methods (checked against the header's
// CRC-16 and the CRC-32 of lhasa's output); edge cases are streams written here.
#include "codec/larc_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/codec.h"
#include "codec/crc.h"
#include "codec_feed.h"
#include "test_support.h"

namespace arclha {
namespace {

using namespace std::string_literals;
using codecfeed::Decoded;
using codecfeed::EmptyEnd;
using codecfeed::Feed;
using codecfeed::Feeding;
using codecfeed::FeedRules;
using codecfeed::kEngine;
using codecfeed::LhaEntry;
using codecfeed::ParseLha;
using testsupport::Bytes;

static_assert(std::is_same_v<decltype(&LzsDecodeChunk), CodecFunction>);
static_assert(std::is_same_v<decltype(&Lz5DecodeChunk), CodecFunction>);

struct Method {
    const char* id;
    uint32_t (*stateSize)(uint32_t);
    int32_t (*init)(void*, uint32_t);
    CodecFunction run;
};

const Method kLzs = {"-lzs-", LzsStateSize, InitLzs, LzsDecodeChunk};
const Method kLz5 = {"-lz5-", Lz5StateSize, InitLz5, Lz5DecodeChunk};

const Method& MethodOf(const std::string& id) {
    return id == "-lzs-" ? kLzs : kLz5;
}

// ---- Driving a decoder like the engine --------------------------------------------------

const Feeding kFeedings[] = {
    {"1-byte chunks", 1, 4096},       {"3-byte chunks", 3, 4096},
    {"random chunks", 0, 4096},       {"1-byte room", 4096, 1},
    {"3-byte room", 4096, 3},         {"random room", 4096, 0},
    {"random chunks and room", 0, 0}, {"1-byte chunks and room", 1, 1},
    {"3-byte chunks and room", 3, 3}, {"the largest room", 4096, 65535},
};

// The engine's chunk loop until the decoder has finished; output past `limit` or far more
// calls than it explains is a runaway, and every bit string is a stream of these methods.
Decoded Decode(const Method& method, const uint8_t* packed, size_t packedSize, size_t limit,
               const Feeding& feed, uint32_t seed = 1) {
    // Not zero-filled: Init must not rely on the engine's zeroing to be correct.
    Bytes state(method.stateSize(0), 0xA5);
    EXPECT_EQ(method.init(state.data(), 0), 0);
    FeedRules rules;
    rules.maxCalls = (limit + 1) * 4 + packedSize * 4 + 64;
    rules.stopAtLimit = false;
    rules.limitIsRunaway = true;
    rules.emptyEnd = EmptyEnd::kFirstCall;
    rules.everyCallGood = true;
    return Feed(method.run, state.data(), packed, packedSize, limit, feed, seed, rules);
}

Decoded Decode(const Method& method, const Bytes& packed, size_t limit, const Feeding& feed,
               uint32_t seed = 1) {
    return Decode(method, packed.data(), packed.size(), limit, feed, seed);
}

// ---- The corpus entries -----------------------------------------------------------------

struct Entry {
    std::string label;
    std::string method;
    Bytes packed;
    uint32_t originalSize = 0;
    uint16_t crc = 0;
    uint32_t crc32 = 0;  // of lhasa's output
};

// The first entry of a level-0, 1 or 2 archive (every archive here holds one).
bool ReadFirstEntry(const Bytes& a, Entry* e) {
    std::vector<LhaEntry> entries;
    if (!ParseLha(a, 0, &entries) || entries.empty()) return false;
    const LhaEntry& first = entries[0];
    e->method = first.method;
    e->originalSize = first.originalSize;
    e->crc = first.crc;
    e->packed.assign(a.begin() + first.dataOffset, a.begin() + first.dataOffset + first.packedSize);
    return true;
}

// Every archive of the corpus with an entry of either method, and the CRC-32 of what
// `lhasa x` extracts from it.
struct CorpusArchive {
    const char* path;
    const char* method;
    uint32_t crc32;
};

const CorpusArchive kCorpus[] = {
    {"larc333/initial.lzs", "-lz5-", 0xfc5d56b6},
    {"larc333/long.lzs", "-lz5-", 0x06788e85},
    {"larc333/lz5.lzs", "-lz5-", 0x4e46f4a1},
    {"lengths/lz5-1m.lzs", "-lz5-", 0xa738ea1c},
    {"lengths/lz5-64k.lzs", "-lz5-", 0xd7978eeb},
    {"lharc_atari_313a/lz5.lzh", "-lz5-", 0x4e46f4a1},
    {"lharc_atari_313a/h1_lz5.lzh", "-lz5-", 0x4e46f4a1},
    {"lharc_atari_313a/h2_lz5.lzh", "-lz5-", 0x4e46f4a1},
    {"generated/lzs/lzs.lzs", "-lzs-", 0x4e46f4a1},
    {"generated/lzs/long.lzs", "-lzs-", 0x06788e85},
};

std::string CorpusDir() {
    return std::string(ARCLHA_CORPUS_DIR) + "/lha/";
}

Entry LoadEntry(const CorpusArchive& c) {
    Entry e;
    e.label = c.path;
    e.crc32 = c.crc32;
    const Bytes archive = testsupport::ReadAll(CorpusDir() + c.path);
    EXPECT_FALSE(archive.empty()) << "corpus archive missing: " << CorpusDir() + c.path;
    EXPECT_TRUE(ReadFirstEntry(archive, &e)) << c.path;
    EXPECT_EQ(e.method, c.method) << c.path;
    return e;
}

std::vector<Entry> CorpusEntries() {
    std::vector<Entry> entries;
    for (const CorpusArchive& c : kCorpus) entries.push_back(LoadEntry(c));
    return entries;
}

uint32_t Crc32Of(const Bytes& b) {
    return ~Crc32Update(0xFFFFFFFFu, b.data(), b.size());
}

// The table above misses no archive of the corpus that names either method.
TEST(LarcDecoder, CorpusTableCoversEveryArchiveOfTheMethods) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(fs::is_directory(CorpusDir())) << "corpus missing: " << CorpusDir();
    for (const auto& file : fs::recursive_directory_iterator(CorpusDir())) {
        if (!file.is_regular_file() || file.path().filename() == "README") continue;
        const Bytes bytes = testsupport::ReadAll(file.path());
        const std::string text(bytes.begin(), bytes.end());
        if (text.find("-lz5-") == std::string::npos && text.find("-lzs-") == std::string::npos)
            continue;
        const std::string rel = fs::relative(file.path(), CorpusDir()).generic_string();
        EXPECT_TRUE(std::any_of(std::begin(kCorpus), std::end(kCorpus),
                                [&](const CorpusArchive& c) { return rel == c.path; }))
            << rel;
    }
}

// Every entry decodes to its size, the header's CRC-16 and lhasa's bytes, and the decoder
// finds the end by itself: fed without a tight limit, it produces not a byte more.
TEST(LarcDecoder, CorpusEntriesDecodeToTheirSizeAndCrc) {
    for (const Entry& e : CorpusEntries()) {
        SCOPED_TRACE(e.label);
        Decoded d = Decode(MethodOf(e.method), e.packed, e.originalSize + 65536, kEngine);
        EXPECT_FALSE(d.stalled);
        EXPECT_TRUE(d.finished);
        ASSERT_EQ(d.out.size(), e.originalSize);
        EXPECT_EQ(Crc16Update(0, d.out.data(), d.out.size()), e.crc);
        EXPECT_EQ(testsupport::Crc16Arc(d.out), e.crc);
        EXPECT_EQ(Crc32Of(d.out), e.crc32);
    }
}

// However the input is cut and however little room each call gets, the output is the same.
TEST(LarcDecoder, ResumesExactlyAtAnyChunkSizeAndOutputRoom) {
    for (const Entry& e : CorpusEntries()) {
        SCOPED_TRACE(e.label);
        const Method& method = MethodOf(e.method);
        const Decoded whole = Decode(method, e.packed, e.originalSize, kEngine);
        ASSERT_EQ(whole.out.size(), e.originalSize);
        for (const Feeding& f : kFeedings) {
            for (uint32_t seed = 1; seed <= (f.piece == 0 || f.room == 0 ? 3u : 1u); ++seed) {
                SCOPED_TRACE(std::string(f.name) + " seed " + std::to_string(seed));
                Decoded d = Decode(method, e.packed, e.originalSize + 65536, f, seed);
                EXPECT_FALSE(d.stalled);
                EXPECT_TRUE(d.finished);
                ASSERT_TRUE(d.out == whole.out);
            }
        }
    }
}

// The -lz5- ring before the first byte, oldest first: what initial.lzs dumps before its
// text. The ring is written from position 4078, so its last 18 bytes come first.
TEST(LarcDecoder, Lz5MatchesReachIntoTheInitialRing) {
    Bytes ring;
    for (int v = 0; v < 256; ++v) ring.insert(ring.end(), 13, uint8_t(v));
    for (int v = 0; v < 256; ++v) ring.push_back(uint8_t(v));
    for (int v = 255; v >= 0; --v) ring.push_back(uint8_t(v));
    ring.insert(ring.end(), 128, 0);
    ring.insert(ring.end(), 110, ' ');
    ring.insert(ring.end(), 18, 0);
    ASSERT_EQ(ring.size(), 4096u);
    Bytes history(ring.begin() + 4078, ring.end());
    history.insert(history.end(), ring.begin(), ring.begin() + 4078);

    const Entry e = LoadEntry(kCorpus[0]);
    const Decoded d = Decode(kLz5, e.packed, e.originalSize, kEngine);
    ASSERT_GE(d.out.size(), history.size());
    EXPECT_TRUE(std::equal(history.begin(), history.end(), d.out.begin()));
    const std::string text(d.out.begin() + 4096, d.out.end());
    EXPECT_EQ(text.find("\nThe above is a dumped copy of the initial history buffer"), 0u);
}

// ---- Streams written here ---------------------------------------------------------------

struct Item {
    int literal;  // 0..255, or -1 for a match
    uint32_t pos;
    uint32_t len;
};

Item Lit(char c) {
    return {uint8_t(c), 0, 0};
}
Item Match(uint32_t pos, uint32_t len) {
    return {-1, pos, len};
}
std::vector<Item> Lits(const std::string& s) {
    std::vector<Item> items;
    for (char c : s) items.push_back(Lit(c));
    return items;
}
std::vector<Item> operator+(std::vector<Item> a, const std::vector<Item>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A flag bit per item, first bit in the top bit of each byte; the last byte padded with 0.
Bytes LzsStream(const std::vector<Item>& items) {
    Bytes bytes;
    uint32_t acc = 0, fill = 0;
    auto put = [&](uint32_t value, uint32_t bits) {
        for (uint32_t i = bits; i-- > 0;) {
            acc = acc << 1 | ((value >> i) & 1);
            if (++fill == 8) {
                bytes.push_back(uint8_t(acc));
                acc = fill = 0;
            }
        }
    };
    for (const Item& it : items) {
        if (it.literal >= 0) {
            put(1, 1);
            put(uint32_t(it.literal), 8);
        } else {
            put(0, 1);
            put(it.pos, 11);
            put(it.len - 2, 4);
        }
    }
    if (fill != 0) put(0, 8 - fill);
    return bytes;
}

// A flag byte (lowest bit first, 1 = literal) before each group of eight items.
Bytes Lz5Stream(const std::vector<Item>& items) {
    Bytes bytes;
    size_t flagAt = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i % 8 == 0) {
            flagAt = bytes.size();
            bytes.push_back(0);
        }
        const Item& it = items[i];
        if (it.literal >= 0) {
            bytes[flagAt] |= uint8_t(1u << (i % 8));
            bytes.push_back(uint8_t(it.literal));
        } else {
            bytes.push_back(uint8_t(it.pos));
            bytes.push_back(uint8_t((it.pos >> 4 & 0xF0) | (it.len - 3)));
        }
    }
    return bytes;
}

Bytes WithoutLastByte(Bytes b) {
    b.pop_back();
    return b;
}

struct Written {
    const char* name;
    const Method& method;
    Bytes stream;
    std::string expected;
};

const std::string kAtoR = "ABCDEFGHIJKLMNOPQR";

const Written kWritten[] = {
    // Bit and byte order, written out by hand.
    {"lzs literal 'A': 1 01000001, padding", kLzs, {0xA0, 0x80}, "A"},
    {"lzs match at 0 of 17: 0 00000000000 1111", kLzs, {0x00, 0x0F}, std::string(17, ' ')},
    {"lz5 match 0xD00 of 4, then 'Z'", kLz5, {0x02, 0x00, 0xD1, 'Z'}, "\x00\x01\x02\x03Z"s},
    // The ring starts at 2031 (-lzs-) and 4078 (-lz5-): a match there repeats the last byte.
    {"lzs run from the start position", kLzs, LzsStream({Lit('x'), Match(2031, 4)}), "xxxxx"},
    {"lzs pair repeated", kLzs, LzsStream({Lit('a'), Lit('b'), Match(2031, 6)}), "abababab"},
    {"lz5 run from the start position", kLz5, Lz5Stream({Lit('A'), Match(4078, 5)}), "AAAAAA"},
    // The initial -lz5- ring: runs of 13, ascending, descending, zeros, spaces.
    {"lz5 run of 13 'A'", kLz5, Lz5Stream({Match(13 * 'A', 13)}), std::string(13, 'A')},
    {"lz5 ascending values", kLz5, Lz5Stream({Match(3328, 18)}),
     "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11"s},
    {"lz5 descending values", kLz5, Lz5Stream({Match(3584, 4)}), "\xff\xfe\xfd\xfc"s},
    {"lz5 zeros then spaces", kLz5, Lz5Stream({Match(3960, 18)}),
     std::string(8, '\0') + std::string(10, ' ')},
    // Once the ring position wraps: a source across the end, and a match that starts where
    // the next byte goes, reading the byte written a whole ring before (here: initial).
    {"lzs source across the ring's end", kLzs,
     LzsStream(Lits("ABCDEFGHIJKLMNOPQ") + std::vector<Item>{Match(2044, 7)}),
     "ABCDEFGHIJKLMNOPQNOPQNOP"},
    {"lzs match at the write position", kLzs,
     LzsStream(Lits("ABCDEFGHIJKLMNOPQ") + std::vector<Item>{Match(0, 3)}), "ABCDEFGHIJKLMNOPQ   "},
    {"lz5 source across the ring's end", kLz5,
     Lz5Stream(Lits(kAtoR) + std::vector<Item>{Match(4090, 10)}), kAtoR + "MNOPQRMNOP"},
    {"lz5 match at the write position", kLz5,
     Lz5Stream(Lits(kAtoR) + std::vector<Item>{Match(0, 15)}),
     kAtoR + std::string(13, '\0') + "\x01\x01"s},
    // The end: an item cut by it is dropped, padding and a lone flag byte make nothing.
    {"lzs match cut by the end", kLzs, WithoutLastByte(LzsStream({Lit('k'), Match(0, 17)})), "k"},
    {"lzs two literals, 6 padding bits", kLzs, LzsStream(Lits("hi")), "hi"},
    {"lz5 match cut by the end", kLz5, WithoutLastByte(Lz5Stream({Lit('k'), Match(0, 17)})), "k"},
    {"lz5 group cut by the end", kLz5, {0xFF, 'o', 'k'}, "ok"},
    {"lz5 lone flag byte", kLz5, {0x00}, ""},
    {"lzs empty", kLzs, {}, ""},
    {"lz5 empty", kLz5, {}, ""},
};

TEST(LarcDecoder, WrittenStreamsGiveTheirBytesAtAnyFeeding) {
    for (const Written& w : kWritten) {
        SCOPED_TRACE(w.name);
        const Bytes expected(w.expected.begin(), w.expected.end());
        for (const Feeding& f : kFeedings) {
            SCOPED_TRACE(f.name);
            Decoded d = Decode(w.method, w.stream, expected.size() + 4096, f);
            EXPECT_FALSE(d.stalled);
            EXPECT_TRUE(d.finished);
            EXPECT_EQ(d.out, expected);
        }
    }
}

// ---- Damaged and hostile streams --------------------------------------------------------

// A damaged stream still decodes, within its buffers, to an end; damage to its first byte
// (a flag byte, or the first item's flag bit) shows in the size or the CRC-16. A cut
// stream gives a true beginning of the entry and ends there.
TEST(LarcDecoder, DamagedAndCutStreamsEndAndShowTheDamage) {
    for (const Entry& e : CorpusEntries()) {
        SCOPED_TRACE(e.label);
        const Method& method = MethodOf(e.method);
        const Decoded whole = Decode(method, e.packed, e.originalSize, kEngine);
        ASSERT_EQ(whole.out.size(), e.originalSize);
        const size_t limit = e.packed.size() * 9 + 64;
        for (size_t at : {size_t{0}, e.packed.size() / 3, e.packed.size() - 1}) {
            SCOPED_TRACE("damaged at " + std::to_string(at));
            Bytes damaged = e.packed;
            damaged[at] ^= 0xFF;
            Decoded d = Decode(method, damaged, limit, kFeedings[6]);
            EXPECT_FALSE(d.stalled);
            EXPECT_FALSE(d.runaway);
            EXPECT_TRUE(d.finished);
            if (at == 0) {
                EXPECT_TRUE(d.out.size() != e.originalSize ||
                            Crc16Update(0, d.out.data(), d.out.size()) != e.crc);
            }
        }
        for (size_t keep : {size_t{1}, e.packed.size() / 2, e.packed.size() - 1}) {
            SCOPED_TRACE("cut to " + std::to_string(keep));
            Decoded d = Decode(method, e.packed.data(), keep, limit, kFeedings[6]);
            EXPECT_FALSE(d.stalled);
            EXPECT_TRUE(d.finished);
            ASSERT_LT(d.out.size(), e.originalSize);
            EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), whole.out.begin()));
        }
    }
}

// Random bytes are streams too: each decodes to an end without reaching outside its
// buffers (the suite runs under AddressSanitizer), within the methods' largest expansion
// (17 bytes from 16 bits, 18 from 2 bytes), the same at every feeding.
TEST(LarcDecoder, RandomBytesDecodeSafelyAndAlike) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const Method& method = round % 2 == 0 ? kLzs : kLz5;
        const size_t size = rng() % 3000;
        Bytes stream = testsupport::Pattern(size, rng());
        SCOPED_TRACE(std::string(method.id) + " round " + std::to_string(round));
        const size_t limit = size * 9 + 1;
        const Decoded whole = Decode(method, stream, limit, kEngine);
        EXPECT_TRUE(whole.finished);
        EXPECT_FALSE(whole.runaway);
        const Feeding& f = kFeedings[round % std::size(kFeedings)];
        Decoded d = Decode(method, stream, limit, f, uint32_t(round));
        EXPECT_FALSE(d.stalled);
        EXPECT_TRUE(d.finished);
        ASSERT_TRUE(d.out == whole.out) << f.name;
    }
}

}  // namespace
}  // namespace arclha
