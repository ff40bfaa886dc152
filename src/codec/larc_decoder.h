// The decoders of LArc's two sliding-dictionary methods, resumable codecs of the transfer
// engine:
//   "-lzs-"  a 2 KiB ring; per item a flag bit (first bit of the stream in the top bit of
//            each byte): 1 and an 8-bit literal, or 0, an 11-bit ring position and a 4-bit
//            length (2..17 bytes). The ring starts all spaces, written from 2031 on.
//   "-lz5-"  a 4 KiB ring; a flag byte for each 8 items, lowest bit first: 1 a literal
//            byte, 0 a two-byte match, byte0 | (byte1 & 0xF0) << 4 the ring position and
//            (byte1 & 0x0F) + 3 the length (3..18 bytes). The ring starts with a fixed
//            pattern (13 of each byte value in turn, the values ascending, then
//            descending, 128 zeros, 110 spaces, 18 zeros), written from 4078 on.
// A match names an absolute position in the ring, not a distance; the copy runs byte by
// byte, so a match whose source reaches the bytes it writes repeats them.
//
// The caller allocates a zero-filled block of the method's StateSize, calls its Init on
// it, then calls its DecodeChunk once per input chunk (and again with the last chunk until
// it reports the end). Every bit string is a valid stream: these decoders never report
// bad data; a stream that ends inside an item ends there (the engine's size and CRC-16
// checks tell a damaged entry). The `param` of the three calls is unused (0).
#pragma once

#include <cstdint>

namespace arclha {

// History kept as a straight buffer: the last kLarcHistory bytes produced (oldest first),
// then room to decode into; it slides back when full. Both rings fit in the history.
constexpr uint32_t kLarcHistory = 4096;
constexpr uint32_t kLarcRoom = 32768;
// Past the room: the fast loops copy matches in whole 8-byte steps.
constexpr uint32_t kLarcSlack = 8;

constexpr uint32_t kLzsRingSize = 2048;
constexpr uint32_t kLzsStartPos = kLzsRingSize - 17;
constexpr uint32_t kLzsMinMatch = 2;
constexpr uint32_t kLz5RingSize = 4096;
constexpr uint32_t kLz5StartPos = kLz5RingSize - 18;
constexpr uint32_t kLz5MinMatch = 3;

struct LarcDecoderState {
    // The input of the current call: set anew at every call.
    const uint8_t* inPtr;
    uint32_t inLeft;
    uint32_t isLast;
    // -lzs-: the next bits of the stream, first bit in the top position; only the top
    // bitCount bits are set between calls.
    uint64_t bitBuf;
    uint32_t bitCount;
    // -lz5-: the flag bits of the current group still to use, above them a 1 bit that
    // marks where they end; 1 or less: the next byte is a flag byte.
    uint32_t flags;
    uint16_t copyLeft;      // bytes of a match cut by the output room still to produce
    uint16_t copyDistance;  // how far back that match copies from (1..ring size)
    uint32_t windowPos;     // where the next byte produced is stored in `window`
    // Ring position of window[i] is (i + ringBias) mod ring size.
    uint32_t ringBias;
    uint8_t window[kLarcHistory + kLarcRoom + kLarcSlack];
};

uint32_t LzsStateSize(uint32_t param);
int32_t InitLzs(void* state, uint32_t param);
uint32_t LzsDecodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output,
                        uint16_t* outCount, void* state, uint8_t isLast, uint32_t* ok);

uint32_t Lz5StateSize(uint32_t param);
int32_t InitLz5(void* state, uint32_t param);
uint32_t Lz5DecodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output,
                        uint16_t* outCount, void* state, uint8_t isLast, uint32_t* ok);

}  // namespace arclha
