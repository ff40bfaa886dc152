// The decoder of the static-Huffman block family (-lh4- to -lh7-, -lhx-, LHARK's -lk7-),
// driven the way the transfer engine drives it: chunks of at most 4096 bytes with the
// unconsumed rest carried into the next, output cut at the entry's size. Real streams come
// from the corpus, from tests/fixtures/lh5 (made by jlha, checked against lhasa) and from
// jlha at test time (-lh6- and -lh7- longer than their windows); edge cases are streams
// written bit by bit here.
#include "codec/lh_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "arclha.h"
#include "codec/codec.h"
#include "codec/codec_table.h"
#include "codec/crc.h"
#include "codec_feed.h"
#include "test_support.h"

namespace arclha {
namespace {

namespace fs = std::filesystem;

static_assert(std::is_same_v<decltype(&DecodeChunk), CodecFunction>);

using codecfeed::Bytes;
using codecfeed::Decoded;
using codecfeed::EmptyEnd;
using codecfeed::Feed;
using codecfeed::Feeding;
using codecfeed::FeedRules;
using codecfeed::FindFirstHeader;
using codecfeed::kEngine;
using codecfeed::LhaEntry;
using codecfeed::ParseLha;
using codecfeed::ReadWholeFile;

uint32_t Crc32Of(const Bytes& b) {
    return ~Crc32Update(0xFFFFFFFFu, b.data(), b.size());
}

// ---- Driving the decoder like the engine ------------------------------------------------

constexpr uint32_t kLh5Param = 13;

// The engine's chunk loop with the decoder's state for `param`; output past `limit` ends
// the run, and far more calls than the output can explain is a runaway.
Decoded Decode(const uint8_t* packed, size_t packedSize, size_t limit, const Feeding& feed,
               uint32_t seed = 1, uint32_t param = kLh5Param) {
    Bytes state(LhDecoderStateSize(param));
    EXPECT_EQ(InitLhDecoder(state.data(), param), ARCLHA_OK);
    FeedRules rules;
    rules.maxCalls = (limit + 1) * 4 + packedSize * 4 + 64;
    rules.stopAtLimit = false;
    rules.emptyEnd = EmptyEnd::kFirstCall;
    return Feed(DecodeChunk, state.data(), packed, packedSize, limit, feed, seed, rules);
}

Decoded Decode(const Bytes& packed, size_t limit, const Feeding& feed, uint32_t seed = 1,
               uint32_t param = kLh5Param) {
    return Decode(packed.data(), packed.size(), limit, feed, seed, param);
}

// ---- Real streams -----------------------------------------------------------------------

struct RealStream {
    std::string label;
    LhaEntry entry;
    Bytes archive;
    uint32_t param = 0;  // of the codec table's row for the entry's method
    uint32_t crc32 = 0;  // of the entry as lhasa extracts it, when known
    Bytes original;      // the bytes that were packed, when known
    const uint8_t* packed() const { return archive.data() + entry.dataOffset; }
};

// The row of the family's decoder for the method, or null.
const CodecType* FamilyRow(const std::string& method) {
    const CodecType* type = FindDecoder(method.c_str());
    return type != nullptr && type->run == DecodeChunk ? type : nullptr;
}

// The entries of the archive that the family's decoder reads.
void AddStreams(const std::string& path, const std::string& label,
                std::vector<RealStream>* streams) {
    Bytes archive;
    ASSERT_TRUE(ReadWholeFile(path, &archive)) << path;
    const size_t first = FindFirstHeader(archive);
    if (first == std::string::npos) return;
    std::vector<LhaEntry> entries;
    if (!ParseLha(archive, first, &entries)) return;
    for (const LhaEntry& e : entries) {
        const CodecType* row = FamilyRow(e.method);
        if (row == nullptr) continue;
        RealStream s;
        s.label = label + ":" + e.name + " " + e.method;
        s.entry = e;
        s.archive = archive;
        s.param = row->param;
        streams->push_back(std::move(s));
    }
}

// The manifest lists the fixtures: archive, entry, size, CRC-32 of lhasa's output.
std::vector<RealStream> FixtureStreams() {
    std::vector<RealStream> streams;
    std::string dir = std::string(ARCLHA_FIXTURES_DIR) + "/lh5/";
    Bytes manifest;
    EXPECT_TRUE(ReadWholeFile(dir + "manifest.txt", &manifest));
    std::string text(manifest.begin(), manifest.end());
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        std::string line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        char archive[64], name[64];
        unsigned size, crc;
        if (line.empty() || line[0] == '#') continue;
        if (std::sscanf(line.c_str(), "%63s %63s %u %x", archive, name, &size, &crc) != 4) {
            ADD_FAILURE() << line;
            continue;
        }
        std::vector<RealStream> one;
        AddStreams(dir + archive, archive, &one);
        EXPECT_EQ(one.size(), 1u) << archive;
        for (RealStream& s : one) {
            EXPECT_EQ(s.entry.name, name);
            EXPECT_EQ(s.entry.originalSize, size);
            s.crc32 = crc;
            streams.push_back(std::move(s));
        }
    }
    EXPECT_FALSE(streams.empty());
    return streams;
}

// Archives of the corpus that must give streams of the family: each method, level-3
// headers and self-extractors among them. Every other archive of the corpus is read too.
const char* const kCorpusArchives[] = {
    "lh2_222/eas.lzh",
    "lh2_222/easubdir.lzh",
    "lh2_222/lh5.lzh",
    "lha213/lh5.lzh",
    "lha213/lh5_long.lzh",
    "lha213/sfx.exe",
    "lha255e/lh5.lzh",
    "lha255e/sfx.exe",
    "lha_amiga_122/lh4.lzh",
    "lha_amiga_122/lh4_long.lzh",
    "lha_amiga_122/lh5.lzh",
    "lha_amiga_122/sfx.run",
    "lha_amiga_212/lh6.lzh",
    "lha_os2_208/h3_lh5.lzh",
    "lha_os2_208/lh5.lzh",
    "lha_osk_201/h0_lh5.lzh",
    "lha_osk_201/h1_lh5.lzh",
    "lha_osk_201/h2_lh5.lzh",
    "lha_x68k_213/h0_lh5.lzh",
    "lha_x68k_213/h1_lh5.lzh",
    "lha_x68k_213/h2_lh5.lzh",
    "lha_x68k_213/sfx.x",
    "lharc_atari_313a/lh5.lzh",
    "lharc_atari_313a/h1_lh5.lzh",
    "lharc_atari_313a/h2_lh5.lzh",
    "lharc_atari_313a/shorter.lzh",
    "lharc_atari_313a/sfx.tos",
    "lhark04d/lh5.lzh",
    "lhark04d/lh7.lzh",
    "lhark04d/lh7_long.lzh",
    "tascal_lha_051h/lh5.lzh",
    "unlha32/h2_lhx.lzh",
};

std::vector<RealStream> CorpusStreams() {
    std::vector<RealStream> streams;
    const fs::path dir = fs::path(ARCLHA_CORPUS_DIR) / "lha";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        ADD_FAILURE() << "the corpus is missing: " << dir;
        return streams;
    }
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(dir, ec)) {
        if (item.is_regular_file() && item.path().filename() != "README") {
            files.push_back(item.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const std::string label = file.lexically_relative(dir).generic_string();
        const size_t before = streams.size();
        AddStreams(file.string(), label, &streams);
        const bool listed = std::find(std::begin(kCorpusArchives), std::end(kCorpusArchives),
                                      label) != std::end(kCorpusArchives);
        if (listed) {
            EXPECT_GT(streams.size(), before) << label << " gave no stream";
        }
    }
    for (const char* archive : kCorpusArchives) {
        EXPECT_TRUE(std::find_if(streams.begin(), streams.end(),
                                 [&](const RealStream& s) {
                                     return s.label.rfind(std::string(archive) + ":", 0) == 0;
                                 }) != streams.end())
            << archive << " is missing from the corpus";
    }
    return streams;
}

#ifndef _WIN32
// Prose-like words with copies from far back (just inside 32 KiB and 64 KiB), 200000
// bytes: longer than the windows of -lh6- and -lh7-.
Bytes FarCopyText() {
    std::mt19937 rng(77);
    const char* const syllables[] = {"ka", "lo", "mi", "ne", "su", "tar", "vel", "qua", "dor"};
    std::vector<std::string> words(700);
    for (std::string& w : words) {
        for (uint32_t n = 1 + rng() % 4; n-- > 0;) w += syllables[rng() % 9];
    }
    Bytes text;
    while (text.size() < 200000) {
        if (text.size() > 70000 && rng() % 40 == 0) {
            const size_t back = rng() % 2 == 0 ? 32000 + rng() % 700 : 64000 + rng() % 1400;
            for (uint32_t n = 200 + rng() % 300; n-- > 0;) text.push_back(text[text.size() - back]);
            continue;
        }
        const std::string& w = words[rng() % words.size()];
        text.insert(text.end(), w.begin(), w.end());
        text.push_back(rng() % 9 == 0 ? '\n' : ' ');
    }
    text.resize(200000);
    return text;
}

// -lh6- and -lh7- streams that jlha packs from FarCopyText at test time (the corpus has
// none longer than the window).
std::vector<RealStream> PeerStreams() {
    std::vector<RealStream> streams;
    if (std::system("command -v jlha >/dev/null 2>&1") != 0) {
        ADD_FAILURE() << "jlha is missing: it packs the -lh6- and -lh7- streams";
        return streams;
    }
    const fs::path dir = testsupport::TestTempPath("arclha_", "_jlha");
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    const Bytes text = FarCopyText();
    {
        FILE* f = std::fopen((dir / "far.txt").string().c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return streams;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    for (const char* command : {"a2o6", "a1o7"}) {
        const std::string archive = std::string(command) + ".lzh";
        const std::string line = "cd '" + dir.string() + "' && jlha " + command + "q " + archive +
                                 " far.txt >/dev/null 2>&1";
        EXPECT_EQ(std::system(line.c_str()), 0) << line;
        std::vector<RealStream> one;
        AddStreams((dir / archive).string(), std::string("jlha ") + command, &one);
        EXPECT_EQ(one.size(), 1u) << line;
        for (RealStream& s : one) {
            s.original = text;
            streams.push_back(std::move(s));
        }
    }
    fs::remove_all(dir, ec);
    EXPECT_EQ(streams.size(), 2u);
    return streams;
}
#endif

// Every real stream, gathered once.
const std::vector<RealStream>& AllStreams() {
    static const std::vector<RealStream> all = [] {
        std::vector<RealStream> streams = FixtureStreams();
        for (RealStream& s : CorpusStreams()) streams.push_back(std::move(s));
#ifndef _WIN32
        for (RealStream& s : PeerStreams()) streams.push_back(std::move(s));
#endif
        return streams;
    }();
    return all;
}

// Every stream decodes to its entry's size and CRC-16 (and to lhasa's CRC-32 or the bytes
// that were packed, where known), and the decoder itself reports the end of the stream
// there: fed without an output limit, it produces not a byte more.
TEST(LhDecoder, RealStreamsDecodeToTheirSizeAndCrc) {
    std::vector<std::string> methods, beyondWindow;
    for (const RealStream& s : AllStreams()) {
        SCOPED_TRACE(s.label);
        const uint32_t size = s.entry.originalSize;
        Decoded d = Decode(s.packed(), s.entry.packedSize, size + 65536, kEngine, 1, s.param);
        ASSERT_TRUE(d.ok);
        EXPECT_FALSE(d.stalled);
        EXPECT_TRUE(d.finished);
        ASSERT_EQ(d.out.size(), size);
        EXPECT_EQ(Crc16Update(0, d.out.data(), d.out.size()), s.entry.crc);
        if (s.crc32 != 0) {
            EXPECT_EQ(Crc32Of(d.out), s.crc32);
        }
        if (!s.original.empty()) {
            EXPECT_TRUE(d.out == s.original);
        }
        methods.push_back(s.entry.method);
        if (size > 1u << (s.param & ~kLhLharkCodes)) beyondWindow.push_back(s.entry.method);
    }
    auto has = [](const std::vector<std::string>& list, const char* method) {
        return std::find(list.begin(), list.end(), method) != list.end();
    };
    // The corpus has every method but -lh7- (only LHARK's), and streams longer than the
    // window of -lh4-, -lh5- and -lk7-; jlha adds -lh6- and -lh7- ones natively. The only
    // -lhx- stream is shorter than its 512 KiB window.
    for (const char* method : {"-lh4-", "-lh5-", "-lh6-", "-lhx-", "-lk7-"}) {
        EXPECT_TRUE(has(methods, method)) << method;
    }
    for (const char* method : {"-lh4-", "-lh5-", "-lk7-"}) {
        EXPECT_TRUE(has(beyondWindow, method)) << method;
    }
#ifndef _WIN32
    EXPECT_TRUE(has(beyondWindow, "-lh6-"));
    EXPECT_TRUE(has(beyondWindow, "-lh7-"));
#endif
}

const Feeding kFeedings[] = {
    {"1-byte chunks", 1, 4096},        {"random chunks", 0, 4096},
    {"1-byte room", 4096, 1},          {"random chunks and room", 0, 0},
    {"1-byte chunks and room", 1, 1},  {"7-byte chunks and room", 7, 7},
    {"the largest room", 4096, 65535},
};

// However the input is cut and however little room each call gets, the output is the
// same: every step that runs out of input is taken again whole, every match cut by the
// room is finished first at the next call.
TEST(LhDecoder, ResumesExactlyAtAnyChunkSizeAndOutputRoom) {
    for (const RealStream& s : AllStreams()) {
        SCOPED_TRACE(s.label);
        const uint32_t size = s.entry.originalSize;
        Decoded whole = Decode(s.packed(), s.entry.packedSize, size, kEngine, 1, s.param);
        ASSERT_TRUE(whole.ok);
        ASSERT_EQ(whole.out.size(), size);
        for (const Feeding& f : kFeedings) {
            // Byte-by-byte in both directions costs a call per byte: keep it to the
            // shorter streams (still several windows long).
            if (f.piece == 1 && f.room == 1 && size > 400000) continue;
            for (uint32_t seed = 1; seed <= (f.piece == 0 || f.room == 0 ? 3u : 1u); ++seed) {
                SCOPED_TRACE(std::string(f.name) + " seed " + std::to_string(seed));
                // No output limit: the decoder must find the end by itself, wherever
                // the cut between the last chunks falls.
                Decoded d = Decode(s.packed(), s.entry.packedSize, size + 65536, f, seed, s.param);
                ASSERT_TRUE(d.ok);
                EXPECT_FALSE(d.stalled);
                EXPECT_TRUE(d.finished);
                ASSERT_EQ(d.out.size(), size);
                ASSERT_TRUE(d.out == whole.out);
            }
        }
    }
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
    void Ones(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) Put(1, 1);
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

// A canonical code: shorter codes first, equal lengths in symbol order.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
    std::vector<uint32_t> codes(lengths.size());
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        for (size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == len) codes[s] = code++;
        }
        code <<= 1;
    }
    return codes;
}

// A complete code over the used symbols, as flat as possible.
std::vector<int> FlatLengths(const std::vector<bool>& used) {
    std::vector<int> lengths(used.size(), 0);
    int k = static_cast<int>(std::count(used.begin(), used.end(), true));
    int d = 0;
    while ((1 << d) < k) ++d;
    int shorter = (1 << d) - k;
    for (size_t s = 0; s < used.size(); ++s) {
        if (used[s]) lengths[s] = shorter-- > 0 ? d - 1 : d;
    }
    return lengths;
}

// How a method codes its blocks. The symbol code has 256 literals and then the match
// lengths; the distance code has one class per window bit and one more (LHARK: two per
// window bit), counted in 4 bits for the 4 and 8 KiB windows, 5 for the larger (LHARK 6).
struct Coding {
    const char* name;
    uint32_t param;  // the decoder's
    int window;
    int classes;
    int countBits;
    bool lhark;
    int symbols() const { return lhark ? 289 : 510; }
    int longest() const { return lhark ? 514 : 256; }
};

const Coding kLh4 = {"4 KiB window", 12, 4096, 13, 4, false};
const Coding kLh5 = {"-lh5-", 13, 8192, 14, 4, false};
const Coding kLh6 = {"-lh6-", 15, 32768, 16, 5, false};
const Coding kLh7 = {"-lh7-", 16, 65536, 17, 5, false};
const Coding kLhx = {"-lhx-", 19, 524288, 20, 5, false};
const Coding kLk7 = {"-lk7-", 16 | kLhLharkCodes, 65536, 32, 6, true};
const Coding kCodings[] = {kLh4, kLh5, kLh6, kLh7, kLhx, kLk7};

// A symbol or distance class and the extra bits that follow it.
struct Coded {
    int code;
    uint32_t bits;
    uint32_t value;
};

// The family: symbol = length + 253. LHARK: 256..263 for 3..10; then fours of symbols
// with k = 1..6 extra bits, symbol s from ((4 + s % 4) << k) + 3; 288 for 514.
Coded LengthCode(const Coding& c, int len) {
    if (!c.lhark || len <= 10) return {len + 253, 0, 0};
    if (len == 514) return {288, 0, 0};
    for (int s = 264; s < 288; ++s) {
        const int k = (s - 260) / 4;
        const int base = ((4 + s % 4) << k) + 3;
        if (len >= base && len < base + (1 << k)) {
            return {s, static_cast<uint32_t>(k), static_cast<uint32_t>(len - base)};
        }
    }
    ADD_FAILURE() << "no LHARK length code for " << len;
    return {256, 0, 0};
}

// The family: class p of offset = dist - 1 is its bit length, with p - 1 extra bits from
// p = 2. LHARK: offsets 0..3 are classes 0..3; class p >= 4 has k = (p - 2) / 2 extra bits
// over (2 + p % 2) << k.
Coded DistanceCode(const Coding& c, int dist) {
    const int offset = dist - 1;
    if (!c.lhark) {
        int p = 0;
        while ((1 << p) <= offset) ++p;
        if (p <= 1) return {p, 0, 0};
        return {p, static_cast<uint32_t>(p - 1), static_cast<uint32_t>(offset - (1 << (p - 1)))};
    }
    if (offset < 4) return {offset, 0, 0};
    for (int p = 4;; ++p) {
        const int k = (p - 2) / 2;
        const int base = (2 + p % 2) << k;
        if (offset >= base && offset < base + (1 << k)) {
            return {p, static_cast<uint32_t>(k), static_cast<uint32_t>(offset - base)};
        }
    }
}

// The nearest and farthest distances of class p (the classes grow with the distance).
std::pair<int, int> ClassDistances(const Coding& c, int p) {
    auto firstOf = [&](int code) {
        int lo = 1, hi = c.window + 1;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (DistanceCode(c, mid).code >= code) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        return lo;
    };
    return {firstOf(p), firstOf(p + 1) - 1};
}

struct Item {
    int literal;  // 0..255, or -1 for a match
    int len;      // of a match
    int dist;     // of a match: bytes back
};

Item Lit(int c) {
    return {c, 0, 0};
}
Item Match(int len, int dist) {
    return {-1, len, dist};
}

struct Block {
    std::vector<Item> items;
    int sizeField = -1;      // default: the number of items (0 stands for 65536)
    std::vector<int> cLen;   // default: flat over the symbols used
    std::vector<int> ptLen;  // default: flat over the distance classes used
    int ptCount = -1;        // default: up to the last class with a length
};

// A small code's lengths: 3 bits each, 7 and up as 7 followed by 1 bits and a 0.
void PutSmallLengths(BitWriter& w, const std::vector<int>& lengths, uint32_t countBits, int n,
                     bool zeroRunAfterThird) {
    w.Put(static_cast<uint32_t>(n), countBits);
    for (int i = 0; i < n; ++i) {
        int len = lengths[i];
        if (len < 7) {
            w.Put(static_cast<uint32_t>(len), 3);
        } else {
            w.Put(7, 3);
            w.Ones(static_cast<uint32_t>(len - 7));
            w.Put(0, 1);
        }
        if (zeroRunAfterThird && i == 2) w.Put(0, 2);
    }
}

int LastUsed(const std::vector<int>& lengths) {
    int n = 0;
    for (int i = 0; i < static_cast<int>(lengths.size()); ++i) {
        if (lengths[i] != 0) n = i + 1;
    }
    return n;
}

int SymbolOf(const Coding& c, const Item& it) {
    return it.literal >= 0 ? it.literal : LengthCode(c, it.len).code;
}

// Writes a block's tables and symbols. A code with one symbol in use takes the single-
// symbol form, which costs no bits per symbol.
void PutBlock(BitWriter& w, const Block& b, const Coding& coding = kLh5) {
    std::vector<bool> usedC(coding.symbols()), usedP(coding.classes);
    for (const Item& it : b.items) {
        usedC[SymbolOf(coding, it)] = true;
        if (it.literal < 0) usedP[DistanceCode(coding, it.dist).code] = true;
    }
    w.Put(b.sizeField >= 0 ? b.sizeField : static_cast<uint32_t>(b.items.size()), 16);

    std::vector<int> cLen = b.cLen.empty() ? FlatLengths(usedC) : b.cLen;
    int singleC = -1;
    if (b.cLen.empty() && std::count(usedC.begin(), usedC.end(), true) == 1) {
        singleC = static_cast<int>(std::find(usedC.begin(), usedC.end(), true) - usedC.begin());
    }
    if (singleC >= 0) {
        w.Put(0, 5);  // length codes: one symbol, unused
        w.Put(0, 5);
        w.Put(0, 9);
        w.Put(static_cast<uint32_t>(singleC), 9);
    } else {
        int n = LastUsed(cLen);
        std::vector<bool> usedT(kLhLengthCodes);
        for (int i = 0; i < n; ++i) usedT[cLen[i] == 0 ? 0 : cLen[i] + 2] = true;
        std::vector<int> tLen = FlatLengths(usedT);
        int tSingle = -1;
        if (std::count(usedT.begin(), usedT.end(), true) == 1) {
            tSingle = static_cast<int>(std::find(usedT.begin(), usedT.end(), true) - usedT.begin());
        }
        if (tSingle >= 0) {
            w.Put(0, 5);
            w.Put(static_cast<uint32_t>(tSingle), 5);
        } else {
            PutSmallLengths(w, tLen, 5, LastUsed(tLen), true);
        }
        std::vector<uint32_t> tCode = CanonicalCodes(tLen);
        w.Put(static_cast<uint32_t>(n), 9);
        for (int i = 0; i < n; ++i) {
            int t = cLen[i] == 0 ? 0 : cLen[i] + 2;
            if (tSingle < 0) w.Put(tCode[t], static_cast<uint32_t>(tLen[t]));
        }
    }

    const uint32_t countBits = static_cast<uint32_t>(coding.countBits);
    std::vector<int> ptLen = b.ptLen.empty() ? FlatLengths(usedP) : b.ptLen;
    int singleP = -1;
    if (b.ptLen.empty() && std::count(usedP.begin(), usedP.end(), true) <= 1) {
        auto it = std::find(usedP.begin(), usedP.end(), true);
        singleP = it == usedP.end() ? 0 : static_cast<int>(it - usedP.begin());
    }
    if (singleP >= 0) {
        w.Put(0, countBits);
        w.Put(static_cast<uint32_t>(singleP), countBits);
    } else {
        PutSmallLengths(w, ptLen, countBits, b.ptCount >= 0 ? b.ptCount : LastUsed(ptLen), false);
    }

    std::vector<uint32_t> cCode = CanonicalCodes(cLen);
    std::vector<uint32_t> pCode = CanonicalCodes(ptLen);
    for (const Item& it : b.items) {
        const int sym = SymbolOf(coding, it);
        if (singleC < 0) w.Put(cCode[sym], static_cast<uint32_t>(cLen[sym]));
        if (it.literal >= 0) continue;
        const Coded len = LengthCode(coding, it.len);
        w.Put(len.value, len.bits);
        const Coded p = DistanceCode(coding, it.dist);
        if (singleP < 0) w.Put(pCode[p.code], static_cast<uint32_t>(ptLen[p.code]));
        w.Put(p.value, p.bits);
    }
}

Bytes Stream(const std::vector<Block>& blocks, const Coding& coding = kLh5) {
    BitWriter w;
    for (const Block& b : blocks) PutBlock(w, b, coding);
    return w.Finish();
}

// What the items of the blocks expand to. Before the first byte the window holds spaces.
Bytes Expand(const std::vector<Block>& blocks) {
    Bytes out;
    for (const Block& b : blocks) {
        for (const Item& it : b.items) {
            if (it.literal >= 0) {
                out.push_back(static_cast<uint8_t>(it.literal));
                continue;
            }
            for (int j = 0; j < it.len; ++j) {
                size_t from = out.size() - it.dist;
                out.push_back(out.size() >= static_cast<size_t>(it.dist) ? out[from] : ' ');
            }
        }
    }
    return out;
}

std::vector<Item> Repeat(Item it, size_t n) {
    return std::vector<Item>(n, it);
}

std::vector<Item> Literals(const std::string& s) {
    std::vector<Item> items;
    for (char c : s) items.push_back(Lit(static_cast<uint8_t>(c)));
    return items;
}

std::vector<Item> Join(std::vector<std::vector<Item>> parts) {
    std::vector<Item> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// n bytes of distinct-looking history, so that matches at every distance are visible.
std::vector<Item> History(int n) {
    std::vector<Item> items;
    for (int i = 0; i < n; ++i) items.push_back(Lit((i * 7 + i / 256 + i / 65536 * 3) & 0xFF));
    return items;
}

// The items in blocks of at most 60000 symbols.
std::vector<Block> InBlocks(const std::vector<Item>& items) {
    std::vector<Block> blocks;
    for (size_t at = 0; at < items.size(); at += 60000) {
        Block b;
        b.items.assign(items.begin() + at, items.begin() + std::min(items.size(), at + 60000));
        blocks.push_back(std::move(b));
    }
    return blocks;
}

// Lengths 1..k for the first k symbols (k up to 12), the rest flat beneath them, no code
// longer than 16: a complete code whose longer codes lie beyond the lookup tables.
std::vector<int> SkewedLengths(int n) {
    auto depth = [](int m) {
        int d = 0;
        while ((1 << d) < m) ++d;
        return d;
    };
    int k = std::min(12, n - 1);
    while (k + depth(n - k) > 16) --k;
    std::vector<int> lengths(n);
    for (int i = 0; i < k; ++i) lengths[i] = i + 1;
    std::vector<int> rest = FlatLengths(std::vector<bool>(n - k, true));
    for (int i = k; i < n; ++i) lengths[i] = k + std::max(rest[i - k], 0);
    return lengths;
}

// Lengths 1..15 and two of 16 for 17 symbols: codes of 13 to 16 bits lie beyond the
// symbol table; the distance code is skewed the same way beyond the small table.
Block SkewedBlock(const Coding& c) {
    Block b;
    // The first length of its symbol: LHARK's 99 has 4 extra bits.
    const int lens[3] = {3, c.lhark ? 99 : 47, c.longest()};
    std::vector<int> syms = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n'};
    for (int len : lens) syms.push_back(LengthCode(c, len).code);
    b.cLen.assign(c.symbols(), 0);
    for (int i = 0; i < 17; ++i) b.cLen[syms[i]] = i < 15 ? i + 1 : 16;
    b.ptLen = SkewedLengths(c.classes);
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
        const int pick = static_cast<int>(rng() % 17);
        if (pick < 14) {
            b.items.push_back(Lit(syms[pick]));
        } else {
            const auto [lo, hi] = ClassDistances(c, static_cast<int>(rng() % c.classes));
            const int dist = lo + static_cast<int>(rng() % (hi - lo + 1));
            const int len = lens[pick - 14];
            const uint32_t lengthBits = LengthCode(c, len).bits;
            b.items.push_back(Match(len + static_cast<int>(rng() % (1u << lengthBits)), dist));
        }
    }
    return b;
}

struct GoodCase {
    const char* name;
    std::function<std::vector<Block>(const Coding&)> blocks;
};

const GoodCase kGoodCases[] = {
    {"block size field 0 is 65536 symbols of a one-symbol code",
     [](const Coding&) {
         Block big;
         big.items = Repeat(Lit('x'), 65536);
         big.sizeField = 0;
         Block after;
         after.items = Literals("yz");
         return std::vector<Block>{big, after};
     }},
    {"the nearest and the farthest distance of every class, with a window of history",
     [](const Coding& c) {
         std::vector<Item> items = History(c.window);
         for (int p = 0; p < c.classes; ++p) {
             const auto [lo, hi] = ClassDistances(c, p);
             items.push_back(Match(3 + p % 7, lo));
             items.push_back(Match(c.longest() - p, hi));
         }
         items.push_back(Match(c.longest(), c.window));
         return InBlocks(items);
     }},
    {"a match overlapping what it produces repeats the pattern",
     [](const Coding& c) {
         Block b;
         b.items = Join({Literals("abc"), {Match(256, 3), Match(c.longest(), 7), Match(9, 2)}});
         return std::vector<Block>{b};
     }},
    {"matches before the first byte copy the spaces of the empty window",
     [](const Coding& c) {
         Block b;
         b.items = {Match(10, c.window), Lit('q'), Match(20, c.window / 2 + 5), Match(3, 2)};
         return std::vector<Block>{b};
     }},
    {"every match length",
     [](const Coding& c) {
         Block b;
         b.items = Literals("0123456789abcdefghijklmnopqrstuvwxyz");
         for (int len = 3; len <= c.longest(); ++len) {
             b.items.push_back(Match(len, 1 + len % 36));
             b.items.push_back(Lit(len & 0xFF));
         }
         return std::vector<Block>{b};
     }},
    {"codes longer than the lookup tables",
     [](const Coding& c) {
         return std::vector<Block>{SkewedBlock(c), SkewedBlock(c)};
     }},
    {"one-symbol codes after ordinary ones: matches of one length, then one literal",
     [](const Coding& c) {
         Block ordinary;
         ordinary.items = Literals("abcdefghijklmnopqrstuvwxyz0123456789");
         for (int len = 3; len <= 40; ++len) ordinary.items.push_back(Match(len, 1 + len % 30));
         Block oneLength;
         for (int p = 1; p < c.classes; ++p)
             oneLength.items.push_back(Match(7, ClassDistances(c, p).first));
         Block oneLiteral;
         oneLiteral.items = Repeat(Lit('q'), 50);
         return std::vector<Block>{ordinary, oneLength, ordinary, oneLiteral};
     }},
    {"a distance code with no lengths in a block without matches",
     [](const Coding& c) {
         Block b;
         b.items = Literals("only literals here, no matches at all");
         b.ptLen.assign(c.classes, 0);
         b.ptCount = 5;
         return std::vector<Block>{b};
     }},
    {"many blocks, tables changing at each",
     [](const Coding& c) {
         std::vector<Block> blocks;
         std::mt19937 rng(11);
         for (int k = 0; k < 12; ++k) {
             Block b;
             int alphabet = 2 + static_cast<int>(rng() % 200);
             for (int i = 0; i < 1000 + static_cast<int>(rng() % 3000); ++i) {
                 if (rng() % 3 == 0) {
                     const int p = static_cast<int>(rng() % c.classes);
                     const auto [lo, hi] = ClassDistances(c, p);
                     b.items.push_back(Match(3 + static_cast<int>(rng() % (c.longest() - 2)),
                                             lo + static_cast<int>(rng() % (hi - lo + 1))));
                 } else {
                     b.items.push_back(Lit(static_cast<int>(rng() % alphabet)));
                 }
             }
             blocks.push_back(b);
         }
         return blocks;
     }},
};

// Hand-written streams of every window and coding, fed whole and piece by piece, expand
// exactly as their items say.
TEST(LhDecoder, WrittenStreamsExpandToTheirItems) {
    for (const Coding& coding : kCodings) {
        SCOPED_TRACE(coding.name);
        for (const GoodCase& c : kGoodCases) {
            SCOPED_TRACE(c.name);
            std::vector<Block> blocks = c.blocks(coding);
            Bytes expected = Expand(blocks);
            // Up to two spare zero bytes after the last block are padding, not a block.
            for (int spare = 0; spare <= 2; spare += 2) {
                Bytes packed = Stream(blocks, coding);
                packed.insert(packed.end(), spare, 0);
                for (const Feeding& f : {kEngine, kFeedings[0], kFeedings[2], kFeedings[3]}) {
                    SCOPED_TRACE(std::string(f.name) + " spare " + std::to_string(spare));
                    Decoded d = Decode(packed, expected.size() + 100000, f, 1, coding.param);
                    ASSERT_TRUE(d.ok);
                    EXPECT_FALSE(d.stalled);
                    EXPECT_TRUE(d.finished);
                    ASSERT_EQ(d.out.size(), expected.size());
                    ASSERT_TRUE(d.out == expected);
                }
            }
        }
    }
}

// The window before the first byte holds spaces, as LHa for UNIX (whose encoder may reach
// back into it) and lhasa have it. Written by hand: a block of one symbol, with one-symbol
// length, symbol and distance codes (no bits per symbol): symbol 258, a match of 5;
// distance class 13 with 12 extra bits of 0, 4097 bytes back.
TEST(LhDecoder, FirstMatchReachingBeforeTheStartGivesSpaces) {
    const Bytes packed = {
        0x00, 0x01,        // 16 bits: one symbol in the block
        0x00, 0x00, 0x10,  // 5 + 5 bits: length codes, one symbol (0); 9 bits: symbols, one..
        0x20,              // .. (9 bits: 258); then distance classes: 4 bits, one ..
        0xD0, 0x00,        // .. (4 bits: 13); 12 extra bits, 0
    };
    for (const char* method : {"-lh4-", "-lh5-"}) {
        SCOPED_TRACE(method);
        const CodecType* row = FamilyRow(method);
        ASSERT_NE(row, nullptr);
        Decoded d = Decode(packed, 100, kEngine, 1, row->param);
        ASSERT_TRUE(d.ok);
        EXPECT_TRUE(d.finished);
        EXPECT_EQ(std::string(d.out.begin(), d.out.end()), "     ");
    }
}

// The codec table's rows of the family: each method with its window and coding, through
// the table as extraction reaches it. The stream reaches the far end of the window and,
// first, before the start.
TEST(LhDecoder, TableRowsDecodeTheirMethods) {
    // -lh4- is read with -lh5-'s window, as lhasa reads it.
    const std::pair<const char*, const Coding*> rows[] = {
        {"-lh4-", &kLh5}, {"-lh5-", &kLh5}, {"-lh6-", &kLh6},
        {"-lh7-", &kLh7}, {"-lhx-", &kLhx}, {"-lk7-", &kLk7},
    };
    for (const auto& [method, coding] : rows) {
        SCOPED_TRACE(method);
        const CodecType* row = FindDecoder(method);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->run, DecodeChunk);
        EXPECT_EQ(row->param, coding->param);
        std::vector<Item> items = {Match(5, coding->window)};
        for (const Item& it : History(coding->window)) items.push_back(it);
        items.push_back(Match(coding->longest(), coding->window));
        items.push_back(Match(3, coding->window - 1));
        const std::vector<Block> blocks = InBlocks(items);
        const Bytes packed = Stream(blocks, *coding);
        const Bytes expected = Expand(blocks);
        CodecState state;
        ASSERT_EQ(state.Start(row, row->param), ARCLHA_OK);
        Bytes out;
        uint8_t area[4096];
        size_t at = 0;
        for (int calls = 0; calls < 100000; ++calls) {
            uint16_t inCount = static_cast<uint16_t>(std::min<size_t>(4096, packed.size() - at));
            uint16_t outCount = sizeof area;
            uint32_t ok = 0;
            const uint8_t isLast = at + inCount == packed.size();
            const uint32_t fin =
                row->run(packed.data() + at, &inCount, area, &outCount, state.get(), isLast, &ok);
            ASSERT_EQ(ok, 1u);
            at += inCount;
            out.insert(out.end(), area, area + outCount);
            if (fin != 0) break;
        }
        ASSERT_EQ(out.size(), expected.size());
        EXPECT_TRUE(out == expected);
        EXPECT_EQ(std::string(out.begin(), out.begin() + 5), "     ");
    }
}

// The decoder keeps a match that the output room cuts and produces the rest first.
TEST(LhDecoder, MatchCutByTheRoomGoesOnAtTheNextCall) {
    for (const Coding* coding : {&kLh5, &kLk7}) {
        SCOPED_TRACE(coding->name);
        Block b;
        b.items = Join({Literals("0123456789"), {Match(256, 10)}, Literals("!")});
        Bytes packed = Stream({b}, *coding);
        Bytes expected = Expand({b});
        Bytes state(LhDecoderStateSize(coding->param));
        InitLhDecoder(state.data(), coding->param);
        uint8_t out[4096];
        Bytes got;
        size_t consumed = 0;
        const uint16_t rooms[] = {10, 100, 4096};
        const uint16_t expectOut[] = {10, 100, 157};
        for (int call = 0; call < 3; ++call) {
            uint16_t inCount = static_cast<uint16_t>(packed.size() - consumed);
            uint16_t outCount = rooms[call];
            uint32_t ok = 0;
            uint32_t fin = DecodeChunk(packed.data() + consumed, &inCount, out, &outCount,
                                       state.data(), 1, &ok);
            ASSERT_EQ(ok, 1u);
            EXPECT_EQ(outCount, expectOut[call]) << call;
            EXPECT_EQ(fin, call == 2 ? 1u : 0u) << call;
            consumed += inCount;
            got.insert(got.end(), out, out + outCount);
        }
        EXPECT_TRUE(got == expected);
    }
}

// A symbol code with no lengths keeps the table of the code before it (here a one-symbol
// code), and decoding with it takes no bits.
TEST(LhDecoder, SymbolCodeWithoutLengthsKeepsTheTableBeforeIt) {
    BitWriter w;
    Block first;
    first.items = Repeat(Lit('A'), 3);
    PutBlock(w, first);
    w.Put(5, 16);  // five symbols
    w.Put(0, 5);   // length codes: one symbol, code 0 (a zero length), costs no bits
    w.Put(0, 5);
    w.Put(3, 9);  // three symbol lengths, all zero: no symbol has a length
    w.Put(0, 4);  // distance classes: one symbol
    w.Put(0, 4);
    Bytes packed = w.Finish();
    Decoded d = Decode(packed, 1000, kEngine);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(std::string(d.out.begin(), d.out.end()), "AAAAAAAA");
}

// ---- Bad data -----------------------------------------------------------------------------

// A block header whose tables are written by `tables`; then 64 more bytes of ones.
Bytes BadStream(const std::function<void(BitWriter&)>& tables) {
    BitWriter w;
    w.Put(100, 16);
    tables(w);
    for (int i = 0; i < 64; ++i) w.Put(0xFF, 8);
    return w.Finish();
}

// The length codes as a flat code (lengths 4 for 0..12, 5 for 13..18), so that any symbol
// length can be written with PutLengthCode.
void PutFlatLengthCodes(BitWriter& w) {
    std::vector<int> t(kLhLengthCodes);
    for (int i = 0; i < 19; ++i) t[i] = i < 13 ? 4 : 5;
    PutSmallLengths(w, t, 5, 19, true);
}
void PutLengthCode(BitWriter& w, int code) {
    std::vector<int> t(kLhLengthCodes);
    for (int i = 0; i < 19; ++i) t[i] = i < 13 ? 4 : 5;
    w.Put(CanonicalCodes(t)[code], static_cast<uint32_t>(t[code]));
}
// Symbol lengths for symbols 0.. as given.
void PutSymbolLengths(BitWriter& w, const std::vector<int>& lengths) {
    PutFlatLengthCodes(w);
    w.Put(static_cast<uint32_t>(lengths.size()), 9);
    for (int len : lengths) PutLengthCode(w, len == 0 ? 0 : len + 2);
}
void PutSingleDistance(BitWriter& w, int p, uint32_t countBits = 4) {
    w.Put(0, countBits);
    w.Put(static_cast<uint32_t>(p), countBits);
}
std::vector<int> Lengths1To16(int extra16) {
    std::vector<int> l;
    for (int i = 1; i <= 16; ++i) l.push_back(i);
    for (int i = 0; i < extra16; ++i) l.push_back(16);
    return l;
}

struct BadCase {
    const char* name;
    std::function<void(BitWriter&, const Coding&)> tables;
};

const BadCase kBadCases[] = {
    {"code space one short (Kraft sum 65535)",
     [](BitWriter& w, const Coding&) { PutSymbolLengths(w, Lengths1To16(0)); }},
    {"code space one over (Kraft sum 65537)",
     [](BitWriter& w, const Coding&) { PutSymbolLengths(w, Lengths1To16(2)); }},
    {"code space filled twice over (sum 131072, 0 in 16 bits)",
     [](BitWriter& w, const Coding&) {
         PutSymbolLengths(w, {1, 1, 1, 1});
     }},
    {"length-code length of 17",
     [](BitWriter& w, const Coding&) {
         w.Put(2, 5);
         w.Put(7, 3);
         w.Ones(10);
         w.Put(0, 1);
         w.Put(1, 3);
     }},
    {"20 length codes", [](BitWriter& w, const Coding&) { w.Put(20, 5); }},
    {"one symbol length more than the code has",
     [](BitWriter& w, const Coding& c) {
         PutFlatLengthCodes(w);
         w.Put(static_cast<uint32_t>(c.symbols() + 1), 9);
     }},
    {"a zero run past the last symbol",
     [](BitWriter& w, const Coding& c) {
         PutFlatLengthCodes(w);
         w.Put(static_cast<uint32_t>(c.symbols()), 9);
         PutLengthCode(w, 5);
         PutLengthCode(w, 2);
         w.Put(static_cast<uint32_t>(c.symbols() - 20), 9);  // 1 + symbols zeros
     }},
    {"one distance class more than the window has",
     [](BitWriter& w, const Coding& c) {
         PutSymbolLengths(w, {1, 1});
         w.Put(static_cast<uint32_t>(c.classes + 1), static_cast<uint32_t>(c.countBits));
     }},
    {"distance code space short (the last class of a complete code left out)",
     [](BitWriter& w, const Coding& c) {
         PutSymbolLengths(w, {1, 1});
         std::vector<int> p = SkewedLengths(c.classes);
         p.back() = 0;
         PutSmallLengths(w, p, static_cast<uint32_t>(c.countBits), c.classes, false);
     }},
    {"a one-symbol symbol code naming the symbol past the last",
     [](BitWriter& w, const Coding& c) {
         w.Put(0, 5);
         w.Put(0, 5);
         w.Put(0, 9);
         w.Put(static_cast<uint32_t>(c.symbols()), 9);
         PutSingleDistance(w, 0, static_cast<uint32_t>(c.countBits));
     }},
    {"a one-symbol distance code naming the class past the last, used by a match",
     [](BitWriter& w, const Coding& c) {
         w.Put(0, 5);
         w.Put(0, 5);
         w.Put(0, 9);
         w.Put(270, 9);
         PutSingleDistance(w, c.classes, static_cast<uint32_t>(c.countBits));
     }},
};

// Bad tables end the stream with ok = 0 and nothing reported produced, however the input
// is fed; a later call still reports bad data.
TEST(LhDecoder, BadTablesAreReportedAsBadData) {
    for (const Coding& coding : kCodings) {
        SCOPED_TRACE(coding.name);
        for (const BadCase& c : kBadCases) {
            SCOPED_TRACE(c.name);
            Bytes packed = BadStream([&](BitWriter& w) { c.tables(w, coding); });
            for (const Feeding& f : {kEngine, kFeedings[0], kFeedings[3]}) {
                SCOPED_TRACE(f.name);
                Decoded d = Decode(packed, 1 << 20, f, 1, coding.param);
                EXPECT_FALSE(d.ok);
                EXPECT_TRUE(d.out.empty());
            }
            Bytes state(LhDecoderStateSize(coding.param));
            InitLhDecoder(state.data(), coding.param);
            uint8_t out[4096];
            for (int call = 0; call < 2; ++call) {
                uint16_t inCount = static_cast<uint16_t>(packed.size());
                uint16_t outCount = sizeof out;
                uint32_t ok = 1;
                EXPECT_EQ(
                    DecodeChunk(packed.data(), &inCount, out, &outCount, state.data(), 1, &ok), 1u);
                EXPECT_EQ(ok, 0u);
                EXPECT_EQ(outCount, 0u);
            }
        }
    }
}

// A 4 KiB window has no class for distances past 4096, which the 8 KiB one reads.
TEST(LhDecoder, DistanceBeyondTheWindowIsBadData) {
    Block b;
    b.items = Join({History(5000), {Match(10, 4097)}});
    const Bytes packed = Stream({b}, kLh5);
    EXPECT_TRUE(Decode(packed, 10000, kEngine, 1, kLh5.param).ok);
    EXPECT_FALSE(Decode(packed, 10000, kEngine, 1, kLh4.param).ok);
}

// A one-symbol distance code naming a class that does not exist is harmless as long as no
// match needs it.
TEST(LhDecoder, UnusedDistanceCodeIsNotChecked) {
    BitWriter w;
    w.Put(3, 16);
    w.Put(0, 5);
    w.Put(0, 5);
    w.Put(0, 9);
    w.Put('k', 9);
    PutSingleDistance(w, 15);
    Bytes packed = w.Finish();
    Decoded d = Decode(packed, 100, kEngine);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(std::string(d.out.begin(), d.out.end()), "kkk");
}

// ---- The end of the input -------------------------------------------------------------------

TEST(LhDecoder, EmptyInputIsAFinishedEmptyStream) {
    for (const Coding& coding : kCodings) {
        SCOPED_TRACE(coding.name);
        Bytes state(LhDecoderStateSize(coding.param));
        InitLhDecoder(state.data(), coding.param);
        uint8_t out[16];
        uint16_t inCount = 0, outCount = sizeof out;
        uint32_t ok = 0;
        EXPECT_EQ(DecodeChunk(nullptr, &inCount, out, &outCount, state.data(), 1, &ok), 1u);
        EXPECT_EQ(ok, 1u);
        EXPECT_EQ(inCount, 0u);
        EXPECT_EQ(outCount, 0u);
    }
}

// Without isLast, a call that cannot finish a step takes what it can and waits; nothing
// is produced from a partial table, and the state carries over.
TEST(LhDecoder, WaitsForMoreInputWithoutLosingAnything) {
    Block b;
    b.items = Join({Literals("resumable "), {Match(30, 10)}});
    Bytes packed = Stream({b});
    Bytes state(LhDecoderStateSize(kLh5Param));
    InitLhDecoder(state.data(), kLh5Param);
    uint8_t out[4096];
    uint16_t inCount = 3, outCount = sizeof out;
    uint32_t ok = 0;
    EXPECT_EQ(DecodeChunk(packed.data(), &inCount, out, &outCount, state.data(), 0, &ok), 0u);
    EXPECT_EQ(ok, 1u);
    EXPECT_EQ(outCount, 0u);
    size_t consumed = inCount;
    uint16_t rest = static_cast<uint16_t>(packed.size() - consumed);
    inCount = rest;
    outCount = sizeof out;
    EXPECT_EQ(DecodeChunk(packed.data() + consumed, &inCount, out, &outCount, state.data(), 1, &ok),
              1u);
    EXPECT_EQ(ok, 1u);
    EXPECT_EQ(inCount, rest);
    EXPECT_TRUE(Bytes(out, out + outCount) == Expand({b}));
}

// A stream cut short and marked last reads zeros for the missing bytes: the output goes on
// to the limit (or the data turn bad), it never stalls, and what it gives is not the
// original.
TEST(LhDecoder, StreamCutShortEndsWithoutHanging) {
    for (const RealStream& s : AllStreams()) {
        SCOPED_TRACE(s.label);
        const uint32_t size = s.entry.originalSize;
        for (size_t keep :
             {size_t{0}, size_t{1}, size_t{7}, s.entry.packedSize / 2, s.entry.packedSize - 1}) {
            Decoded d = Decode(s.packed(), keep, size, kEngine, 1, s.param);
            EXPECT_FALSE(d.stalled) << keep;
            EXPECT_FALSE(d.runaway) << keep;
            // Only the last byte missing may still give the original: its bits can be zeros.
            if (d.ok && d.out.size() == size && keep <= s.entry.packedSize / 2) {
                EXPECT_NE(Crc16Update(0, d.out.data(), d.out.size()), s.entry.crc) << keep;
            }
        }
    }
}

// ---- Arbitrary input --------------------------------------------------------------------

// Random bytes and damaged real streams, fed in random pieces with random room to each
// window and coding: every run ends (bad data, the end, or the output limit), never
// stalls, and sanitizers see no stray access.
TEST(LhDecoder, ArbitraryInputEndsCleanly) {
    std::mt19937 rng(2024);
    const std::vector<RealStream>& streams = AllStreams();
    ASSERT_FALSE(streams.empty());
    for (int round = 0; round < 600; ++round) {
        const Coding& coding = kCodings[round % std::size(kCodings)];
        Bytes data;
        if (round % 2 == 0) {
            data.resize(rng() % 3000);
            for (auto& b : data) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
        } else {
            const RealStream& s = streams[rng() % streams.size()];
            size_t len = std::min<size_t>(s.entry.packedSize, 1 + rng() % 20000);
            data.assign(s.packed(), s.packed() + len);
            for (int k = 1 + static_cast<int>(rng() % 8); k-- > 0;) {
                size_t at = rng() % data.size();
                if (rng() % 2 == 0) {
                    data[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                } else {
                    data[at] = static_cast<uint8_t>(rng());
                }
            }
        }
        const Feeding f = {"random", 0, 0};
        Decoded d = Decode(data, 300000, f, static_cast<uint32_t>(round), coding.param);
        ASSERT_FALSE(d.stalled) << round;
        ASSERT_FALSE(d.runaway) << round;
    }
}

// ---- The state block ----------------------------------------------------------------------

// The block is sized by its window: a -lh5- extraction does not pay for -lhx-'s 512 KiB.
TEST(LhDecoder, StateIsSizedByItsWindow) {
    for (const Coding& c : kCodings) {
        SCOPED_TRACE(c.name);
        const uint32_t size = LhDecoderStateSize(c.param);
        EXPECT_GE(size, sizeof(LhDecoderState) + c.window + kLhLongestMatch);
        EXPECT_LE(size, sizeof(LhDecoderState) + c.window * 2 + 32768);
    }
    EXPECT_LT(LhDecoderStateSize(kLh5.param), 48u * 1024);
    EXPECT_LT(LhDecoderStateSize(kLhx.param), 1024u * 1024);
}

// A param outside the family is refused; a block set up with it reports bad data without
// reaching for a history it does not have.
TEST(LhDecoder, ParamOutsideTheFamilyIsRefused) {
    for (uint32_t param : {0u, 11u, 20u, 17u | kLhLharkCodes, 13u | 0x200u}) {
        SCOPED_TRACE(param);
        Bytes state(LhDecoderStateSize(param));
        EXPECT_EQ(state.size(), sizeof(LhDecoderState));
        EXPECT_EQ(InitLhDecoder(state.data(), param), ARCLHA_INVALID_PARAMETER);
        const uint8_t in[8] = {0, 1, 0, 0, 0x10, 0x20, 0xD0, 0};
        uint8_t out[16];
        uint16_t inCount = sizeof in, outCount = sizeof out;
        uint32_t ok = 1;
        EXPECT_EQ(DecodeChunk(in, &inCount, out, &outCount, state.data(), 1, &ok), 1u);
        EXPECT_EQ(ok, 0u);
        EXPECT_EQ(outCount, 0u);
    }
}

}  // namespace
}  // namespace arclha
