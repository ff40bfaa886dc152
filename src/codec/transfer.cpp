#include "codec/transfer.h"

#include <cstring>
#include <memory>

#include "arclha.h"
#include "codec/crc.h"
#include "codec/zip_cipher.h"
#include "core/volume.h"
#include "platform/platform.h"

namespace arclha {
namespace {

using Buffer = std::unique_ptr<uint8_t, platform::FreeDeleter>;

Buffer AllocBuffer(size_t size) {
    return Buffer(static_cast<uint8_t*>(platform::AllocZeroed(size)));
}

void UpdateCrc(TransferJob* job, const uint8_t* bytes, uint16_t count) {
    if (count == 0) return;
    if (job->zipCrc)
        job->crc = Crc32Update(job->crc, bytes, count);
    else
        job->crc = Crc16(bytes, count, job->crc);
}

// After a write of `written` bytes: the code that ends the transfer, or 0.
int32_t CheckAfterWrite(TransferJob* job, uint16_t written) {
    job->outputCount += written;
    int32_t code = ARCLHA_OK;
    int32_t limit = MaxExtractSize();
    if (limit != 0 && job->outputCount >= limit) code = ARCLHA_EXTRACT_LIMIT;
    if (AbortSignal() != 0) code = ARCLHA_ABORTED_BY_SIGNAL;
    return code;
}

int32_t ReadArchiveChunk(ArchiveHandle* handle, TransferSource* source, uint8_t* destination,
                         uint16_t count, uint16_t* got) {
    *got = 0;
    if (source->started != 0) {
        const int32_t sought = VolumeSeek(handle, source->file, source->volume, source->offset,
                                          platform::kSeekBegin, nullptr);
        if (sought != ARCLHA_OK) return sought;
    }
    const int32_t r = ReadArchiveData(handle, source->file, destination, count, got);
    source->volume = handle->state != nullptr ? handle->state->currentVolume : 0;
    if (*source->file != nullptr) source->offset = ArchiveFilePosition(*source->file);
    source->started = 1;
    return r;
}

int32_t ReadFileChunk(ArchiveHandle* /*handle*/, TransferSource* source, uint8_t* destination,
                      uint16_t count, uint16_t* got) {
    return ReadArchiveFile(*source->file, destination, count, got);
}

int32_t WriteArchiveChunk(ArchiveHandle* handle, TransferSink* sink, const uint8_t* bytes,
                          uint16_t count) {
    return VolumeWrite(handle, sink->file, bytes, count, 1);
}

int32_t WriteFileChunk(ArchiveHandle* /*handle*/, TransferSink* sink, const uint8_t* bytes,
                       uint16_t count) {
    return sink->fileWrite(*sink->file, bytes, count);
}

// The writing side of one transfer: the sink, the output limit still open, and how the
// transfer ends once stop is set.
struct TransferOutput {
    ArchiveHandle* handle;
    TransferSink* sink;
    TransferJob* job;
    uint8_t* out;  // kChunkSize bytes
    int64_t remainingOut;
    int32_t code = ARCLHA_OK;
    bool stop = false;
};

// Codes the *available bytes at *codecIn and writes what comes out, stepping both past what
// the codec took. The last chunk is offered again until the codec has finished, the output
// limit is reached or something fails; any other chunk is coded once.
void CodeAndWrite(TransferOutput* o, const uint8_t** codecIn, uint32_t* available, uint8_t isLast) {
    TransferJob* job = o->job;
    for (;;) {
        // The output limit reached: what a stream without an end of its own would decode
        // from the padding after it is never asked for.
        if (o->remainingOut == 0) {
            o->stop = true;
            return;
        }
        uint16_t inCount = uint16_t(*available);
        uint16_t outCount = kChunkSize;
        uint32_t ok = 0;
        uint32_t finished =
            job->codec(*codecIn, &inCount, o->out, &outCount, job->codecState, isLast, &ok);
        if (finished != 0) o->stop = true;
        if (ok == 0) {
            o->code = ARCLHA_DATA_ERROR;
            o->stop = true;
            return;
        }
        if (inCount == 0 && outCount == 0 && finished == 0 &&
            (isLast || *available == kChunkSize)) {
            o->code = ARCLHA_CODEC_STALLED;
            o->stop = true;
            return;
        }
        if (inCount > *available) inCount = uint16_t(*available);
        if (outCount > kChunkSize) outCount = kChunkSize;
        if (outCount > o->remainingOut) {
            outCount = uint16_t(o->remainingOut);
            o->stop = true;
        }
        o->remainingOut -= outCount;
        *available -= inCount;
        *codecIn += inCount;

        if (job->computeCrc && !job->crcOfInput) UpdateCrc(job, o->out, outCount);
        int32_t after = o->sink->write(o->handle, o->sink, o->out, outCount);
        if (after == ARCLHA_OK) after = CheckAfterWrite(job, outCount);
        if (after != ARCLHA_OK) {
            o->code = after;
            o->stop = true;
        }
        if (!isLast || o->stop) return;
    }
}

}  // namespace

TransferSource ArchiveSource(ArchiveFile** archive) {
    return TransferSource{archive, ReadArchiveChunk, 0, 0, 0};
}

TransferSource FileSource(ArchiveFile** file) {
    return TransferSource{file, ReadFileChunk, 0, 0, 0};
}

TransferSink ArchiveSink(ArchiveFile** archive) {
    return TransferSink{archive, WriteArchiveChunk, nullptr};
}

TransferSink FileSink(ArchiveFile** file, WriteRoutine write) {
    return TransferSink{file, WriteFileChunk, write};
}

int32_t DecipherChunk(TransferJob* job, uint8_t* bytes, uint16_t count) {
    CipherBytes(job->keys, bytes, count, kDecipher);
    return ARCLHA_OK;
}

int32_t RunTransfer(ArchiveHandle* handle, TransferSource* source, TransferSink* sink,
                    TransferJob* job) {
    if (handle == nullptr || source == nullptr || sink == nullptr || job == nullptr ||
        job->codec == nullptr || source->file == nullptr || source->read == nullptr ||
        sink->file == nullptr || sink->write == nullptr ||
        (sink->write == WriteFileChunk && sink->fileWrite == nullptr))
        return ARCLHA_INVALID_PARAMETER;

    const uint32_t progressTotal = job->inputSize < 1 ? 1 : uint32_t(job->inputSize);
    uint32_t bytesRead = 0;
    int64_t remainingIn = job->inputSize < 0 ? 0 : job->inputSize;
    uint32_t carry = 0;
    if (job->computeCrc) job->crc = job->zipCrc ? 0xFFFFFFFFu : 0;

    Buffer inBuffer = AllocBuffer(kInputBufferSize);
    if (!inBuffer) return ARCLHA_NO_MEMORY;
    Buffer outBuffer = AllocBuffer(kChunkSize);
    if (!outBuffer) return ARCLHA_NO_MEMORY;
    uint8_t* in = inBuffer.get();
    TransferOutput output{handle, sink, job, outBuffer.get(),
                          job->outputLimit < 0 ? 0 : job->outputLimit};
    uint8_t* progress = handle->progress;

    int32_t code = ARCLHA_OK;
    bool stop = false;
    while (!stop) {
        // Read a chunk behind the carried bytes.
        uint16_t readLength =
            uint16_t(remainingIn < kChunkSize - carry ? remainingIn : kChunkSize - carry);
        uint8_t* destination = in + carry;
        uint16_t n = 0;
        code = source->read(handle, source, destination, readLength, &n);
        if (code != ARCLHA_OK) break;
        if (n > readLength) n = readLength;
        if (n == 0 && readLength > 0) {
            code = ARCLHA_DATA_ERROR;  // the input ends early
            break;
        }
        bytesRead += uint32_t(n);
        remainingIn -= n;
        const uint8_t isLast = remainingIn <= 0 ? 1 : 0;

        if (job->password != nullptr) {
            code = DecipherChunk(job, destination, uint16_t(n));
            if (code != ARCLHA_OK) break;
        }
        if (job->computeCrc && job->crcOfInput) UpdateCrc(job, destination, uint16_t(n));

        uint32_t available = carry + uint32_t(n);
        carry = 0;
        const uint8_t* codecIn = in;
        CodeAndWrite(&output, &codecIn, &available, isLast);
        if (output.stop) {
            code = output.code;
            break;
        }
        if (available > 0) {
            std::memmove(in, codecIn, available);
            carry = available;
        }
        if (!isLast && progress != nullptr) {
            SetProgress(progress, progressTotal, bytesRead);
            if (ProgressCancelled(progress)) {
                code = ARCLHA_OPERATION_ABORTED;
                stop = true;
            }
        }
    }

    if (job->computeCrc && job->zipCrc) job->crc = ~job->crc;
    return code;
}

uint32_t StoreChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output, uint16_t* outCount,
                    void* /*state*/, uint8_t isLast, uint32_t* ok) {
    uint16_t n = *inCount < *outCount ? *inCount : *outCount;
    if (n > 0) std::memcpy(output, input, n);
    *ok = 1;
    return isLast && n == *inCount ? 1 : 0;
}

void FreeCodecState(void** stateRef, uint32_t /*method*/, uint32_t /*freeEncoderBuffers*/) {
    if (stateRef == nullptr || *stateRef == nullptr) return;
    // The encoder of method 15, once it holds buffers outside its state block, releases
    // them here when freeEncoderBuffers is set.
    platform::Free(*stateRef);
    *stateRef = nullptr;
}

int32_t ReadArchiveData(ArchiveHandle* /*handle*/, ArchiveFile** file, void* destination,
                        uint16_t count, uint16_t* got) {
    if (got != nullptr) *got = 0;
    if (file == nullptr) return ARCLHA_INVALID_PARAMETER;
    // An archive lives in one file on one volume: a short read is the end of the data.
    return ReadArchiveFile(*file, destination, count, got);
}

int32_t ReadArchiveDataExact(ArchiveHandle* handle, ArchiveFile** file, void* destination,
                             uint16_t count) {
    uint16_t got = 0;
    const int32_t r = ReadArchiveData(handle, file, destination, count, &got);
    return (r == ARCLHA_OK && got == count) ? ARCLHA_OK : ARCLHA_BAD_ARCHIVE;
}

}  // namespace arclha
