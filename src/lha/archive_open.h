// Opening an LHA archive: skipping a self-extractor stub, the file's stamp, the scan.
#pragma once

#include <cstdint>

#include "core/archive_state.h"
#include "platform/platform.h"

namespace arclha {

// Finds where the archive's data begin, takes the file's stamp and reads the EntryTable;
// on success `dataEnd` is where the scan stopped.
int32_t OpenLhaArchive(const char* path, ArchiveHandle* handle);
// The offset at which data appended to a PE image begin, or 0 when it cannot be worked out.
uint32_t PeImageEnd(platform::OsFile file);
// A file's DOS date and time (last write, UTC as listed), size and attributes; each output
// optional. 0 or the system's error code.
int32_t GetFileStamp(const char* path, uint16_t* dosDate, uint16_t* dosTime, uint32_t* size,
                     uint32_t* attributes);

}  // namespace arclha
