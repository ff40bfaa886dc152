#include "codec/codec_table.h"

#include "arclha.h"
#include "codec/larc_decoder.h"
#include "codec/lh1_decoder.h"
#include "codec/lh_decoder.h"
#include "codec/lh_encoder.h"
#include "codec/lh_wide_encoder.h"
#include "codec/pm1_decoder.h"
#include "codec/pm2_decoder.h"
#include "codec/transfer.h"
#include "platform/platform.h"

namespace arclha {
namespace {

uint32_t LhEncoderSize(uint32_t /*methodDigit*/) {
    return EncoderStateSize();
}

uint32_t WideEncoderSize(uint32_t /*methodDigit*/) {
    return WideEncoderStateSize();
}

int32_t StartLhEncoder(void* state, uint32_t methodDigit) {
    return InitEncoder(state, methodDigit);
}

// One row per method identifier a header may store. The LZ decoders' param is their
// window bits (and flags of their own).
const CodecType kCodecs[] = {
    // Stored data, whatever the family calls it.
    {"-lh0-", 0, false, 0, nullptr, nullptr, StoreChunk, nullptr, false},
    {"-lz4-", 0, false, 0, nullptr, nullptr, StoreChunk, nullptr, false},
    {"-pm0-", 0, false, 0, nullptr, nullptr, StoreChunk, nullptr, false},
    // Static Huffman blocks over a sliding dictionary. -lh4-'s 4 KiB streams are read with
    // -lh5-'s window, as lhasa reads them: a valid one never reaches further, and one that
    // does still decodes as it does there.
    {"-lh4-", 15, false, 13, LhDecoderStateSize, InitLhDecoder, DecodeChunk, nullptr, false},
    {"-lh5-", 15, false, 13, LhDecoderStateSize, InitLhDecoder, DecodeChunk, nullptr, false},
    {"-lh6-", 15, false, 15, LhDecoderStateSize, InitLhDecoder, DecodeChunk, nullptr, false},
    {"-lh7-", 15, false, 16, LhDecoderStateSize, InitLhDecoder, DecodeChunk, nullptr, false},
    {"-lhx-", 15, false, 19, LhDecoderStateSize, InitLhDecoder, DecodeChunk, nullptr, false},
    // LHARK's own -lh7- (the header reader names it -lk7-): other length and distance codes.
    {"-lk7-", 15, false, 16 | kLhLharkCodes, LhDecoderStateSize, InitLhDecoder, DecodeChunk,
     nullptr, false},
    // LHarc's adaptive Huffman code over a 4 KiB window: no end mark, zero padding bits may
    // spell a symbol.
    {"-lh1-", 15, false, kLh1WindowBits | kLh1CutBySize, Lh1StateSize, InitLh1, Lh1DecodeChunk,
     nullptr, true},
    // LArc's LZSS methods: a 2 KiB or 4 KiB ring.
    {"-lzs-", 15, false, 0, LzsStateSize, InitLzs, LzsDecodeChunk, nullptr, false},
    {"-lz5-", 15, false, 0, Lz5StateSize, InitLz5, Lz5DecodeChunk, nullptr, false},
    // PMarc: no end mark, and the last command may run past the entry's size.
    {"-pm1-", 15, false, 0, Pm1StateSize, InitPm1, Pm1DecodeChunk, nullptr, true},
    // PMarc 2: no end mark; the padding of the last byte may read as a copy.
    {"-pm2-", 15, false, 13, Pm2StateSize, InitPm2, Pm2DecodeChunk, nullptr, true},
    // Encoders.
    {"", 0, true, 0, nullptr, nullptr, StoreChunk, nullptr, false},
    {"", 15, true, 5, LhEncoderSize, StartLhEncoder, EncodeChunk, FreeEncoderBuffers, false},
    // -lh6- and -lh7- (an add's method 16 and 17): the method digit picks the window.
    {"", 16, true, 6, WideEncoderSize, InitWideEncoder, WideEncodeChunk, FreeWideEncoderBuffers,
     false},
    {"", 17, true, 7, WideEncoderSize, InitWideEncoder, WideEncodeChunk, FreeWideEncoderBuffers,
     false},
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

const CodecType* CodecRows(size_t* count) {
    *count = sizeof kCodecs / sizeof kCodecs[0];
    return kCodecs;
}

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
