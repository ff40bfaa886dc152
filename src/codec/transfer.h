// The transfer engine: every byte of entry data, in either direction, moves through
// RunTransfer in chunks of at most 4096 bytes, through a codec, with the CRC of the
// uncompressed data, the output limit, the process-wide maximum extract size and abort
// signal, progress and the ProgressBlock's cancel field.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "core/archive_state.h"
#include "io/archive_file.h"

namespace arclha {

constexpr uint16_t kChunkSize = 4096;
constexpr uint16_t kInputBufferSize = 4100;

// 0 when all count bytes were taken, or a code (as WriteArchiveExact).
using WriteRoutine = int32_t (*)(ArchiveFile* file, const void* source, uint16_t count);

// Where a transfer reads: the archive (through the volume calls, and positioned again
// before each chunk, as something else may move the archive between chunks), or a plain
// file such as a source being added. Made by ArchiveSource or FileSource.
struct TransferSource {
    ArchiveFile** file;
    // 0 or a code; `got` receives the bytes read (fewer at the end of the data).
    int32_t (*read)(ArchiveHandle* handle, TransferSource* source, uint8_t* destination,
                    uint16_t count, uint16_t* got);
    uint32_t started;  // the archive: a chunk has been read, and volume and offset say
    uint16_t volume;   // where the next one begins
    int32_t offset;
};

// Where a transfer writes: the archive (through the volume calls, each chunk written back
// on a removable disk), or a plain file through its write routine. Made by ArchiveSink or
// FileSink.
struct TransferSink {
    ArchiveFile** file;
    // 0 when all count bytes were written, or a code.
    int32_t (*write)(ArchiveHandle* handle, TransferSink* sink, const uint8_t* bytes,
                     uint16_t count);
    WriteRoutine fileWrite;  // a plain file's write routine
};

TransferSource ArchiveSource(ArchiveFile** archive);
TransferSource FileSource(ArchiveFile** file);
TransferSink ArchiveSink(ArchiveFile** archive);
TransferSink FileSink(ArchiveFile** file, WriteRoutine write);

// One transfer. The caller zero-fills it and sets it field by field; RunTransfer updates
// crc, outputCount and keys.
struct TransferJob {
    void* codecState;      // handed to every codec call; none for the store codec
    const char* password;  // not none when the input is enciphered: deciphered as it is read
    uint32_t computeCrc;
    uint32_t crcOfInput;  // the CRC is of the bytes read (the data being added), else of the
                          // bytes written (the data being extracted)
    uint32_t zipCrc;      // the ZIP CRC-32 instead of CRC-16
    uint32_t crc;         // the result: CRC-16 zero-extended, or CRC-32
    int32_t inputSize;    // bytes to read from the input
    int32_t outputLimit;  // most bytes to write; output beyond it is cut off
    int32_t outputCount;  // bytes written so far
    uint32_t keys[3];     // traditional-encryption keys of an enciphered entry
    CodecFunction codec;
};

// Moves inputSize bytes from the source through the codec to the sink. 0 or a code.
int32_t RunTransfer(ArchiveHandle* handle, TransferSource* source, TransferSink* sink,
                    TransferJob* job);

// The codec of stored data: copies what fits and leaves both counts as they were, so that
// the engine takes every chunk as consumed and a full room as produced (the output limit
// cuts the last chunk to the entry's size).
uint32_t StoreChunk(const uint8_t* input, uint16_t* inCount, uint8_t* output, uint16_t* outCount,
                    void* state, uint8_t isLast, uint32_t* ok);

// Frees the codec state that stateRef holds and sets it to none. freeEncoderBuffers is set
// after adding, when the encoder of method 15 also holds buffers of its own.
void FreeCodecState(void** stateRef, uint32_t method, uint32_t freeEncoderBuffers);

// 0 or a code; `got` receives the bytes read (fewer at the end of the file). count <= 4096.
int32_t ReadArchiveData(ArchiveHandle* handle, ArchiveFile** file, void* destination,
                        uint16_t count, uint16_t* got);
// 0 when all count bytes were read, else -258.
int32_t ReadArchiveDataExact(ArchiveHandle* handle, ArchiveFile** file, void* destination,
                             uint16_t count);

// Deciphers the bytes of an enciphered entry in place with job->keys (the traditional ZIP
// cipher, keys set up by the entry's encryption header). 0.
int32_t DecipherChunk(TransferJob* job, uint8_t* bytes, uint16_t count);

}  // namespace arclha
