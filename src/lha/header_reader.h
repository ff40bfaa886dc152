// Reads LHA entry headers (levels 0 to 3) into EntryRecords.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/archive_state.h"
#include "core/entry_record.h"
#include "core/little_endian.h"
#include "io/archive_file.h"

namespace arclha {

// Reads one header at the archive file's position into a prepared record. 0 with
// *notHeader 0: an entry was read and the file is positioned after its packed data; 0 with
// *notHeader 1: the bytes there are no header; or a code.
int32_t ReadLhaHeader(ArchiveHandle* handle, EntryRecord* record, uint8_t* notHeader);
// Sets the ArchiveType to 4 and builds the EntryTable from the file's position. On success
// the file is positioned at the first byte that is not a header.
int32_t ScanLhaEntries(ArchiveHandle* handle);

// The bytes of a header being read; grown as its sizes ask, up to kMaxHeaderBytes.
struct HeaderBuffer {
    uint8_t* bytes = nullptr;
    uint32_t room = 0;
    HeaderBuffer() = default;
    HeaderBuffer(const HeaderBuffer&) = delete;
    HeaderBuffer& operator=(const HeaderBuffer&) = delete;
    ~HeaderBuffer();
};

// Reads the header at the file's position into the buffer as far as its sizes say, each
// checked before it drives a read: 0 with *length its bytes (0: no header there, the
// position then anywhere in what was read), or a code.
int32_t ReadWholeHeader(ArchiveFile* file, HeaderBuffer* buffer, uint32_t* length);

uint8_t HeaderByteSum(const uint8_t* bytes, size_t count, uint8_t start);
uint16_t BaseHeaderSize(uint8_t level, uint8_t nameLength);

}  // namespace arclha
