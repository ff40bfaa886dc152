// Writing entry headers and archive trailers, chosen by the archive's ArchiveType, and the
// LHA header writer (levels 0, 1 and 2, in the layout the header reader reads).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/archive_format.h"
#include "core/archive_state.h"
#include "core/entry_record.h"
#include "io/archive_file.h"
#include "lha/lha_format.h"

namespace arclha {

// The methodDigit of a directory entry ("-lhd-").
constexpr uint16_t kDirectoryMethodDigit = 52;
// Room for the longest LHA header that can be read back (a level-1 header with a
// 252-character name and a 255-character directory).
constexpr size_t kLhaHeaderRoom = 600;

// What the header reader reads back: its one-byte size fields stand for values up to these.
// The size byte of a level-0 or level-1 header counts the base header too (22 or 25
// bytes): what it leaves for the name field and the bytes after it.
constexpr size_t kLhaMaxLevel0Path = 255 - lha::kH0BaseSize;  // name field and extension area
constexpr size_t kLhaMaxLevel1Name = 255 - lha::kH1BaseSize;  // name field and extra bytes
constexpr size_t kLhaMaxDirectoryData = 255;                  // a directory extended header's data
constexpr size_t kLhaMaxLevel2Total = 285;
constexpr size_t kLhaLevel2Unreadable = 256;  // its first size byte is 0: "no header"

// A record that holds the header it was read with (rawHeader) is written with those bytes,
// as they stand: a change rewrites them when it is made (see header_rewrite.h). Every other
// record's header is built from its fields.

// 0 when the record's LHA header reads back as written; 206 when its path does not fit
// the header's size fields (level 0: name and directory with the extra bytes above 255;
// level 1: a name above 252 or a directory above 255; level 2: a total above 285 or of
// exactly 256); 87 for a level above 2, a file entry without a name or a method identifier
// that is none. A record with its stored header: 0.
int32_t CheckLhaHeader(const EntryRecord* record);
// The length of the LHA header the writer gives the record, extended headers included.
uint32_t LhaHeaderLength(const EntryRecord* record);
// Builds the record's header into out (kLhaHeaderRoom bytes) and sets extHeadersSize; a
// stored header is copied as it stands. The length, or 0 when CheckLhaHeader refuses the
// record or a stored header does not fit out (out is then not written).
uint32_t BuildLhaHeader(EntryRecord* record, uint8_t* out);
// The directory as a header stores it (its length does not change): every backslash that
// is a whole character becomes separator, so that the second byte of a double-byte
// character is never taken for one.
void PutLhaDirectory(const char* directory, uint8_t separator, uint8_t* out);

// Writes the record as an LHA header at the archive file's position, which is left after
// it. Sets headerOffset, clears headerPending and sets extHeadersSize (a stored header keeps
// the value it was read with). 0, the refusal of CheckLhaHeader (nothing written, the
// record unchanged) or the write's code.
int32_t WriteLhaHeader(ArchiveHandle* handle, EntryRecord* record);
// The same at the position of another file (a packed copy of the archive); hidden writes the
// header's first byte as 0, so that a scan stops there as at the archive's end.
int32_t WriteLhaHeaderTo(ArchiveFile* file, EntryRecord* record, bool hidden);
// Writes the first byte of the record's header, written hidden at headerOffset, which makes
// the entry part of the archive. Leaves the file after that byte. 0 or a code.
int32_t RevealLhaHeader(ArchiveFile* file, EntryRecord* record);

// The LHA row of the archive-format table.
extern const ArchiveFormat kLhaFormat;

}  // namespace arclha
