// Adding a file from disk to an open archive as a new entry, and the small routines of the
// method table and of the source file's time.
#pragma once

#include <cstdint>
#include <memory>

#include "core/archive_format.h"
#include "core/archive_state.h"
#include "core/entry_record.h"
#include "io/archive_file.h"
#include "platform/platform.h"

namespace arclha {

// 0 when the archive type of the row accepts the method number, else 87 (also for no row).
int32_t ValidateMethod(const ArchiveFormat* format, uint32_t method);
// What method 1 becomes for the row's archive type.
uint32_t DefaultMethod(const ArchiveFormat* format);
// A DOS date and time read as UTC, in local time; date 0x21 and time 0 when a step fails.
void ToLocalDosTime(uint16_t dosDate, uint16_t dosTime, uint16_t* localDate, uint16_t* localTime);

// Writes the entry whose record the caller has appended to the table: 0 or a code, with the
// archive file exactly as before on failure. *skipped is set when the source is the archive
// itself and nothing was written.
int32_t WriteNewEntry(ArchiveHandle* handle, EntryRecord* record, const char* sourcePath,
                      const char* password, const void* extra, uint16_t extraLength, bool* skipped);

}  // namespace arclha
