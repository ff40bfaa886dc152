// The codecs, one row each, found by the method identifier (decoders) or by method number
// and direction (encoders), so that an operation asks the table instead of choosing a codec
// by hand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/codec.h"

namespace arclha {

struct CodecType {
    // The method identifier as headers store it ("-lh5-"), matched ignoring the case of
    // its letters; empty for the encoders, which are found by method number.
    char id[6];
    uint32_t method;  // the record's method number: 0 stored, 15 compressed
    bool encodes;     // adding (source -> archive) rather than extracting
    // Handed to stateSize and init: the window bits of the sliding-dictionary decoders,
    // the method digit of the encoder.
    uint32_t param;
    uint32_t (*stateSize)(uint32_t param);         // none: the codec keeps no state
    int32_t (*init)(void* state, uint32_t param);  // on a zero-filled block: 0 or a code
    CodecFunction run;
    void (*release)(void* state);  // frees what the state holds besides itself; may be none
    // The stream has no end of its own (padding bits may read as more data): its output is
    // cut at the entry's size. Otherwise extraction lets one byte more show, so that data
    // that decode to more than the size are caught.
    bool endsBySize;
};

// The rows of the table; *count receives their number.
const CodecType* CodecRows(size_t* count);

// The decoder of the method identifier (5 bytes, as stored), or null when the library
// cannot decode that method.
const CodecType* FindDecoder(const char* methodId);
// The encoder of the method number, or null.
const CodecType* FindEncoder(uint32_t method);
// The row for the method number and direction, or null (decoding: the "-lh0-" or "-lh5-"
// row).
const CodecType* FindCodec(uint32_t method, bool encodes);

// A codec's state block for one transfer: allocated zero-filled, set up, and released with
// everything it holds on every path.
class CodecState {
public:
    CodecState() = default;
    ~CodecState();
    CodecState(const CodecState&) = delete;
    CodecState& operator=(const CodecState&) = delete;

    // 0, 8 for no memory, or the codec's own code. param: the row's own, or (adding) the
    // record's method digit.
    int32_t Start(const CodecType* type, uint32_t param);
    void* get() const { return state_; }

private:
    const CodecType* type_ = nullptr;
    void* state_ = nullptr;
};

}  // namespace arclha
