// The ZIP records an archive of ArchiveType 3 is made of: the local header in front of each
// entry's data, the central-directory record of each entry and the end-of-central-directory
// record, in the published layout (every number little-endian), and the ZIP row of the
// format table.
//
// An entry's stored name is its directory followed by its name, every backslash turned
// into "/" (walked by characters, so that a trail byte of a double-byte character is never
// taken for a separator). Its extra data block lives in the archive file at extraOffset
// (extraLength bytes, of which the low 16 bits count); the writers copy it from there, and
// extraOffset then names the copy.
//
// The writers refuse, before they write a byte, a record whose lengths do not fit the
// records' 16-bit fields, and an entry without any stored name, which no reader could use.
#pragma once

#include <cstdint>

#include "core/archive_state.h"
#include "core/entry_record.h"
#include "core/archive_format.h"
#include "io/archive_file.h"

namespace arclha {

constexpr uint32_t kZipLocalSignature = 0x04034B50;
constexpr uint32_t kZipCentralSignature = 0x02014B50;
constexpr uint32_t kZipEndSignature = 0x06054B50;
constexpr uint16_t kZipLocalHeaderSize = 30;
constexpr uint16_t kZipCentralHeaderSize = 46;
constexpr uint16_t kZipEndRecordSize = 22;
// The fields both header kinds share, at offset 4 of the local header and 6 of the
// central record: version needed (2), flags (2), method (2), DOS time (2), DOS date (2),
// CRC-32 (4), compressed size (4), uncompressed size (4), name length (2), extra length (2).
constexpr uint16_t kZipCommonFieldsSize = 26;
constexpr uint16_t kZipCommonInLocal = 4;
constexpr uint16_t kZipCommonInCentral = 6;
constexpr uint8_t kZipVersionMadeBy = 20;
constexpr uint8_t kZipHostMsdos = 0;

// Bytes of the stored name: length of directory + length of name.
uint32_t ZipStoredNameLength(const EntryRecord* record);
// The 26 common-field bytes of the record into block (the extra length field given apart).
void FillZipFields(const EntryRecord* record, uint8_t* block, uint16_t extraLength);

// 0 when the record's ZIP records can be written: 206 when its stored name passes 65535
// bytes, 87 when it has no stored name at all or its comment passes 65535 bytes.
int32_t CheckZipHeader(const ArchiveState* state, const EntryRecord* record);
// 30 + stored name + extra data: the local header as WriteZipLocalHeader writes it.
uint32_t ZipLocalHeaderLength(const ArchiveState* state, const EntryRecord* record);
// 46 + stored name + extra data + comment: the record's central-directory record.
uint32_t ZipCentralRecordSize(const ArchiveState* state, const EntryRecord* record);

// Writes text (a directory, a name) at the position of *file with every backslash made "/";
// nothing for an empty text. 0 or the write's code.
int32_t WriteZipPath(ArchiveHandle* handle, ArchiveFile** file, const char* text);

// Writes the record's local header at the position of *file: 30 bytes, the stored name and,
// with kHeaderCopyExtra in flags, the extra data block copied from extraOffset (which then
// names the copy). Sets headerOffset to the position, headerVolume to the archive's currentVolume and
// clears headerPending (also when a write then fails). *file is left after the header.
// 0, CheckZipHeader's refusal (nothing written, the record unchanged), or a code.
int32_t WriteZipLocalHeader(ArchiveHandle* handle, ArchiveFile** file, EntryRecord* record,
                            uint32_t flags);
// Writes the record's central-directory record at the position of *file: 46 bytes, the
// stored name, the extra data block (copied; extraOffset then points into the directory) and
// the comment. *size, when given, receives the record's size, also on failure. 0,
// CheckZipHeader's refusal (nothing written) or a code.
int32_t WriteZipCentralRecord(ArchiveHandle* handle, ArchiveFile** file, EntryRecord* record,
                              uint32_t* size);
// Writes the central directory at the position of *file: the records of the entryCount
// entries of the list in list order (records may be null when there are none), then the end
// record and the archive comment. Every record and the archive comment are checked before
// anything is written (87 or 206 then, nothing written). directoryOffset becomes the
// directory's offset once every central record is written, also when the end record then
// fails. 0 or a code.
int32_t WriteZipDirectory(ArchiveHandle* handle, ArchiveFile** file, EntryRecord* const* records);

// Every record is made with headerChecked set, so no local header is ever read back: sets
// the archive's headersChecked and returns 0, whatever the ArchiveType.
int32_t CheckZipLocalHeaders(ArchiveHandle* handle);

// The ZIP row of the format table.
extern const ArchiveFormat kZipFormat;

}  // namespace arclha
