// ARC/PAK records: the 29-byte entry header with its 8.3 name, and the trailer of ArchiveTypes
// 1 and 2 (the end-of-archive mark, extended records for what the entry header cannot hold,
// the closing pair). ArchiveType 5 writes the same headers and no trailer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/archive_format.h"
#include "core/archive_state.h"
#include "core/entry_record.h"
#include "io/archive_file.h"

namespace arclha {

constexpr uint32_t kArcHeaderSize = 29;
// The name field of the entry header: at most 12 characters and the terminating zero.
constexpr size_t kArcNameField = 13;
// The head of an extended record: mark, type, entry number (2 bytes), data length (4).
constexpr uint32_t kArcRecordHeadSize = 8;

constexpr uint8_t kArcMark = 0x1A;
constexpr uint8_t kArcRecordMark = 0xFE;
// Extended record types.
constexpr uint8_t kArcRecordComment = 1;
constexpr uint8_t kArcRecordDirectory = 2;
constexpr uint8_t kArcRecordExtra = 5;

// The header's method byte for the record's method: 2 for stored data; 0xFF for a method
// the format has no code for.
uint8_t ArcMethodByte(uint32_t method, uint16_t methodDigit);

// The 8.3 name the header holds, zero-filled into out (kArcNameField bytes). A name that is
// already a valid 8.3 name is copied unchanged; any other is shortened to the letters,
// digits and DOS name punctuation it holds, the base cut at 8 bytes and the extension (after
// the last dot that does not start the name) at 3. A space is stored as the byte 0x1F.
void BuildShortName(const char* name, char* out);

// The record's 29-byte header into out.
void BuildArcHeader(const EntryRecord* record, uint8_t* out);
// Writes the record's header at the position of the file, which is left after it. Sets
// headerOffset and clears headerPending. 0 or the write's code.
int32_t WriteArcHeaderTo(ArchiveFile* file, EntryRecord* record);
// The same at the position of the archive's own file.
int32_t WriteArcHeader(ArchiveHandle* handle, EntryRecord* record);

// The bytes the record's extended records take in the trailer: its directory, extra data
// block and comment, each as a record of 8 bytes and its data, none for an empty one.
uint32_t ArcTrailerRecordSize(const EntryRecord* record);
// Writes the trailer of ArchiveTypes 1 and 2 at the position of *file, which is left after
// it: 1A 00; the archive's comment and extra data records (entry number 0); for the
// entryCount records of the list, numbered from 1 in its order, each one's directory,
// comment and extra data records; then FE 00. An extra data block is copied from the
// archive file and its offset is set to its place in the trailer. records may be null when
// the archive has no entries. 0 or the first failing call's code (a short read
// of an extra block is 25, 8 when no copy buffer can be had).
int32_t WriteArcTrailer(ArchiveHandle* handle, ArchiveFile** file, EntryRecord* const* records);

// The rows of ArchiveTypes 1 (ARC), 2 (PAK) and 5 (ARC headers without a trailer).
extern const ArchiveFormat kArcFormat;
extern const ArchiveFormat kPakFormat;
extern const ArchiveFormat kArcNoTrailerFormat;

}  // namespace arclha
