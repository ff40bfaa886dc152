// Reads LHA entry headers (levels 0, 1 and 2) into EntryRecords.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/archive_state.h"
#include "core/entry_record.h"
#include "core/little_endian.h"

namespace arclha {

// Reads one header at the archive file's position into a prepared record. 0 with
// *notHeader 0: an entry was read and the file is positioned after its packed data; 0 with
// *notHeader 1: the bytes there are no header; or a code.
int32_t ReadLhaHeader(ArchiveHandle* handle, EntryRecord* record, uint8_t* notHeader);
// Sets the ArchiveType to 4 and builds the EntryTable from the file's position. On success
// the file is positioned at the first byte that is not a header.
int32_t ScanLhaEntries(ArchiveHandle* handle);

uint8_t HeaderByteSum(const uint8_t* bytes, size_t count, uint8_t start);
uint16_t BaseHeaderSize(uint8_t level, uint8_t nameLength);
int CheckEntryName(const char* name, EntryRecord* record);

}  // namespace arclha
