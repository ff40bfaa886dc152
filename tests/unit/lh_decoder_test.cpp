// The -lh5-/-lh4- decoder, driven the way the transfer engine drives it: chunks of at most
// 4096 bytes with the unconsumed rest carried into the next, output cut at the entry's
// size. Real streams come from the corpus and from tests/fixtures/lh5 (made by jlha,
// checked against lhasa); edge cases are streams written bit by bit here.
#include "codec/lh_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/codec.h"
#include "codec/crc.h"

namespace arclha {
namespace {

static_assert(std::is_same_v<decltype(&DecodeChunk), CodecFunction>);

using Bytes = std::vector<uint8_t>;

bool ReadWholeFile(const std::string& path, Bytes* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out->clear();
    uint8_t buf[16384];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

uint32_t Crc32Of(const Bytes& b) {
    return ~Crc32Update(0xFFFFFFFFu, b.data(), b.size());
}

// ---- Just enough of the LHA header to find an entry's packed stream -------------------

struct LhaEntry {
    std::string method;
    std::string name;
    size_t dataOffset;
    size_t packedSize;
    uint32_t originalSize;
    uint16_t crc;
};

uint32_t Get16(const Bytes& a, size_t at) {
    return a[at] | a[at + 1] << 8;
}
uint32_t Get32(const Bytes& a, size_t at) {
    return Get16(a, at) | Get16(a, at + 2) << 16;
}

// Levels 0, 1 and 2. The extended headers are walked rather than trusting a level-2 total
// length, which some writers get wrong.
bool ParseLha(const Bytes& a, std::vector<LhaEntry>* entries) {
    size_t pos = 0;
    while (pos < a.size() && a[pos] != 0) {
        if (pos + 26 > a.size()) return false;
        LhaEntry e;
        e.method.assign(reinterpret_cast<const char*>(&a[pos + 2]), 5);
        e.packedSize = Get32(a, pos + 7);
        e.originalSize = Get32(a, pos + 11);
        uint32_t level = a[pos + 20];
        size_t next;
        if (level == 0 || level == 1) {
            size_t headerSize = a[pos] + 2u;
            size_t nameLen = a[pos + 21];
            if (pos + headerSize > a.size() || 24 + nameLen > headerSize) return false;
            e.name.assign(reinterpret_cast<const char*>(&a[pos + 22]), nameLen);
            e.crc = static_cast<uint16_t>(Get16(a, pos + 22 + nameLen));
            e.dataOffset = pos + headerSize;
            next = level == 1 ? Get16(a, pos + headerSize - 2) : 0;
        } else if (level == 2) {
            e.crc = static_cast<uint16_t>(Get16(a, pos + 21));
            e.dataOffset = pos + 26;
            next = Get16(a, pos + 24);
        } else {
            return false;
        }
        while (next != 0) {
            if (next < 3 || e.dataOffset + next > a.size()) return false;
            if (a[e.dataOffset] == 1) {
                e.name.assign(reinterpret_cast<const char*>(&a[e.dataOffset + 1]), next - 3);
            }
            if (level == 1) e.packedSize -= next;  // level 1 counts them in the packed size
            e.dataOffset += next;
            next = Get16(a, e.dataOffset - 2);
        }
        if (e.dataOffset + e.packedSize > a.size()) return false;
        pos = e.dataOffset + e.packedSize;
        entries->push_back(e);
    }
    return true;
}

// ---- Driving the decoder like the engine ------------------------------------------------

// How the input is cut into chunks and how much output room each call gets.
struct Feeding {
    const char* name;
    uint32_t piece;  // bytes read per chunk; 0 = random 1..4096
    uint32_t room;   // output room per call (up to 65535); 0 = random 1..4096
};

const Feeding kEngine = {"engine chunks", 4096, 4096};

struct Decoded {
    Bytes out;
    bool ok = true;         // no call reported bad data
    bool finished = false;  // the decoder reported the end
    bool stalled = false;   // a call took and gave nothing although it could not get more
    bool runaway = false;   // far more calls than the output can explain
};

// The engine's chunk loop: at most 4096 bytes offered, the rest carried, the final chunk
// offered again until the decoder is finished or the output reaches `limit`.
Decoded Decode(const uint8_t* packed, size_t packedSize, size_t limit, const Feeding& feed,
               uint32_t seed = 1, uint32_t methodDigit = 5) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t fixed) {
        return fixed != 0 ? fixed : std::uniform_int_distribution<uint32_t>(1, 4096)(rng);
    };
    Decoded d;
    Bytes state(DecoderStateSize());
    InitDecoder(state.data(), methodDigit);
    uint8_t in[4100];
    Bytes outBuffer(65535);
    uint8_t* out = outBuffer.data();
    size_t carry = 0, at = 0, calls = 0;
    const size_t maxCalls = (limit + 1) * 4 + packedSize * 4 + 64;
    for (;;) {
        size_t readLen = std::min<size_t>({4096 - carry, packedSize - at, pick(feed.piece)});
        std::memcpy(in + carry, packed + at, readLen);
        at += readLen;
        const uint8_t isLast = at == packedSize;
        size_t avail = carry + readLen;
        const uint8_t* ip = in;
        for (;;) {
            uint16_t inCount = static_cast<uint16_t>(avail);
            uint16_t room = static_cast<uint16_t>(pick(feed.room));
            uint16_t outCount = room;
            uint32_t ok = 2;
            uint32_t fin = DecodeChunk(ip, &inCount, out, &outCount, state.data(), isLast, &ok);
            EXPECT_TRUE(ok == 0 || ok == 1);
            EXPECT_LE(inCount, avail);
            EXPECT_LE(outCount, room);
            if (ok != 1) {
                EXPECT_EQ(fin, 1u);
                EXPECT_EQ(outCount, 0u);
                d.ok = false;
                return d;
            }
            // (An empty stream may end at its first call with nothing to show.)
            if (inCount == 0 && outCount == 0 && (isLast || avail == 4096) &&
                !(fin != 0 && calls == 0 && d.out.empty())) {
                d.stalled = true;
                return d;
            }
            size_t take = std::min<size_t>(outCount, limit - d.out.size());
            d.out.insert(d.out.end(), out, out + take);
            avail -= inCount;
            ip += inCount;
            if (fin != 0) {
                d.finished = true;
                return d;
            }
            if (take < outCount || ++calls > maxCalls) {
                d.runaway = take == outCount;
                return d;
            }
            if (!isLast) break;
        }
        std::memmove(in, ip, avail);
        carry = avail;
    }
}

Decoded Decode(const Bytes& packed, size_t limit, const Feeding& feed, uint32_t seed = 1) {
    return Decode(packed.data(), packed.size(), limit, feed, seed);
}

// ---- Real streams -----------------------------------------------------------------------

struct RealStream {
    std::string label;
    LhaEntry entry;
    Bytes archive;
    uint32_t crc32 = 0;  // of the entry as lhasa extracts it, when known
    const uint8_t* packed() const { return archive.data() + entry.dataOffset; }
};

// Archives of the corpus with -lh4-/-lh5- entries (the level-3 one is the header reader's).
const char* const kCorpusArchives[] = {
    "lha/lh2_222/eas.lzh",
    "lha/lh2_222/easubdir.lzh",
    "lha/lh2_222/lh5.lzh",
    "lha/lha213/lh5.lzh",
    "lha/lha213/lh5_long.lzh",
    "lha/lha255e/lh5.lzh",
    "lha/lha_amiga_122/lh4.lzh",
    "lha/lha_amiga_122/lh4_long.lzh",
    "lha/lha_amiga_122/lh5.lzh",
    "lha/lha_os2_208/lh5.lzh",
    "lha/lha_osk_201/h0_lh5.lzh",
    "lha/lha_osk_201/h1_lh5.lzh",
    "lha/lha_osk_201/h2_lh5.lzh",
    "lha/lha_x68k_213/h0_lh5.lzh",
    "lha/lha_x68k_213/h1_lh5.lzh",
    "lha/lha_x68k_213/h2_lh5.lzh",
    "lha/lharc_atari_313a/lh5.lzh",
    "lha/lharc_atari_313a/h1_lh5.lzh",
    "lha/lharc_atari_313a/h2_lh5.lzh",
    "lha/lharc_atari_313a/shorter.lzh",
    "lha/lhark04d/lh5.lzh",
    "lha/tascal_lha_051h/lh5.lzh",
};

void AddStreams(const std::string& path, const std::string& label,
                std::vector<RealStream>* streams) {
    Bytes archive;
    ASSERT_TRUE(ReadWholeFile(path, &archive)) << path;
    std::vector<LhaEntry> entries;
    ASSERT_TRUE(ParseLha(archive, &entries)) << path;
    for (const LhaEntry& e : entries) {
        if (e.method != "-lh5-" && e.method != "-lh4-") continue;
        RealStream s;
        s.label = label + ":" + e.name;
        s.entry = e;
        s.archive = archive;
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

std::vector<RealStream> CorpusStreams() {
    std::vector<RealStream> streams;
    std::string dir = std::string(ARCLHA_CORPUS_DIR) + "/";
    Bytes probe;
    if (!ReadWholeFile(dir + kCorpusArchives[0], &probe)) return streams;
    for (const char* archive : kCorpusArchives) AddStreams(dir + archive, archive, &streams);
    return streams;
}

std::vector<RealStream> AllStreams() {
    std::vector<RealStream> all = FixtureStreams();
    for (RealStream& s : CorpusStreams()) all.push_back(std::move(s));
    return all;
}

// Every stream decodes to its entry's size and CRC-16 (and to lhasa's CRC-32 where the
// manifest has it), and the decoder itself reports the end of the stream there: fed
// without an output limit, it produces not a byte more.
TEST(LhDecoder, RealStreamsDecodeToTheirSizeAndCrc) {
    std::vector<RealStream> streams = AllStreams();
    if (CorpusStreams().empty()) std::printf("corpus not found: fixtures only\n");
    bool sawLh4 = false, sawBeyondWindow = false;
    for (const RealStream& s : streams) {
        SCOPED_TRACE(s.label);
        const uint32_t size = s.entry.originalSize;
        Decoded d = Decode(s.packed(), s.entry.packedSize, size + 65536, kEngine, 1,
                           s.entry.method[3] - '0');
        ASSERT_TRUE(d.ok);
        EXPECT_FALSE(d.stalled);
        EXPECT_TRUE(d.finished);
        ASSERT_EQ(d.out.size(), size);
        EXPECT_EQ(Crc16Update(0, d.out.data(), d.out.size()), s.entry.crc);
        if (s.crc32 != 0) {
            EXPECT_EQ(Crc32Of(d.out), s.crc32);
        }
        sawLh4 |= s.entry.method == "-lh4-";
        sawBeyondWindow |= size > 4 * kLhWindowSize;
    }
    EXPECT_TRUE(sawBeyondWindow);
    if (!CorpusStreams().empty()) {
        EXPECT_TRUE(sawLh4);
    }
}

const Feeding kFeedings[] = {
    {"1-byte chunks", 1, 4096},       {"random chunks", 0, 4096},
    {"1-byte room", 4096, 1},         {"random chunks and room", 0, 0},
    {"1-byte chunks and room", 1, 1}, {"the largest room", 4096, 65535},
};

// However the input is cut and however little room each call gets, the output is the
// same: every step that runs out of input is taken again whole, every match cut by the
// room is finished first at the next call.
TEST(LhDecoder, ResumesExactlyAtAnyChunkSizeAndOutputRoom) {
    for (const RealStream& s : AllStreams()) {
        SCOPED_TRACE(s.label);
        const uint32_t size = s.entry.originalSize;
        Decoded whole = Decode(s.packed(), s.entry.packedSize, size, kEngine);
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
                Decoded d = Decode(s.packed(), s.entry.packedSize, size + 65536, f, seed);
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

struct Item {
    int sym;   // 0..255 a literal, 256..509 a match of length sym - 253
    int dist;  // for a match: 1..8192 bytes back
};

Item Lit(int c) {
    return {c, 0};
}
Item Match(int len, int dist) {
    return {len + 253, dist};
}

int DistanceClass(int dist) {
    int offset = dist - 1;
    int p = 0;
    while ((1 << p) <= offset) ++p;
    return p;  // offset 0 -> 0, 1 -> 1, 2..3 -> 2, ..., 4096..8191 -> 13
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

// Writes a block's tables and symbols. A code with one symbol in use takes the single-
// symbol form, which costs no bits per symbol.
void PutBlock(BitWriter& w, const Block& b) {
    std::vector<bool> usedC(kLhSymbols), usedP(kLhDistanceClasses);
    for (const Item& it : b.items) {
        usedC[it.sym] = true;
        if (it.sym >= 256) usedP[DistanceClass(it.dist)] = true;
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

    std::vector<int> ptLen = b.ptLen.empty() ? FlatLengths(usedP) : b.ptLen;
    int singleP = -1;
    if (b.ptLen.empty() && std::count(usedP.begin(), usedP.end(), true) <= 1) {
        auto it = std::find(usedP.begin(), usedP.end(), true);
        singleP = it == usedP.end() ? 0 : static_cast<int>(it - usedP.begin());
    }
    if (singleP >= 0) {
        w.Put(0, 4);
        w.Put(static_cast<uint32_t>(singleP), 4);
    } else {
        PutSmallLengths(w, ptLen, 4, b.ptCount >= 0 ? b.ptCount : LastUsed(ptLen), false);
    }

    std::vector<uint32_t> cCode = CanonicalCodes(cLen);
    std::vector<uint32_t> pCode = CanonicalCodes(ptLen);
    for (const Item& it : b.items) {
        if (singleC < 0) w.Put(cCode[it.sym], static_cast<uint32_t>(cLen[it.sym]));
        if (it.sym < 256) continue;
        int p = DistanceClass(it.dist);
        if (singleP < 0) w.Put(pCode[p], static_cast<uint32_t>(ptLen[p]));
        if (p > 1) w.Put(static_cast<uint32_t>(it.dist - 1 - (1 << (p - 1))), p - 1);
    }
}

Bytes Stream(const std::vector<Block>& blocks) {
    BitWriter w;
    for (const Block& b : blocks) PutBlock(w, b);
    return w.Finish();
}

// What the items of the blocks expand to, with a zero-filled history before the start.
Bytes Expand(const std::vector<Block>& blocks) {
    Bytes out;
    for (const Block& b : blocks) {
        for (const Item& it : b.items) {
            if (it.sym < 256) {
                out.push_back(static_cast<uint8_t>(it.sym));
                continue;
            }
            for (int j = 0; j < it.sym - 253; ++j) {
                size_t from = out.size() - it.dist;
                out.push_back(out.size() >= static_cast<size_t>(it.dist) ? out[from] : 0);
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

// 8192 bytes of distinct-looking history, so that matches at every distance are visible.
std::vector<Item> History() {
    std::vector<Item> items;
    for (int i = 0; i < 8192; ++i) items.push_back(Lit((i * 7 + i / 256) & 0xFF));
    return items;
}

// Lengths 1..15 and two of 16 for 17 symbols: codes of 13 to 16 bits lie beyond the
// symbol table; 1..12 and 13 twice for the 14 classes: 9 to 13 bits beyond the small one.
Block SkewedBlock() {
    Block b;
    const int syms[17] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i',
                          'j', 'k', 'l', 'm', 'n', 256, 300, 509};
    b.cLen.assign(kLhSymbols, 0);
    for (int i = 0; i < 17; ++i) b.cLen[syms[i]] = i < 15 ? i + 1 : 16;
    b.ptLen.assign(kLhDistanceClasses, 0);
    for (int p = 0; p < 14; ++p) b.ptLen[p] = p < 13 ? p + 1 : 13;
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
        int s = syms[rng() % 17];
        if (s < 256) {
            b.items.push_back(Lit(s));
        } else {
            int p = static_cast<int>(rng() % 14);
            int dist =
                p <= 1 ? p + 1 : (1 << (p - 1)) + 1 + static_cast<int>(rng() % (1u << (p - 1)));
            b.items.push_back({s, dist});
        }
    }
    return b;
}

struct GoodCase {
    const char* name;
    std::function<std::vector<Block>()> blocks;
};

const GoodCase kGoodCases[] = {
    {"block size field 0 is 65536 symbols of a one-symbol code",
     [] {
         Block big;
         big.items = Repeat(Lit('x'), 65536);
         big.sizeField = 0;
         Block after;
         after.items = Literals("yz");
         return std::vector<Block>{big, after};
     }},
    {"distance classes 0, 1 and 13 with all its extra bits",
     [] {
         Block b;
         b.items = Join({History(),
                         {Match(5, 1), Match(4, 2), Match(3, 3), Match(200, 8192), Match(256, 4097),
                          Match(3, 4096)}});
         return std::vector<Block>{b};
     }},
    {"a match overlapping what it produces repeats the pattern",
     [] {
         Block b;
         b.items = Join({Literals("abc"), {Match(256, 3), Match(100, 7), Match(9, 2)}});
         return std::vector<Block>{b};
     }},
    {"matches before the first byte copy the zeros of the empty window",
     [] {
         Block b;
         b.items = {Match(10, 8192), Lit('q'), Match(20, 5000), Match(3, 2)};
         return std::vector<Block>{b};
     }},
    {"codes longer than the lookup tables",
     [] {
         return std::vector<Block>{SkewedBlock(), SkewedBlock()};
     }},
    {"a distance code with no lengths in a block without matches",
     [] {
         Block b;
         b.items = Literals("only literals here, no matches at all");
         b.ptLen.assign(kLhDistanceClasses, 0);
         b.ptCount = 5;
         return std::vector<Block>{b};
     }},
    {"many blocks, tables changing at each",
     [] {
         std::vector<Block> blocks;
         std::mt19937 rng(11);
         for (int k = 0; k < 12; ++k) {
             Block b;
             int alphabet = 2 + static_cast<int>(rng() % 200);
             for (int i = 0; i < 1000 + static_cast<int>(rng() % 3000); ++i) {
                 if (rng() % 3 == 0) {
                     b.items.push_back(Match(3 + static_cast<int>(rng() % 254),
                                             1 + static_cast<int>(rng() % 8192)));
                 } else {
                     b.items.push_back(Lit(static_cast<int>(rng() % alphabet)));
                 }
             }
             blocks.push_back(b);
         }
         return blocks;
     }},
};

// Hand-written streams, fed whole and piece by piece, expand exactly as their items say.
TEST(LhDecoder, WrittenStreamsExpandToTheirItems) {
    for (const GoodCase& c : kGoodCases) {
        SCOPED_TRACE(c.name);
        std::vector<Block> blocks = c.blocks();
        Bytes expected = Expand(blocks);
        // Up to two spare zero bytes after the last block are padding, not a block.
        for (int spare = 0; spare <= 2; spare += 2) {
            Bytes packed = Stream(blocks);
            packed.insert(packed.end(), spare, 0);
            for (const Feeding& f : {kEngine, kFeedings[0], kFeedings[2], kFeedings[3]}) {
                SCOPED_TRACE(std::string(f.name) + " spare " + std::to_string(spare));
                Decoded d = Decode(packed, expected.size() + 100000, f);
                ASSERT_TRUE(d.ok);
                EXPECT_FALSE(d.stalled);
                EXPECT_TRUE(d.finished);
                ASSERT_EQ(d.out.size(), expected.size());
                ASSERT_TRUE(d.out == expected);
            }
        }
    }
}

// The decoder keeps a match that the output room cuts and produces the rest first.
TEST(LhDecoder, MatchCutByTheRoomGoesOnAtTheNextCall) {
    Block b;
    b.items = Join({Literals("0123456789"), {Match(256, 10)}, Literals("!")});
    Bytes packed = Stream({b});
    Bytes expected = Expand({b});
    Bytes state(DecoderStateSize());
    InitDecoder(state.data(), 5);
    uint8_t out[4096];
    Bytes got;
    size_t consumed = 0;
    const uint16_t rooms[] = {10, 100, 4096};
    const uint16_t expectOut[] = {10, 100, 157};
    for (int call = 0; call < 3; ++call) {
        uint16_t inCount = static_cast<uint16_t>(packed.size() - consumed);
        uint16_t outCount = rooms[call];
        uint32_t ok = 0;
        uint32_t fin =
            DecodeChunk(packed.data() + consumed, &inCount, out, &outCount, state.data(), 1, &ok);
        ASSERT_EQ(ok, 1u);
        EXPECT_EQ(outCount, expectOut[call]) << call;
        EXPECT_EQ(fin, call == 2 ? 1u : 0u) << call;
        consumed += inCount;
        got.insert(got.end(), out, out + outCount);
    }
    EXPECT_TRUE(got == expected);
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
void PutSingleDistance(BitWriter& w, int p) {
    w.Put(0, 4);
    w.Put(static_cast<uint32_t>(p), 4);
}
std::vector<int> Lengths1To16(int extra16) {
    std::vector<int> l;
    for (int i = 1; i <= 16; ++i) l.push_back(i);
    for (int i = 0; i < extra16; ++i) l.push_back(16);
    return l;
}

struct BadCase {
    const char* name;
    std::function<void(BitWriter&)> tables;
};

const BadCase kBadCases[] = {
    {"code space one short (Kraft sum 65535)",
     [](BitWriter& w) { PutSymbolLengths(w, Lengths1To16(0)); }},
    {"code space one over (Kraft sum 65537)",
     [](BitWriter& w) { PutSymbolLengths(w, Lengths1To16(2)); }},
    {"code space filled twice over (sum 131072, 0 in 16 bits)",
     [](BitWriter& w) {
         PutSymbolLengths(w, {1, 1, 1, 1});
     }},
    {"length-code length of 17",
     [](BitWriter& w) {
         w.Put(2, 5);
         w.Put(7, 3);
         w.Ones(10);
         w.Put(0, 1);
         w.Put(1, 3);
     }},
    {"20 length codes", [](BitWriter& w) { w.Put(20, 5); }},
    {"511 symbol lengths",
     [](BitWriter& w) {
         PutFlatLengthCodes(w);
         w.Put(511, 9);
     }},
    {"a zero run past the 510 symbols",
     [](BitWriter& w) {
         PutFlatLengthCodes(w);
         w.Put(510, 9);
         PutLengthCode(w, 5);
         PutLengthCode(w, 2);
         w.Put(490, 9);  // 1 + 510 zeros
     }},
    {"15 distance classes",
     [](BitWriter& w) {
         PutSymbolLengths(w, {1, 1});
         w.Put(15, 4);
     }},
    {"distance code space one short",
     [](BitWriter& w) {
         PutSymbolLengths(w, {1, 1});
         std::vector<int> p = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
         PutSmallLengths(w, p, 4, 14, false);
     }},
    {"a one-symbol symbol code naming symbol 510",
     [](BitWriter& w) {
         w.Put(0, 5);
         w.Put(0, 5);
         w.Put(0, 9);
         w.Put(510, 9);
         PutSingleDistance(w, 0);
     }},
    {"a one-symbol distance code naming class 14, used by a match",
     [](BitWriter& w) {
         w.Put(0, 5);
         w.Put(0, 5);
         w.Put(0, 9);
         w.Put(300, 9);
         PutSingleDistance(w, 14);
     }},
};

// Bad tables end the stream with ok = 0 and nothing reported produced, however the input
// is fed; a later call still reports bad data.
TEST(LhDecoder, BadTablesAreReportedAsBadData) {
    for (const BadCase& c : kBadCases) {
        SCOPED_TRACE(c.name);
        Bytes packed = BadStream(c.tables);
        for (const Feeding& f : {kEngine, kFeedings[0], kFeedings[3]}) {
            SCOPED_TRACE(f.name);
            Decoded d = Decode(packed, 1 << 20, f);
            EXPECT_FALSE(d.ok);
            EXPECT_TRUE(d.out.empty());
        }
        Bytes state(DecoderStateSize());
        InitDecoder(state.data(), 5);
        uint8_t out[4096];
        for (int call = 0; call < 2; ++call) {
            uint16_t inCount = static_cast<uint16_t>(packed.size());
            uint16_t outCount = sizeof out;
            uint32_t ok = 1;
            EXPECT_EQ(DecodeChunk(packed.data(), &inCount, out, &outCount, state.data(), 1, &ok),
                      1u);
            EXPECT_EQ(ok, 0u);
            EXPECT_EQ(outCount, 0u);
        }
    }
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
    Bytes state(DecoderStateSize());
    InitDecoder(state.data(), 5);
    uint8_t out[16];
    uint16_t inCount = 0, outCount = sizeof out;
    uint32_t ok = 0;
    EXPECT_EQ(DecodeChunk(nullptr, &inCount, out, &outCount, state.data(), 1, &ok), 1u);
    EXPECT_EQ(ok, 1u);
    EXPECT_EQ(inCount, 0u);
    EXPECT_EQ(outCount, 0u);
}

// Without isLast, a call that cannot finish a step takes what it can and waits; nothing
// is produced from a partial table, and the state carries over.
TEST(LhDecoder, WaitsForMoreInputWithoutLosingAnything) {
    Block b;
    b.items = Join({Literals("resumable "), {Match(30, 10)}});
    Bytes packed = Stream({b});
    Bytes state(DecoderStateSize());
    InitDecoder(state.data(), 5);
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
    for (const RealStream& s : FixtureStreams()) {
        SCOPED_TRACE(s.label);
        const uint32_t size = s.entry.originalSize;
        for (size_t keep :
             {size_t{0}, size_t{1}, size_t{7}, s.entry.packedSize / 2, s.entry.packedSize - 1}) {
            Decoded d = Decode(s.packed(), keep, size, kEngine);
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

// Random bytes and damaged real streams, fed in random pieces with random room: every run
// ends (bad data, the end, or the output limit), never stalls, and sanitizers see no stray
// access.
TEST(LhDecoder, ArbitraryInputEndsCleanly) {
    std::mt19937 rng(2024);
    std::vector<RealStream> streams = FixtureStreams();
    for (int round = 0; round < 400; ++round) {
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
        Decoded d = Decode(data, 300000, f, static_cast<uint32_t>(round));
        ASSERT_FALSE(d.stalled) << round;
        ASSERT_FALSE(d.runaway) << round;
    }
}

TEST(LhDecoder, StateFitsItsSixteenBitSize) {
    EXPECT_EQ(DecoderStateSize(), sizeof(DecoderState));
    EXPECT_LT(sizeof(DecoderState), 65536u);
}

}  // namespace
}  // namespace arclha
