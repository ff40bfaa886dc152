// Helpers shared by the decoder tests: the transfer engine's chunk loop around a codec
// function (input cut into pieces, output room per call, both fixed or random), reading a
// whole file, and just enough of the LHA header to find an entry's packed stream.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace arclha::codecfeed {

using Bytes = std::vector<uint8_t>;

// How the input is cut into chunks and how much output room each call gets.
struct Feeding {
    const char* name;
    uint32_t piece;  // bytes read per chunk; 0 = random 1..4096
    uint32_t room;   // output room per call (up to 65535); 0 = random 1..4096
};

inline constexpr Feeding kEngine = {"engine chunks", 4096, 4096};

// When a finishing call that takes and gives nothing is not a stall.
enum class EmptyEnd {
    kAnyCall,    // at any call
    kFirstCall,  // only at the first (an empty stream)
    kNever,
};

// What each decoder's tests count as the end of a run and as a fault.
struct FeedRules {
    size_t maxCalls = 0;          // more calls than this is a runaway; 0 = no bound
    bool stopAtLimit = true;      // else call on at the limit, to see the end or more output
    bool limitIsRunaway = false;  // reaching (or with !stopAtLimit passing) it without an end
    EmptyEnd emptyEnd = EmptyEnd::kAnyCall;
    bool everyCallGood = false;  // bad data is a test failure, not a result
    // Every call gets input and room in allocations of their own exact size, so that a
    // read or write past either is caught.
    bool exactBuffers = false;
};

struct Decoded {
    Bytes out;
    bool ok = true;         // no call reported bad data
    bool finished = false;  // the decoder reported the end
    bool stalled = false;   // a call took and gave nothing although it could not get more
    bool runaway = false;   // see FeedRules
    uint32_t calls = 0;
};

// The engine's chunk loop: at most 4096 bytes offered, the rest carried, the final chunk
// offered again until the decoder is finished or fails or the output reaches `limit`
// (output past it is cut off).
inline Decoded Feed(CodecFunction run, void* state, const uint8_t* packed, size_t packedSize,
                    size_t limit, const Feeding& feed, uint32_t seed, const FeedRules& rules) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t fixed) {
        return fixed != 0 ? fixed : std::uniform_int_distribution<uint32_t>(1, 4096)(rng);
    };
    Decoded d;
    uint8_t in[4100];
    Bytes outBuffer(65535);
    size_t carry = 0, at = 0;
    for (;;) {
        const size_t readLen = std::min<size_t>({4096 - carry, packedSize - at, pick(feed.piece)});
        if (readLen != 0) std::memcpy(in + carry, packed + at, readLen);
        at += readLen;
        const uint8_t isLast = at == packedSize;
        size_t avail = carry + readLen;
        const uint8_t* ip = in;
        for (;;) {
            const uint16_t room = static_cast<uint16_t>(pick(feed.room));
            Bytes exactIn, exactOut;
            const uint8_t* offered = ip;
            uint8_t* out = outBuffer.data();
            if (rules.exactBuffers) {
                exactIn.assign(ip, ip + avail);
                exactOut.resize(room);
                offered = exactIn.data();
                out = exactOut.data();
            }
            uint16_t inCount = static_cast<uint16_t>(avail);
            uint16_t outCount = room;
            uint32_t ok = 2;
            const uint32_t fin = run(offered, &inCount, out, &outCount, state, isLast, &ok);
            ++d.calls;
            if (rules.everyCallGood) {
                EXPECT_EQ(ok, 1u);
            }
            EXPECT_TRUE(ok == 0 || ok == 1);
            EXPECT_LE(inCount, avail);
            EXPECT_LE(outCount, room);
            d.finished |= fin != 0;
            if (ok != 1) {
                EXPECT_EQ(fin, 1u);
                EXPECT_EQ(outCount, 0u);
                d.ok = false;
                return d;
            }
            const bool emptyEndAllowed =
                fin != 0 && (rules.emptyEnd == EmptyEnd::kAnyCall ||
                             (rules.emptyEnd == EmptyEnd::kFirstCall && d.calls == 1));
            if (inCount == 0 && outCount == 0 && (isLast || avail == 4096) && !emptyEndAllowed) {
                d.stalled = true;
                return d;
            }
            const size_t take = std::min<size_t>(outCount, limit - d.out.size());
            d.out.insert(d.out.end(), out, out + take);
            avail -= inCount;
            ip += inCount;
            if (fin != 0) return d;
            if (rules.stopAtLimit ? d.out.size() == limit : take < outCount) {
                d.runaway = rules.limitIsRunaway;
                return d;
            }
            if (rules.maxCalls != 0 && d.calls > rules.maxCalls) {
                d.runaway = true;
                return d;
            }
            if (!isLast) break;
        }
        std::memmove(in, ip, avail);
        carry = avail;
    }
}

// ---- Files and LHA headers -------------------------------------------------------------

// The whole file into `out`; false when it cannot be opened.
inline bool ReadWholeFile(const std::string& path, Bytes* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out->clear();
    uint8_t buf[16384];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

inline uint32_t Get16(const Bytes& a, size_t at) {
    return a[at] | a[at + 1] << 8;
}
inline uint32_t Get32(const Bytes& a, size_t at) {
    return Get16(a, at) | Get16(a, at + 2) << 16;
}

struct LhaEntry {
    std::string method;  // as the codec table names it: LHARK's -lh7- is -lk7-
    std::string name;
    size_t dataOffset = 0;
    size_t packedSize = 0;
    uint32_t originalSize = 0;
    uint16_t crc = 0;
};

// The first header, after a self-extractor's stub if there is one: a method identifier
// (-l??- or PMarc's -p??-), a level, and for levels 0 and 1 a matching checksum. npos if there is
// none.
inline size_t FindFirstHeader(const Bytes& a) {
    for (size_t pos = 0; pos + 32 <= a.size() && pos < 65536; ++pos) {
        if (a[pos + 2] != '-' || (a[pos + 3] != 'l' && a[pos + 3] != 'p') || a[pos + 6] != '-')
            continue;
        const uint32_t level = a[pos + 20];
        if (level == 3 && Get16(a, pos) == 4) return pos;
        if (level == 2) return pos;
        if (level > 1 || pos + 2u + a[pos] > a.size() || a[pos] < 22) continue;
        uint8_t sum = 0;
        for (size_t i = 0; i < a[pos]; ++i) sum = static_cast<uint8_t>(sum + a[pos + 2 + i]);
        if (sum == a[pos + 1]) return pos;
    }
    return std::string::npos;
}

// Levels 0 to 3 from `pos`, the extended headers walked.
inline bool ParseLha(const Bytes& a, size_t pos, std::vector<LhaEntry>* entries) {
    while (pos < a.size() && a[pos] != 0) {
        if (pos + 26 > a.size()) return false;
        LhaEntry e;
        e.method.assign(reinterpret_cast<const char*>(&a[pos + 2]), 5);
        e.packedSize = Get32(a, pos + 7);
        e.originalSize = Get32(a, pos + 11);
        const uint32_t level = a[pos + 20];
        uint32_t os = 0;
        size_t next;
        size_t sizeBytes = 2;  // of each extended header's length
        if (level == 0 || level == 1) {
            size_t headerSize = a[pos] + 2u;
            size_t nameLen = a[pos + 21];
            if (pos + headerSize > a.size() || 24 + nameLen > headerSize) return false;
            e.name.assign(reinterpret_cast<const char*>(&a[pos + 22]), nameLen);
            e.crc = static_cast<uint16_t>(Get16(a, pos + 22 + nameLen));
            e.dataOffset = pos + headerSize;
            if (level == 1) os = a[pos + 24 + nameLen];
            next = level == 1 ? Get16(a, pos + headerSize - 2) : 0;
        } else if (level == 2) {
            e.crc = static_cast<uint16_t>(Get16(a, pos + 21));
            e.dataOffset = pos + 26;
            next = Get16(a, pos + 24);
        } else if (level == 3) {
            if (pos + 32 > a.size()) return false;
            e.crc = static_cast<uint16_t>(Get16(a, pos + 21));
            e.dataOffset = pos + 32;
            next = Get32(a, pos + 28);
            sizeBytes = 4;
        } else {
            return false;
        }
        while (next != 0) {
            if (next < sizeBytes + 1 || e.dataOffset + next > a.size()) return false;
            if (a[e.dataOffset] == 1) {
                e.name.assign(reinterpret_cast<const char*>(&a[e.dataOffset + 1]),
                              next - sizeBytes - 1);
            }
            if (level == 1) {
                if (e.packedSize < next) return false;
                e.packedSize -= next;  // level 1 counts them in the packed size
            }
            e.dataOffset += next;
            next = sizeBytes == 2 ? Get16(a, e.dataOffset - 2) : Get32(a, e.dataOffset - 4);
        }
        // OSK writes a level-2 total too short, OS-9 one byte of padding after the
        // extended headers: the data start at whichever end is later.
        if (level == 2) e.dataOffset = std::max<size_t>(e.dataOffset, pos + Get16(a, pos));
        if (e.dataOffset + e.packedSize > a.size()) return false;
        // LHARK writes its own codes as -lh7-, in level-1 headers whose OS byte is a space.
        if (level == 1 && os == 0x20 && e.method == "-lh7-") e.method = "-lk7-";
        pos = e.dataOffset + e.packedSize;
        entries->push_back(e);
    }
    return true;
}

}  // namespace arclha::codecfeed
