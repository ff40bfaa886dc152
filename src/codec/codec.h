// The codec call through which the transfer engine moves every chunk of entry data.
#pragma once

#include <cstdint>

namespace arclha {

// Consumes up to *inCount bytes of input and produces up to *outCount bytes of output,
// storing the counts actually consumed and produced back (a count left as it was means
// all of it). *ok is set to 1, or 0 when the input is not valid data for this codec.
// Returns nonzero when the stream is finished. `isLast`: no input follows this offer.
using CodecFunction = uint32_t (*)(const uint8_t* input, uint16_t* inCount, uint8_t* output,
                                   uint16_t* outCount, void* state, uint8_t isLast, uint32_t* ok);

}  // namespace arclha
