#include "codec/codec_table.h"

#include "arclha.h"
#include "codec/lh_decoder.h"
#include "codec/lh_encoder.h"
#include "codec/transfer.h"
#include "platform/platform.h"

namespace arclha {
namespace {

int32_t StartDecoder(void* state, uint32_t methodDigit) {
    InitDecoder(state, methodDigit);
    return ARCLHA_OK;
}

const CodecType kCodecs[] = {
    {0, false, nullptr, nullptr, StoreChunk, nullptr},
    {0, true, nullptr, nullptr, StoreChunk, nullptr},
    {15, false, DecoderStateSize, StartDecoder, DecodeChunk, nullptr},
    {15, true, EncoderStateSize, InitEncoder, EncodeChunk, FreeEncoderBuffers},
};

}  // namespace

const CodecType* FindCodec(uint32_t method, bool encodes) {
    for (const CodecType& type : kCodecs)
        if (type.method == method && type.encodes == encodes) return &type;
    return nullptr;
}

CodecState::~CodecState() {
    if (state_ == nullptr) return;
    if (type_->release != nullptr) type_->release(state_);
    platform::Free(state_);
}

int32_t CodecState::Start(const CodecType* type, uint32_t methodDigit) {
    type_ = type;
    if (type->stateSize == nullptr) return ARCLHA_OK;
    state_ = platform::AllocZeroed(type->stateSize());
    if (state_ == nullptr) return ARCLHA_NO_MEMORY;
    return type->init != nullptr ? type->init(state_, methodDigit) : ARCLHA_OK;
}

}  // namespace arclha
