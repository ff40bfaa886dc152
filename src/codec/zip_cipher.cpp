#include "codec/zip_cipher.h"

#include <algorithm>
#include <memory>

#include "arclha.h"
#include "codec/crc.h"
#include "core/volume.h"
#include "platform/platform.h"

namespace arclha {
namespace {

constexpr uint32_t kInitialKeys[3] = {0x12345678, 0x23456789, 0x34567890};
constexpr uint32_t kKeyMultiplier = 134775813;
constexpr uint16_t kOwnBufferLimit = 32768;
constexpr uint16_t kRandomHeaderBytes = kCipherHeaderSize - 1;

// Plain bytes and keys must not linger on the stack or the heap; volatile keeps the
// compiler from dropping stores to memory that is about to die.
void Wipe(void* block, size_t size) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(block);
    while (size-- > 0) *p++ = 0;
}

struct KeyWipe {
    uint32_t* keys;
    ~KeyWipe() { Wipe(keys, 3 * sizeof(uint32_t)); }
};

struct WipingBuffer {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    bool own = false;
    ~WipingBuffer() {
        if (bytes == nullptr) return;
        Wipe(bytes, size);
        if (own) platform::Free(bytes);
    }
};

uint32_t CrcStep(uint32_t reg, uint8_t byte) {
    return Crc32Update(reg, &byte, 1);
}

int32_t RandomFailure() {
    const uint32_t code = platform::LastError();
    return code != 0 ? int32_t(code) : ARCLHA_GENERAL_FAILURE;
}

int32_t SeekToOffset(ArchiveHandle* handle, ArchiveFile** file, uint16_t volume, uint32_t offset) {
    if (offset > uint32_t(INT32_MAX)) return ARCLHA_FILE_TOO_LARGE;
    const int32_t target = int32_t(offset);
    return VolumeSeek(handle, file, volume, target, platform::kSeekBegin, nullptr);
}

}  // namespace

void InitCipherKeys(uint32_t keys[3], const char* password) {
    keys[0] = kInitialKeys[0];
    keys[1] = kInitialKeys[1];
    keys[2] = kInitialKeys[2];
    if (password == nullptr) return;
    for (const char* p = password; *p != 0; ++p) UpdateCipherKeys(keys, uint8_t(*p));
}

void UpdateCipherKeys(uint32_t keys[3], uint8_t plain) {
    keys[0] = CrcStep(keys[0], plain);
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * kKeyMultiplier + 1;
    keys[2] = CrcStep(keys[2], uint8_t(keys[1] >> 24));
}

uint8_t CipherStreamByte(const uint32_t keys[3]) {
    const uint32_t t = (keys[2] & 0xFFFF) | 2;
    return uint8_t((t * (t ^ 1)) >> 8);
}

void CipherBytes(uint32_t keys[3], uint8_t* bytes, uint16_t count, uint32_t direction) {
    if (direction == kEncipher) {
        for (uint16_t i = 0; i < count; ++i) {
            const uint8_t plain = bytes[i];
            bytes[i] = uint8_t(plain ^ CipherStreamByte(keys));
            UpdateCipherKeys(keys, plain);
        }
    } else {
        for (uint16_t i = 0; i < count; ++i) {
            const uint8_t plain = uint8_t(bytes[i] ^ CipherStreamByte(keys));
            bytes[i] = plain;
            UpdateCipherKeys(keys, plain);
        }
    }
}

int32_t BuildCipherHeader(uint32_t keys[3], const char* password, uint32_t crc,
                          uint8_t header[kCipherHeaderSize]) {
    // The random bytes are what keeps two entries under one password from sharing a key
    // stream: a weak source would undo the cipher, so there is no fallback.
    if (!platform::RandomBytes(header, kRandomHeaderBytes)) {
        const int32_t code = RandomFailure();
        Wipe(header, kCipherHeaderSize);
        Wipe(keys, 3 * sizeof(uint32_t));
        return code;
    }
    header[kRandomHeaderBytes] = uint8_t(crc >> 24);
    InitCipherKeys(keys, password);
    CipherBytes(keys, header, kCipherHeaderSize, kEncipher);
    return ARCLHA_OK;
}

int32_t CheckCipherHeader(uint32_t keys[3], const char* password, uint32_t crc,
                          uint8_t header[kCipherHeaderSize]) {
    InitCipherKeys(keys, password);
    CipherBytes(keys, header, kCipherHeaderSize, kDecipher);
    if (header[kRandomHeaderBytes] != uint8_t(crc >> 24)) return ARCLHA_INVALID_PASSWORD;
    return ARCLHA_OK;
}

int32_t WriteCipherHeader(ArchiveHandle* handle, ArchiveFile** file, uint32_t keys[3],
                          const char* password, uint32_t crc) {
    uint8_t header[kCipherHeaderSize];
    const int32_t built = BuildCipherHeader(keys, password, crc, header);
    if (built != ARCLHA_OK) return built;
    return VolumeWrite(handle, file, header, kCipherHeaderSize, 0);
}

int32_t EncipherEntryData(ArchiveHandle* handle, ArchiveFile** file, const EntryRecord* record,
                          const char* password, uint32_t report) {
    if (handle == nullptr || handle->state == nullptr || file == nullptr || *file == nullptr)
        return ARCLHA_INVALID_PARAMETER;
    // A packed size below the header's would leave a negative count of data bytes.
    if (record->packedSize < kCipherHeaderSize) return ARCLHA_INVALID_PARAMETER;
    ArchiveState* state = handle->state;
    int32_t r = SeekToOffset(handle, file, record->dataVolume, record->dataOffset);
    if (r != ARCLHA_OK) return r;

    uint32_t keys[3];
    KeyWipe keyWipe{keys};
    r = WriteCipherHeader(handle, file, keys, password, record->crc);
    if (r != ARCLHA_OK) return r;

    const uint32_t total = record->packedSize - kCipherHeaderSize;
    if (total == 0) return ARCLHA_OK;
    WipingBuffer buffer;
    if (state->copyBuffer != nullptr && state->copyBufferSize > 0) {
        buffer.bytes = state->copyBuffer;
        buffer.size = state->copyBufferSize;
    } else {
        buffer.size = std::min<uint32_t>(total, kOwnBufferLimit);
        buffer.bytes = static_cast<uint8_t*>(platform::AllocZeroed(buffer.size));
        if (buffer.bytes == nullptr) return ARCLHA_NO_MEMORY;
        buffer.own = true;
    }

    uint32_t done = 0;
    while (done < total) {
        const uint16_t chunk = uint16_t(std::min<uint32_t>(uint32_t(buffer.size), total - done));
        const uint16_t volume = state->currentVolume;
        const int32_t at = ArchiveFilePosition(*file);
        r = ReadArchiveExact(*file, buffer.bytes, chunk);
        if (r != ARCLHA_OK) return r;
        CipherBytes(keys, buffer.bytes, chunk, kEncipher);
        r = SeekToOffset(handle, file, volume, uint32_t(at));
        if (r == ARCLHA_OK) r = VolumeWrite(handle, file, buffer.bytes, chunk, 0);
        if (r == ARCLHA_OK && state->spanAllowed != 0) r = FlushRemovable(handle, file, 0);
        if (r != ARCLHA_OK) return r;
        done += chunk;
        if (report != 0 && handle->progress != nullptr && done < total) {
            SetProgress(handle->progress, total, done);
            if (ProgressCancelled(handle->progress)) return ARCLHA_OPERATION_ABORTED;
        }
    }
    return ARCLHA_OK;
}

}  // namespace arclha
