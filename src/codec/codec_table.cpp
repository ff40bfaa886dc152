#include "codec/codec_table.h"

#include "arclha.h"
#include "codec/lh_decoder.h"
#include "codec/lh_encoder.h"
#include "codec/transfer.h"
#include "platform/platform.h"

namespace arclha {
namespace {

uint32_t LhDecoderSize(uint32_t /*windowBits*/) {
    return DecoderStateSize();
}

int32_t StartLhDecoder(void* state, uint32_t windowBits) {
    InitDecoder(state, windowBits);
    return ARCLHA_OK;
}

uint32_t LhEncoderSize(uint32_t /*methodDigit*/) {
    return EncoderStateSize();
}

int32_t StartLhEncoder(void* state, uint32_t methodDigit) {
    return InitEncoder(state, methodDigit);
}

const CodecType kCodecs[] = {
    // Stored data, whatever the family calls it.
    {"-lh0-", 0, false, 0, nullptr, nullptr, StoreChunk, nullptr},
    // Static Huffman blocks over a sliding dictionary, by window size.
    {"-lh4-", 15, false, 12, LhDecoderSize, StartLhDecoder, DecodeChunk, nullptr},
    {"-lh5-", 15, false, 13, LhDecoderSize, StartLhDecoder, DecodeChunk, nullptr},
    // Encoders.
    {"", 0, true, 0, nullptr, nullptr, StoreChunk, nullptr},
    {"", 15, true, 5, LhEncoderSize, StartLhEncoder, EncodeChunk, FreeEncoderBuffers},
};

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool SameId(const char* a, const char* b) {
    for (int i = 0; i < 5; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

}  // namespace

const CodecType* FindDecoder(const char* methodId) {
    if (methodId == nullptr) return nullptr;
    for (const CodecType& type : kCodecs)
        if (!type.encodes && SameId(type.id, methodId)) return &type;
    return nullptr;
}

const CodecType* FindEncoder(uint32_t method) {
    for (const CodecType& type : kCodecs)
        if (type.encodes && type.method == method) return &type;
    return nullptr;
}

const CodecType* FindCodec(uint32_t method, bool encodes) {
    if (encodes) return FindEncoder(method);
    return FindDecoder(method == 0 ? "-lh0-" : "-lh5-");
}

CodecState::~CodecState() {
    if (state_ == nullptr) return;
    if (type_->release != nullptr) type_->release(state_);
    platform::Free(state_);
}

int32_t CodecState::Start(const CodecType* type, uint32_t param) {
    type_ = type;
    if (type->stateSize == nullptr) return ARCLHA_OK;
    state_ = platform::AllocZeroed(type->stateSize(param));
    if (state_ == nullptr) return ARCLHA_NO_MEMORY;
    return type->init != nullptr ? type->init(state_, param) : ARCLHA_OK;
}

}  // namespace arclha
