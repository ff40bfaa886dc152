// libFuzzer target for the -lh5-, -lh6- and -lh7- encoders.
//
// Input: byte 0 picks how pieces (bits 0..1: 4096, 1..4096, 1..16 or 1..65535 bytes) and
// output rooms (bits 2..3, alike) are chosen, whether the rest is the data itself or a
// program that makes it (bit 4), and the encoder (bits 5..6: -lh5-, -lh6-, -lh7-, -lh7-);
// bytes 1..4 seed the sizes; the rest is the data or the program. A program makes inputs longer
// than the fuzzer's own (across window slides and blocks) from literal runs and copies near and
// far. The data is coded once in one piece with ample room, and once in the chosen pieces and
// rooms; both streams must be the same, neither call sequence may stall, overrun its area
// or run away, and the stream must decode (with our decoder) to the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "arclha.h"
#include "codec/codec_table.h"
#include "codec/lh_decoder.h"

namespace {

// Made inputs stop here: past the first coding point, several slides and, for data that
// does not compress, several blocks (of -lh5-; the wider windows get more).
constexpr size_t kMaxData = 40000;
constexpr size_t kMaxWideData = 150000;
// The size mode of the reference run: pieces and rooms of 65535 bytes.
constexpr uint32_t kOnePiece = 4;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// xorshift: the sizes only need to be reproducible from the input.
struct Sizes {
    uint32_t s;
    uint32_t mode;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        switch (mode) {
            case 0:
                return 4096;
            case 1:
                return 1 + s % 4096;
            case 2:
                return 1 + s % 16;
            case 3:
                return 1 + s % 65535;
            default:
                return 65535;
        }
    }
};

// Ops: 0x00..0x7F: the next op + 1 bytes as they are. 0x80..0xBF with two more bytes a, b:
// copy a + 3 bytes from 1 + 4 * ((op & 0x3F) << 8 | b) back (up to 64 KiB, far past the
// window); 0xC0..0xFF: the same from 1 + ((op & 0x3F) << 8 | b) back, a + 1 times over.
// Bytes before the start read as zeros.
std::vector<uint8_t> Make(const uint8_t* p, size_t n, size_t maxData) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < n && out.size() < maxData) {
        uint32_t op = p[i++];
        if (op < 0x80) {
            size_t k = op + 1 < n - i ? op + 1 : n - i;
            out.insert(out.end(), p + i, p + i + k);
            i += k;
            continue;
        }
        if (i + 2 > n) break;
        uint32_t a = p[i], b = p[i + 1];
        i += 2;
        size_t distance = 1 + ((op & 0x3F) << 8 | b) * ((op & 0x40) ? 1 : 4);
        size_t times = (op & 0x40) ? a + 1 : 1;
        for (size_t t = 0; t < times && out.size() < maxData; ++t) {
            for (uint32_t j = 0; j < a + 3 && out.size() < maxData; ++j)
                out.push_back(distance <= out.size() ? out[out.size() - distance] : 0);
        }
    }
    return out;
}

std::vector<uint8_t> Encode(uint32_t digit, const std::vector<uint8_t>& data, Sizes pieces,
                            Sizes rooms) {
    // The add's row of the codec table for the method.
    const arclha::CodecType* encoder = arclha::FindEncoder(digit == 5   ? ARCLHA_METHOD_LH5
                                                           : digit == 6 ? ARCLHA_METHOD_LH6
                                                                        : ARCLHA_METHOD_LH7);
    Check(encoder != nullptr);
    arclha::CodecState state;
    Check(state.Start(encoder, digit) == 0);
    std::vector<uint8_t> stream, carry;
    const size_t capacity = pieces.mode >= 3 ? 65535 : 4096;
    size_t at = 0, calls = 0;
    const size_t maxCalls = 3 * data.size() + 1000;
    for (bool finished = false; !finished;) {
        size_t n = pieces.Next();
        if (n > capacity - carry.size()) n = capacity - carry.size();
        if (n > data.size() - at) n = data.size() - at;
        carry.insert(carry.end(), data.begin() + at, data.begin() + at + n);
        at += n;
        const uint8_t isLast = at == data.size();
        for (;;) {
            const size_t offered = carry.size();
            uint16_t inCount = static_cast<uint16_t>(offered);
            const uint16_t room = static_cast<uint16_t>(rooms.Next());
            uint16_t outCount = room;
            uint32_t ok = 7;
            // A fresh area of exactly the room lets ASan see a write past it.
            std::vector<uint8_t> area(room);
            uint32_t fin = encoder->run(carry.data(), &inCount, area.data(), &outCount, state.get(),
                                        isLast, &ok);
            Check(ok == 1);
            Check(inCount <= offered && outCount <= room);
            Check(inCount != 0 || outCount != 0 || fin != 0 || !(isLast || offered == capacity));
            stream.insert(stream.end(), area.begin(), area.begin() + outCount);
            carry.erase(carry.begin(), carry.begin() + inCount);
            Check(++calls <= maxCalls);
            if (fin != 0) {
                Check(isLast && carry.empty());
                finished = true;
                break;
            }
            if (!isLast) break;
        }
    }
    return stream;
}

std::vector<uint8_t> Decode(uint32_t windowBits, const std::vector<uint8_t>& stream, size_t size) {
    std::vector<uint8_t> state(arclha::LhDecoderStateSize(windowBits));
    arclha::InitLhDecoder(state.data(), windowBits);
    std::vector<uint8_t> out;
    uint8_t area[4096];
    size_t at = 0, calls = 0;
    while (out.size() < size) {
        size_t left = stream.size() - at;
        uint16_t inCount = static_cast<uint16_t>(left < 4096 ? left : 4096);
        uint16_t outCount = sizeof area;
        uint32_t ok = 0;
        const uint8_t isLast = at + inCount == stream.size();
        uint32_t fin = arclha::DecodeChunk(stream.data() + at, &inCount, area, &outCount,
                                           state.data(), isLast, &ok);
        Check(ok == 1);
        Check(++calls <= 4 * size + 64);
        at += inCount;
        size_t take = outCount < size - out.size() ? outCount : size - out.size();
        out.insert(out.end(), area, area + take);
        if (fin != 0) break;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 5) return 0;
    const uint32_t pieceMode = input[0] & 3, roomMode = (input[0] >> 2) & 3;
    const uint32_t seed = (uint32_t{input[1]} | uint32_t{input[2]} << 8 | uint32_t{input[3]} << 16 |
                           uint32_t{input[4]} << 24) |
                          1;
    const uint32_t digit = (input[0] >> 5 & 3) == 0 ? 5 : (input[0] >> 5 & 3) == 1 ? 6 : 7;
    const uint32_t windowBits = digit == 5 ? 13 : digit == 6 ? 15 : 16;
    std::vector<uint8_t> data =
        (input[0] & 0x10) ? Make(input + 5, size - 5, digit == 5 ? kMaxData : kMaxWideData)
                          : std::vector<uint8_t>(input + 5, input + size);
    // Tiny pieces and rooms make a call per byte: keep such runs short.
    if ((pieceMode == 2 || roomMode == 2) && data.size() > 12000) data.resize(12000);

    std::vector<uint8_t> whole = Encode(digit, data, {seed, kOnePiece}, {seed, kOnePiece});
    std::vector<uint8_t> cut = Encode(digit, data, {seed, pieceMode}, {seed * 7 + 1, roomMode});
    Check(cut == whole);
    Check(Decode(windowBits, whole, data.size()) == data);
    return 0;
}
