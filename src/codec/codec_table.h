// The codecs, one row each, found by method and direction, so that an operation asks the
// table instead of choosing a codec by hand.
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace arclha {

struct CodecType {
    uint32_t method;          // 0 stored, 15 the "-lh5-" family ("-lh4-" too when decoding)
    bool encodes;             // adding (source -> archive) rather than extracting
    uint16_t (*stateSize)();  // none: the codec keeps no state
    int32_t (*init)(void* state, uint32_t methodDigit);  // 0 or a code
    CodecFunction run;
    void (*release)(void* state);  // frees what the state holds besides itself; may be none
};

// The row for the method and direction, or null when the library has no such codec.
const CodecType* FindCodec(uint32_t method, bool encodes);

// A codec's state block for one transfer: allocated zero-filled, set up, and released with
// everything it holds on every path.
class CodecState {
public:
    CodecState() = default;
    ~CodecState();
    CodecState(const CodecState&) = delete;
    CodecState& operator=(const CodecState&) = delete;

    // 0, 8 for no memory, or the codec's own code.
    int32_t Start(const CodecType* type, uint32_t methodDigit);
    void* get() const { return state_; }

private:
    const CodecType* type_ = nullptr;
    void* state_ = nullptr;
};

}  // namespace arclha
