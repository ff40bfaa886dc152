// The "-pm1-" decoder: a resumable codec of the transfer engine.
//
// A -pm1- stream opens with 5 bits that choose the code of the literal ranges, and then
// holds commands, read most significant bit first: a run of literals (each a rank in a
// move-to-front list of byte values) that is followed by a copy unless it is 216 long, or
// a copy alone. A copy reaches at most 10816 bytes back, and the codes of its distance
// grow with the output while that is young.
//
// The stream has no end mark and its last command may run past the data, so the decoder
// never reports the end: it goes on producing (from zero bits once the input is over),
// and the caller cuts the output at the entry's size. Bad data is reported only by a
// call that produced nothing: the bytes decoded before a fault are handed out first.
#pragma once

#include <cstdint>

namespace arclha {

// `param` is not used (0): -pm1- has a single form.
uint32_t Pm1StateSize(uint32_t param);
// Readies a (zero-filled or used) block of Pm1StateSize() bytes for a new stream. 0.
int32_t InitPm1(void* state, uint32_t param);
// The codec call (see codec/codec.h). Returns 1 only for bad data, with *ok = 0.
uint32_t Pm1DecodeChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output,
                        uint16_t* outCount, void* state, uint8_t isLast, uint32_t* ok);

}  // namespace arclha
