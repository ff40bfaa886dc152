// Deleting entries and changing entry information.
// Nothing is compacted here: deleted and replaced bytes stay as dead space until the next
// pack, and the space counters tell the pack how much room the trailer needs. A header read
// from the archive is rewritten when the change is made, with only the fields it names
// (lha/header_rewrite.h); the pack then writes it as it stands.
#pragma once

#include <cstdint>

#include "core/archive_state.h"
#include "core/entry_record.h"

namespace arclha {

// The information classes ZipSetFileInfo changes.
constexpr int32_t kInfoComment = 5;
constexpr int32_t kInfoName = 7;
constexpr int32_t kInfoDirectory = 8;
constexpr int32_t kInfoTimeDate = 9;
constexpr int32_t kInfoExtra = 13;
constexpr int32_t kInfoAttributes = 14;

// The work of ZipDeleteFile and ZipSetFileInfo under the writer's lock.
int32_t DeleteEntry(ArchiveHandle* handle, const char* name, uint16_t index);
int32_t SetFileInfoByPath(ArchiveHandle* handle, const char* name, const char* directory,
                          uint16_t index, int32_t infoClass, const void* buffer, uint32_t length);

// The work of ZipSetFileInfo once the record is found. length counts 16 bits.
int32_t SetEntryInfo(ArchiveHandle* handle, EntryRecord* record, int32_t infoClass,
                     const void* buffer, uint16_t length);
// Gives the record a new directory and name. A path that no longer fits the entry's header
// writes the entry anew at dataEnd; otherwise the header is rewritten by the next pack. On
// failure the record and the file's length are as they were.
int32_t ChangeEntryPath(ArchiveHandle* handle, EntryRecord* record, const char* directory,
                        const char* name);
// Writes the new record's header and packed data anew at dataEnd and commits the new end;
// the old copy becomes dead space (kept as such in the counters unless keepOld). On failure
// the file is cut back to its former length.
int32_t RewriteEntry(ArchiveHandle* handle, const EntryRecord* oldRecord, EntryRecord* newRecord,
                     uint32_t keepOld);
}  // namespace arclha
