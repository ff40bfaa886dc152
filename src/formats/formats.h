// The archive-format table: the row of each archive type, and the calls that write an
// entry's header and an archive's trailer through it.
#pragma once

#include <cstdint>

#include "core/archive_format.h"

namespace arclha {

// The row of the archive type; null for a type without one.
const ArchiveFormat* FormatOf(int32_t archiveType);

// 0 when WriteEntryHeader can write the record's header for the archive's type, else the
// code it would refuse it with (before anything is written); 87 for an unknown type.
int32_t CheckEntryHeader(const ArchiveState* state, const EntryRecord* record);
// The length of the header WriteEntryHeader writes for the record.
uint32_t EntryHeaderLength(const ArchiveState* state, const EntryRecord* record);
// The bytes the record takes in the archive's trailer (0 for formats without one).
uint32_t TrailerRecordSize(const ArchiveState* state, const EntryRecord* record);

// Writes the record's header at the position of *file, or steps over it when the header
// there is the record's own and unchanged (headerPending clear and headerOffset equal to the
// position). flags: kHeaderCopyExtra asks the ZIP writer to copy the entry's extra data
// block after its local header; kHeaderHidden writes the header so that a scan stops at it
// until RevealEntryHeader. 0 or a code; 87 for an unknown type.
int32_t WriteEntryHeader(ArchiveHandle* handle, ArchiveFile** file, EntryRecord* record,
                         uint32_t flags);
// True when the archive's type writes hidden headers that RevealEntryHeader must reveal.
bool HidesNewHeaders(const ArchiveState* state);
// Makes the record's header, written hidden at headerOffset, part of the archive; the file
// is left at an undefined position. 0 (also for types that hide nothing) or a code.
int32_t RevealEntryHeader(ArchiveHandle* handle, ArchiveFile** file, EntryRecord* record);
// Writes the archive's trailer at the position of *file from the entryCount records of the
// list (null for none).
int32_t WriteArchiveTrailer(ArchiveHandle* handle, ArchiveFile** file, EntryRecord* const* records);
// Runs the format's local-header check once (it sets headersChecked). 0 or a code.
int32_t CheckLocalHeaders(ArchiveHandle* handle);

}  // namespace arclha
