// The -lh1- decoder, driven the way the transfer engine drives it: chunks of at most 4096
// bytes with the unconsumed rest carried into the next, the last chunk offered again until
// the decoder reports the end. Real streams come from the corpus (LHarc 1.13, LhA on the
// Amiga, OS/2, OS-9 and OSK), judged by the size and CRC-16 in their headers; edge cases
// are streams written here by a model of the format of the test's own.
#include "codec/lh1_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "arclha.h"
#include "codec/codec.h"
#include "codec_feed.h"
#include "test_support.h"

namespace arclha {
namespace {

static_assert(std::is_same_v<decltype(&Lh1DecodeChunk), CodecFunction>);

using codecfeed::Decoded;
using codecfeed::Feed;
using codecfeed::Feeding;
using codecfeed::FeedRules;
using codecfeed::FindFirstHeader;
using codecfeed::kEngine;
using codecfeed::LhaEntry;
using codecfeed::ParseLha;
using testsupport::Bytes;
using testsupport::Crc16Arc;
using testsupport::ReadAll;

// ---- Driving the decoder like the engine ------------------------------------------------

const Feeding kFeedings[] = {
    {"1-byte pieces", 1, 4096},       {"3-byte pieces", 3, 4096},       {"random pieces", 0, 4096},
    {"1-byte room", 4096, 1},         {"3-byte room", 4096, 3},         {"random room", 4096, 0},
    {"random pieces and room", 0, 0}, {"1-byte pieces and room", 1, 1},
};

// The engine's chunk loop until the decoder has finished; output reaching `limit` without
// an end is a runaway.
Decoded Decode(const uint8_t* packed, size_t packedSize, size_t limit, const Feeding& feed,
               uint32_t seed = 1, uint32_t param = kLh1WindowBits) {
    Bytes state(Lh1StateSize(param));
    EXPECT_EQ(InitLh1(state.data(), param), ARCLHA_OK);
    FeedRules rules;
    rules.limitIsRunaway = true;
    return Feed(Lh1DecodeChunk, state.data(), packed, packedSize, limit, feed, seed, rules);
}

Decoded Decode(const Bytes& packed, size_t limit, const Feeding& feed, uint32_t seed = 1,
               uint32_t param = kLh1WindowBits) {
    return Decode(packed.data(), packed.size(), limit, feed, seed, param);
}

// ---- The corpus -------------------------------------------------------------------------

struct CorpusArchive {
    const char* path;  // under the corpus folder
    bool allZeros;     // the entry is all zero bytes (as lhasa extracts it), whose CRC-16
                       // is 0 at any length
};

// Every archive of the corpus with -lh1- entries, one entry each.
const CorpusArchive kCorpusArchives[] = {
    {"lha/lengths/lh1-0.lzh", true},        {"lha/lengths/lh1-64k.lzh", true},
    {"lha/lengths/lh1-1m.lzh", true},       {"lha/lengths/lh1-2m.lzh", true},
    {"lha/lharc113/lh1.lzh", false},        {"lha/lharc113/long.lzh", false},
    {"lha/lharc113/sfx.com", false},        {"lha/lha_amiga_122/lh1.lzh", false},
    {"lha/lha_amiga_212/lh1.lzh", false},   {"lha/lha_os2_208/lh1.lzh", false},
    {"lha/lha_os9_211c/h0_lh1.lzh", false}, {"lha/lha_os9_211c/h1_lh1.lzh", false},
    {"lha/lha_os9_211c/h2_lh1.lzh", false}, {"lha/lha_osk_201/h0_lh1.lzh", false},
    {"lha/lha_osk_201/h1_lh1.lzh", false},  {"lha/lha_osk_201/h2_lh1.lzh", false},
};

struct RealStream {
    std::string label;
    LhaEntry entry;
    Bytes packed;
    bool allZeros = false;
};

std::vector<RealStream> CorpusStreams() {
    std::vector<RealStream> streams;
    for (const CorpusArchive& archive : kCorpusArchives) {
        const std::string path = std::string(ARCLHA_CORPUS_DIR) + "/" + archive.path;
        const Bytes bytes = ReadAll(path);
        EXPECT_FALSE(bytes.empty()) << "missing corpus archive " << path;
        std::vector<LhaEntry> entries;
        EXPECT_TRUE(ParseLha(bytes, FindFirstHeader(bytes), &entries)) << path;
        size_t found = 0;
        for (const LhaEntry& e : entries) {
            if (e.method != "-lh1-") continue;
            RealStream s;
            s.label = archive.path;
            s.entry = e;
            s.packed.assign(bytes.begin() + static_cast<ptrdiff_t>(e.dataOffset),
                            bytes.begin() + static_cast<ptrdiff_t>(e.dataOffset + e.packedSize));
            s.allZeros = archive.allZeros;
            streams.push_back(std::move(s));
            ++found;
        }
        EXPECT_EQ(found, 1u) << path;
    }
    return streams;
}

// Every entry decodes to its size and CRC-16, and the decoder itself finds the end there:
// fed without an output limit, it produces not a byte more.
TEST(Lh1Decoder, CorpusEntriesDecodeToTheirSizeAndCrc) {
    const std::vector<RealStream> streams = CorpusStreams();
    ASSERT_EQ(streams.size(), std::size(kCorpusArchives));
    size_t largest = 0;
    for (const RealStream& s : streams) {
        SCOPED_TRACE(s.label);
        const uint32_t size = s.entry.originalSize;
        const Decoded d = Decode(s.packed, size + size_t{65536}, kEngine);
        ASSERT_TRUE(d.ok);
        EXPECT_FALSE(d.stalled);
        EXPECT_TRUE(d.finished);
        ASSERT_EQ(d.out.size(), size);
        EXPECT_EQ(Crc16Arc(d.out), s.entry.crc);
        if (s.allZeros) {
            EXPECT_TRUE(std::all_of(d.out.begin(), d.out.end(), [](uint8_t b) { return b == 0; }));
        }
        // Cut at the size by the caller, every bit decoded: the same bytes.
        const Decoded cut = Decode(s.packed, size, kEngine, 1, kLh1WindowBits + kLh1CutBySize);
        ASSERT_TRUE(cut.ok);
        EXPECT_TRUE(cut.out == d.out);
        largest = std::max<size_t>(largest, size);
    }
    EXPECT_GE(largest, 2u << 20);  // past many rebuilds of the tree
}

// However the input is cut and however little room each call gets, the output is the
// same: a walk cut by the input goes on where it stopped, a distance waits for its bits,
// a match cut by the room is finished first at the next call.
TEST(Lh1Decoder, ResumesExactlyAtAnyPieceAndRoom) {
    for (const RealStream& s : CorpusStreams()) {
        const uint32_t size = s.entry.originalSize;
        const size_t keep = s.packed.size();
        const Decoded whole = Decode(s.packed.data(), keep, size + size_t{65536}, kEngine);
        ASSERT_TRUE(whole.ok) << s.label;
        for (const Feeding& f : kFeedings) {
            SCOPED_TRACE(s.label + ", " + f.name);
            const Decoded d = Decode(s.packed.data(), keep, size + size_t{65536}, f, size);
            ASSERT_TRUE(d.ok);
            EXPECT_FALSE(d.stalled);
            EXPECT_TRUE(d.finished);
            ASSERT_EQ(d.out.size(), whole.out.size());
            ASSERT_TRUE(d.out == whole.out);
        }
    }
}

// ---- Streams written here ----------------------------------------------------------------

// An item of a stream: a literal (distance 0) or a match.
struct Item {
    int length;  // literal: the byte
    int distance;
};

Item Lit(int byte) {
    return {byte, 0};
}
Item Match(int length, int distance) {
    return {length, distance};
}

// What the items expand to, after a window of 4096 spaces.
Bytes Expand(const std::vector<Item>& items) {
    Bytes all(4096, ' ');
    for (const Item& item : items) {
        if (item.distance == 0) {
            all.push_back(static_cast<uint8_t>(item.length));
            continue;
        }
        for (int i = 0; i < item.length; ++i) all.push_back(all[all.size() - item.distance]);
    }
    return Bytes(all.begin() + 4096, all.end());
}

class BitWriter {
public:
    void Put(uint32_t value, uint32_t bits) {
        for (uint32_t i = bits; i-- > 0;) PutBit((value >> i) & 1);
    }
    void PutBit(uint32_t bit) {
        if (used_ % 8 == 0) bytes_.push_back(0);
        if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
        ++used_;
    }
    uint64_t bitsUsed() const { return used_; }
    Bytes Finish() const { return bytes_; }  // the last byte padded with zeros

private:
    Bytes bytes_;
    uint64_t used_ = 0;
};

// The adaptive code as the format describes it, written plainly: the nodes listed by
// weight (siblings side by side, the root last); a symbol's count moves each node on its
// way to the root past the nodes of its old weight before it grows; at a root weight of
// 32768 the leaves are halved and the tree is built again, each new inner node placed after
// every node that weighs no more.
class ModelTree {
public:
    ModelTree() {
        for (int i = 0; i < kSymbols; ++i) nodes_.push_back({1, -1 - i});
        for (int first = 0; static_cast<int>(nodes_.size()) < kNodes; first += 2)
            nodes_.push_back({nodes_[first].weight + nodes_[first + 1].weight, first});
        Link();
    }

    // The bits of the symbol's code, root first.
    std::vector<int> Code(int symbol) const {
        std::vector<int> bits;
        for (int n = leafOf_[symbol]; n != kNodes - 1; n = parentOf_[n])
            bits.push_back(n == nodes_[parentOf_[n]].child + 1 ? 1 : 0);
        std::reverse(bits.begin(), bits.end());
        return bits;
    }

    // The symbol that a run of zero bits spells, and how many bits it takes.
    int ZerosSpell(int* length) const {
        int n = kNodes - 1;
        for (*length = 0; nodes_[n].child >= 0; ++*length) n = nodes_[n].child;
        return -1 - nodes_[n].child;
    }

    void Count(int symbol) {
        if (nodes_[kNodes - 1].weight == 32768) Rebuild();
        for (int n = leafOf_[symbol];; n = parentOf_[n]) {
            // The last node of the same weight: where n goes so that the order holds.
            auto heavier =
                std::upper_bound(nodes_.begin(), nodes_.end(), nodes_[n].weight,
                                 [](int w, const Node& node) { return w < node.weight; });
            const int last = static_cast<int>(heavier - nodes_.begin()) - 1;
            if (last != n) {
                std::swap(nodes_[n].child, nodes_[last].child);
                LinkBelow(n);
                LinkBelow(last);
                n = last;
            }
            ++nodes_[n].weight;
            if (n == kNodes - 1) break;
        }
    }

private:
    static constexpr int kSymbols = 314;
    static constexpr int kNodes = 627;
    struct Node {
        int weight;
        int child;  // first child's place; -1 - symbol for a leaf
    };

    void Rebuild() {
        std::vector<Node> list;
        for (const Node& node : nodes_)
            if (node.child < 0) list.push_back({(node.weight + 1) / 2, node.child});
        for (int first = 0; static_cast<int>(list.size()) < kNodes; first += 2) {
            const Node joined = {list[first].weight + list[first + 1].weight, first};
            auto at = std::upper_bound(list.begin() + first + 2, list.end(), joined.weight,
                                       [](int w, const Node& node) { return w < node.weight; });
            list.insert(at, joined);
        }
        nodes_ = list;
        Link();
    }

    void Link() {
        parentOf_.assign(kNodes, -1);
        leafOf_.assign(kSymbols, -1);
        for (int i = 0; i < kNodes; ++i) LinkBelow(i);
    }
    // Points what hangs below node i (a symbol, or two nodes) at it.
    void LinkBelow(int i) {
        if (nodes_[i].child < 0) {
            leafOf_[-1 - nodes_[i].child] = i;
        } else {
            parentOf_[nodes_[i].child] = i;
            parentOf_[nodes_[i].child + 1] = i;
        }
    }

    std::vector<Node> nodes_;
    std::vector<int> parentOf_;
    std::vector<int> leafOf_;
};

// The code of the distance's upper 6 bits: 1 value with 3 bits, 3 with 4, 8 with 5, 12
// with 6, 24 with 7 and 16 with 8, given out in order.
void PutUpper(BitWriter& w, uint32_t upper) {
    const uint32_t counts[] = {1, 3, 8, 12, 24, 16};
    uint32_t code = 0, value = 0;
    for (uint32_t length = 3; length <= 8; ++length, code <<= 1) {
        for (uint32_t n = 0; n < counts[length - 3]; ++n, ++code, ++value) {
            if (value == upper) return w.Put(code, length);
        }
    }
    FAIL() << "no code for " << upper;
}

void PutItems(BitWriter& w, ModelTree& tree, const std::vector<Item>& items) {
    for (const Item& item : items) {
        const int symbol = item.distance == 0 ? item.length : 256 + item.length - 3;
        for (int bit : tree.Code(symbol)) w.PutBit(static_cast<uint32_t>(bit));
        tree.Count(symbol);
        if (item.distance != 0) {
            const uint32_t offset = static_cast<uint32_t>(item.distance - 1);
            PutUpper(w, offset >> 6);
            w.Put(offset & 63, 6);
        }
    }
}

Bytes Stream(const std::vector<Item>& items) {
    BitWriter w;
    ModelTree tree;
    PutItems(w, tree, items);
    return w.Finish();
}

std::vector<Item> Literals(const std::string& text) {
    std::vector<Item> items;
    for (char c : text) items.push_back(Lit(static_cast<uint8_t>(c)));
    return items;
}

std::vector<Item> Join(std::initializer_list<std::vector<Item>> parts) {
    std::vector<Item> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Random items over a skewed alphabet: enough of them to rebuild the tree several times.
std::vector<Item> SkewedItems(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    std::geometric_distribution<int> skew(0.05);
    std::vector<Item> items;
    int produced = 0;
    for (int i = 0; i < count; ++i) {
        const int pick = skew(rng) % 314;
        if (pick < 256) {
            items.push_back(Lit(pick));
            ++produced;
        } else {
            const int length = pick - 253;
            const int distance = 1 + static_cast<int>(rng() % 4096);
            items.push_back(Match(length, distance));
            produced += length;
        }
    }
    return items;
}

struct WrittenCase {
    const char* name;
    std::vector<Item> items;
};

std::vector<WrittenCase> WrittenCases() {
    std::vector<WrittenCase> cases;
    cases.push_back({"matches before the first byte copy the window's spaces",
                     Join({{Match(60, 4096), Match(3, 1)},
                           Literals("x"),
                           {Match(10, 100), Match(5, 7), Match(59, 4096)}})});
    cases.push_back({"a match overlapping what it produces repeats the pattern",
                     Join({Literals("abc"), {Match(60, 3), Match(17, 2), Match(33, 7)}})});
    std::vector<Item> farBack = Literals("0123456789abcdef");
    for (int i = 0; i < 400; ++i) farBack.push_back(Match(60, 16 + i % 5));
    for (int d : {4096, 4095, 4033, 64, 63, 9, 8, 1}) farBack.push_back(Match(60, d));
    cases.push_back({"distances from 1 to 4096 deep inside the data", farBack});
    cases.push_back({"many symbols: the tree is rebuilt again and again", SkewedItems(7, 120000)});
    std::vector<Item> all;
    for (int pass = 0; pass < 3; ++pass) {
        for (int c = 0; c < 256; ++c) all.push_back(Lit(c));
        for (int length = 3; length <= 60; ++length) all.push_back(Match(length, length * 50));
    }
    cases.push_back({"every symbol", all});
    return cases;
}

// Written streams, fed whole and in pieces, expand exactly to their items; the end is
// found however many padding bits the last byte has (each case is cut after every count
// of its last items, which moves the end through the bit positions of a byte).
TEST(Lh1Decoder, WrittenStreamsExpandToTheirItems) {
    for (const WrittenCase& c : WrittenCases()) {
        for (size_t cut = 0; cut < 8 && cut < c.items.size(); ++cut) {
            std::vector<Item> items(c.items.begin(), c.items.end() - static_cast<ptrdiff_t>(cut));
            const Bytes packed = Stream(items);
            const Bytes expected = Expand(items);
            for (const Feeding& f : {kEngine, kFeedings[0], kFeedings[4], kFeedings[6]}) {
                SCOPED_TRACE(std::string(c.name) + ", cut " + std::to_string(cut) + ", " + f.name);
                const Decoded d = Decode(packed, expected.size() + 100000, f);
                ASSERT_TRUE(d.ok);
                EXPECT_FALSE(d.stalled);
                EXPECT_TRUE(d.finished);
                ASSERT_EQ(d.out.size(), expected.size());
                ASSERT_TRUE(d.out == expected);
            }
        }
    }
}

// Streams whose end zero bits can be read two ways, found among seeded random streams:
// the padding spells one more literal, or the last literal is zero bits alone in the last
// byte.
struct EndCase {
    std::vector<Item> items;
    Bytes packed;
};

bool FindEndCase(bool lastLiteralInZeros, EndCase* found) {
    std::mt19937 rng(99);
    const std::string alphabet = "eeetaoin \n";
    for (int attempt = 0; attempt < 5000; ++attempt) {
        std::vector<Item> items;
        const int count = 5 + static_cast<int>(rng() % 200);
        for (int i = 0; i < count; ++i) {
            if (i > 3 && rng() % 4 == 0) {
                items.push_back(
                    Match(3 + static_cast<int>(rng() % 10), 1 + static_cast<int>(rng() % i)));
            } else {
                items.push_back(Lit(static_cast<uint8_t>(alphabet[rng() % alphabet.size()])));
            }
        }
        BitWriter w;
        ModelTree tree;
        PutItems(w, tree, std::vector<Item>(items.begin(), items.end() - 1));
        const uint64_t before = w.bitsUsed();
        int length = 0;
        const int zeros = tree.ZerosSpell(&length);
        PutItems(w, tree, {items.back()});
        const Bytes packed = w.Finish();
        const uint64_t end = packed.size() * 8;
        bool fits;
        if (lastLiteralInZeros) {
            fits = items.back().distance == 0 && items.back().length == zeros && end - before < 8;
        } else {
            const int padding = static_cast<int>(end - w.bitsUsed());
            fits = tree.ZerosSpell(&length) < 256 && length <= padding;
        }
        if (fits) {
            *found = {items, packed};
            return true;
        }
    }
    return false;
}

// Zero bits at the end: fewer than 8 of them are taken for padding, even where they spell
// a literal (the likelier reading by far), unless the caller cuts at the size
// (kLh1CutBySize), when every bit is decoded and the cut drops what the padding spelled.
TEST(Lh1Decoder, ZeroBitsAtTheEnd) {
    EndCase padding, lastZeros;
    ASSERT_TRUE(FindEndCase(false, &padding));
    ASSERT_TRUE(FindEndCase(true, &lastZeros));
    const Bytes paddingBytes = Expand(padding.items);
    const Bytes lastZerosBytes = Expand(lastZeros.items);
    const uint32_t cutBySize = kLh1WindowBits + kLh1CutBySize;
    for (const Feeding& f : {kEngine, kFeedings[0], kFeedings[3]}) {
        SCOPED_TRACE(f.name);
        Decoded d = Decode(padding.packed, 100000, f);
        EXPECT_TRUE(d.finished);
        EXPECT_EQ(d.out, paddingBytes);
        // The one reading it gets wrong: its last literal is missing, and the entry's size
        // check refuses it.
        d = Decode(lastZeros.packed, 100000, f);
        EXPECT_TRUE(d.finished);
        EXPECT_EQ(d.out, Bytes(lastZerosBytes.begin(), lastZerosBytes.end() - 1));

        d = Decode(lastZeros.packed, lastZerosBytes.size(), f, 1, cutBySize);
        EXPECT_EQ(d.out, lastZerosBytes);
        d = Decode(padding.packed, paddingBytes.size(), f, 1, cutBySize);
        EXPECT_EQ(d.out, paddingBytes);
        d = Decode(padding.packed, 100000, f, 1, cutBySize);
        EXPECT_TRUE(d.finished);
        EXPECT_GT(d.out.size(), paddingBytes.size());
    }
    // An end announced late (all bytes offered without isLast, then nothing with it) is
    // found at the same place: no symbol is begun on fewer than 8 bits before the end is
    // known.
    Bytes state(Lh1StateSize(kLh1WindowBits));
    ASSERT_EQ(InitLh1(state.data(), kLh1WindowBits), ARCLHA_OK);
    Bytes got(paddingBytes.size() + 100);
    uint16_t inCount = static_cast<uint16_t>(padding.packed.size());
    uint16_t outCount = static_cast<uint16_t>(got.size());
    uint32_t ok = 0;
    EXPECT_EQ(Lh1DecodeChunk(padding.packed.data(), &inCount, got.data(), &outCount, state.data(),
                             0, &ok),
              0u);
    EXPECT_EQ(inCount, padding.packed.size());
    uint16_t produced = outCount;
    inCount = 0;
    outCount = static_cast<uint16_t>(got.size() - produced);
    EXPECT_EQ(
        Lh1DecodeChunk(nullptr, &inCount, got.data() + produced, &outCount, state.data(), 1, &ok),
        1u);
    got.resize(produced + outCount);
    EXPECT_EQ(got, paddingBytes);

    // Eight zero bits are never padding: at the start they spell a literal.
    ModelTree start;
    int length = 0;
    const int zeros = start.ZerosSpell(&length);
    ASSERT_EQ(length, 8);
    const Decoded d = Decode(Bytes{0}, 100, kEngine);
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(d.out, Bytes{static_cast<uint8_t>(zeros)});
}

// ---- The end of the input and bad data ------------------------------------------------

TEST(Lh1Decoder, EmptyStreamIsFinishedAndEmpty) {
    Bytes state(Lh1StateSize(kLh1WindowBits));
    ASSERT_EQ(InitLh1(state.data(), kLh1WindowBits), ARCLHA_OK);
    uint8_t out[16];
    for (int call = 0; call < 2; ++call) {
        uint16_t inCount = 0, outCount = sizeof out;
        uint32_t ok = 0;
        EXPECT_EQ(Lh1DecodeChunk(nullptr, &inCount, out, &outCount, state.data(), 1, &ok), 1u);
        EXPECT_EQ(ok, 1u);
        EXPECT_EQ(inCount, 0u);
        EXPECT_EQ(outCount, 0u);
    }
}

// Without isLast, a call takes what it can and waits; at the last byte it goes on where it
// stopped.
TEST(Lh1Decoder, WaitsForMoreInputWithoutLosingAnything) {
    const std::vector<Item> items = Join({Literals("resumable "), {Match(30, 10)}});
    const Bytes packed = Stream(items);
    ASSERT_GT(packed.size(), 4u);
    Bytes state(Lh1StateSize(kLh1WindowBits));
    ASSERT_EQ(InitLh1(state.data(), kLh1WindowBits), ARCLHA_OK);
    uint8_t out[4096];
    Bytes got;
    size_t consumed = 0;
    for (size_t offered : {size_t{1}, size_t{2}, packed.size() - 3}) {
        uint16_t inCount = static_cast<uint16_t>(offered), outCount = sizeof out;
        uint32_t ok = 0;
        const uint8_t last = consumed + offered == packed.size();
        const uint32_t fin = Lh1DecodeChunk(packed.data() + consumed, &inCount, out, &outCount,
                                            state.data(), last, &ok);
        EXPECT_EQ(ok, 1u);
        EXPECT_EQ(inCount, offered);  // every byte is taken into the bit buffer
        EXPECT_EQ(fin, last);
        consumed += inCount;
        got.insert(got.end(), out, out + outCount);
    }
    EXPECT_EQ(got, Expand(items));
}

// A stream cut short ends at the cut (the size then tells the damage): never a stall and
// never output without end.
TEST(Lh1Decoder, StreamCutShortEndsThere) {
    for (const RealStream& s : CorpusStreams()) {
        if (s.entry.packedSize == 0 || s.allZeros) continue;
        SCOPED_TRACE(s.label);
        const uint32_t size = s.entry.originalSize;
        for (size_t keep : {size_t{1}, size_t{7}, s.packed.size() / 2, s.packed.size() - 2}) {
            const Decoded d = Decode(s.packed.data(), keep, size + size_t{65536}, kEngine);
            ASSERT_TRUE(d.ok) << keep;
            EXPECT_FALSE(d.stalled) << keep;
            EXPECT_TRUE(d.finished) << keep;
            EXPECT_LT(d.out.size(), size) << keep;
        }
    }
}

// Random bytes and damaged real streams, in random pieces with random room: every bit
// string is a stream, so each run ends at the end of its input, never stalls, and the
// sanitizers see no stray access; damage shows in the CRC-16.
TEST(Lh1Decoder, ArbitraryInputEndsCleanly) {
    std::mt19937 rng(2024);
    const std::vector<RealStream> streams = CorpusStreams();
    const RealStream* text = nullptr;
    for (const RealStream& s : streams)
        if (s.label == "lha/lharc113/lh1.lzh") text = &s;
    ASSERT_NE(text, nullptr);
    const Feeding random = {"random", 0, 0};
    int damagedCaught = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes data;
        if (round % 2 == 0) {
            data.resize(rng() % 3000);
            for (auto& b : data) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
        } else {
            data = text->packed;
            for (int k = 1 + static_cast<int>(rng() % 8); k-- > 0;)
                data[rng() % data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        // No stream of n bytes gives more than 60 bytes for every 9 bits.
        const size_t bound = data.size() * 8 / 9 * 60 + 60;
        const Decoded d = Decode(data, bound + 1, random, static_cast<uint32_t>(round));
        ASSERT_TRUE(d.ok) << round;
        ASSERT_FALSE(d.stalled) << round;
        ASSERT_TRUE(d.finished) << round;
        if (round % 2 == 1 &&
            (d.out.size() != text->entry.originalSize || Crc16Arc(d.out) != text->entry.crc)) {
            ++damagedCaught;
        }
    }
    EXPECT_EQ(damagedCaught, 150);
}

TEST(Lh1Decoder, StateAndParameter) {
    EXPECT_EQ(Lh1StateSize(kLh1WindowBits), sizeof(Lh1DecoderState));
    EXPECT_LT(sizeof(Lh1DecoderState), 64u * 1024);
    Bytes state(Lh1StateSize(kLh1WindowBits));
    for (uint32_t param : {13u, 12u | 0x200u, kLh1CutBySize})
        EXPECT_EQ(InitLh1(state.data(), param), ARCLHA_INVALID_PARAMETER) << param;
    EXPECT_EQ(InitLh1(state.data(), kLh1WindowBits + kLh1CutBySize), ARCLHA_OK);
}

}  // namespace
}  // namespace arclha
