// An archive format is a row of this table: what the writers need to know of it, so that
// code which writes entries and trailers asks the table instead of the archive type. The
// LHA row lives beside the LHA header code, the ZIP and ARC/PAK rows in formats/, and
// formats/formats.h finds the row of an archive type.
#pragma once

#include <cstdint>

#include "core/archive_state.h"
#include "core/entry_record.h"
#include "io/archive_file.h"

namespace arclha {

// Where an entry's extra data block lives: nowhere (the format has none), inside its
// header (a ZIP local header's extra field), or in the trailer (ARC/PAK extended records).
enum class ExtraPlace : uint8_t { kNone, kHeader, kTrailer };

// writeHeader's flags. Copy extra: the record's extra block (from the archive file, at
// extraOffset) is copied after the header. Hidden: the header is written so that a scan of
// the archive stops at it, as at the archive's end, until revealHeader.
constexpr uint32_t kHeaderCopyExtra = 1;
constexpr uint32_t kHeaderHidden = 2;

struct ArchiveFormat {
    ArchiveType archiveType;
    // 0 when the record's header can be written and read back, else the code the writer
    // would refuse it with (before anything is written).
    int32_t (*checkHeader)(const ArchiveState* state, const EntryRecord* record);
    // The length of the header written for the record (a ZIP local header with its name
    // and extra field).
    uint32_t (*headerLength)(const ArchiveState* state, const EntryRecord* record);
    // Writes the record's header at the position of *file, which is left after it; records
    // headerOffset and clears headerPending. flags: kHeaderCopyExtra, kHeaderHidden. 0 or a
    // code.
    int32_t (*writeHeader)(ArchiveHandle* handle, ArchiveFile** file, EntryRecord* record,
                           uint32_t flags);
    // The bytes the record takes in the trailer (a central-directory record; extended
    // records); 0 for formats without a trailer.
    uint32_t (*trailerRecordSize)(const ArchiveState* state, const EntryRecord* record);
    // Writes the trailer at the position of *file from the entryCount records of the list
    // (null for an empty archive). 0 or a code.
    int32_t (*writeTrailer)(ArchiveHandle* handle, ArchiveFile** file, EntryRecord* const* records);
    // The local-header check a writing call runs once before the first change; may be null.
    int32_t (*checkLocalHeaders)(ArchiveHandle* handle);
    // The trailer lists the entries in the table's order (else in file order).
    bool trailerInTableOrder;
    // The length of the header the writer last wrote for the record, which a pack steps
    // over while it is unchanged; null when that is headerLength.
    uint32_t (*writtenLength)(const ArchiveState* state, const EntryRecord* record);
    ExtraPlace extraPlace;
    // The bytes the trailer puts in front of each extra block it holds.
    uint32_t trailerExtraHead;
    // The header holds the entry's whole path, so a longer path needs a longer header (else
    // the header keeps a name of fixed room and the path lives in the trailer).
    bool pathInHeader;
    // Entry CRCs are the ZIP CRC-32 (else CRC-16), and entries may be enciphered with the
    // traditional ZIP encryption.
    bool zipEntries;
    // Folders are recorded as entries of their own.
    bool folderEntries;

    // ---- What the operations ask of the type ----------------------------------------
    // The method numbers ZipAddFile(Ex) accepts, 0-terminated (kMethodDefault among them
    // stands for defaultMethod).
    const uint32_t* methods;
    uint32_t defaultMethod;
    // Entries are named by the short (8.3) form of the source's name.
    bool shortNames;
    // An archive created on removable media may span disks.
    bool spansVolumes;
    // Entries and their data end the file, nothing after them: a pack with nothing to move
    // only cuts the end, and a close without a pack gives back the room grown for one.
    bool entriesEndFile;
    // Where readers find entries by scanning their headers: writes the first byte of a header
    // written with kHeaderHidden, the last write that makes a new entry part of the archive.
    // Null where a header needs no hiding (the entries are found through the trailer, which
    // is written at the pack).
    int32_t (*revealHeader)(ArchiveFile** file, EntryRecord* record);
};

}  // namespace arclha
