// One EntryRecord per entry of an open archive, held in the EntryTable (a LIST_* list of
// record pointers in archive order, at most 64000).
#pragma once

#include <cstdint>
#include <memory>

namespace arclha {

struct ArchiveState;

// The one process-wide empty string that `directory` and `comment` point at when they hold
// nothing; never freed.
extern const char kSharedEmpty[1];

constexpr uint16_t kNoEntry = 0xFFFF;
constexpr uint16_t kMaxEntries = 64000;
constexpr int kNameRoom = 260;

// One entry of an open archive. Made by InitEntryRecord and filled by the LHA reader
// (StoreEntry, lha/header_reader.cpp) for an entry read from the file, or by an add
// (ops/add.cpp, ops/add_directory.cpp) for one this library writes; changed by
// ops/change.cpp and moved by the pack. Offsets are bytes from the start of the archive
// file; sizes are bytes. Flags are 0 or 1.
struct EntryRecord {
    // ---- Name and information ----------------------------------------------------------
    // The stored path in two parts: `directory`, backslash-separated with a backslash at its
    // end (owned unless kSharedEmpty), and the file name (at most kNameRoom - 1 bytes and
    // the zero; empty for a folder entry, whose path is all directory).
    const char* directory;
    char name[kNameRoom];
    // Levels 0 and 1: the header's name field held a directory part (else the path came
    // from a directory extended header, or there is none). Set by the reader.
    uint8_t hasDirectory;
    // The entry's comment (ZIP central record, ARC/PAK trailer): owned unless kSharedEmpty.
    // Set by ZipSetFileInfo; an LHA header has no place for one.
    const char* comment;
    // The file's attributes, the low byte as DOS keeps them (0x10 a folder). From the header's
    // attribute byte or attribute extended header, or the source file at an add.
    uint16_t attributes;
    // The last-write time as a local DOS date and time.
    uint16_t dosDate;
    uint16_t dosTime;
    // Level 2: the time as the header stores it (seconds since 1970, UTC), of which
    // dosDate and dosTime are the local form. Also taken from a Unix-time extended header
    // or a level-0 extension area. hasUnixTime is cleared when the time is changed, so that
    // the writer converts the DOS fields anew.
    uint32_t unixTime;
    uint8_t hasUnixTime;
    uint8_t osId;        // the header's operating-system identifier ('M', 'U', ...); 0: none
    uint8_t sizeOver32;  // the original size does not fit 32 bits: listed, not extracted
    uint8_t isLink;      // a symbolic link ("name|target"): listed by its name, never made

    // ---- Sizes, check value and method ---------------------------------------------------
    // The file's size, and the bytes of its packed data (without any header; an enciphered
    // ZIP entry's 12-byte encryption header included). At level 1 without a sizes extended
    // header, the packed size field's count of the extended headers is taken off.
    uint32_t originalSize;
    uint32_t packedSize;
    // The check value of the original data: a CRC-16 for LHA and ARC/PAK entries, the ZIP
    // CRC-32 for ZIP entries (the format row's zipEntries says which).
    uint32_t crc;
    // `method` is the library's method number, the one hosts see (core/method_numbers.h):
    // for an entry read from an LHA archive 0 when its data are stored as they are ("-lh0-",
    // "-lz4-", "-pm0-") and 15 for every other method, whatever its identifier; for an
    // entry added here the method it was written with. `methodDigit` is the method's own
    // variant: for LHA the character after "-lh" (or "-lz", "-pm") less '0' ("-lh5-" gives
    // 5, "-lhd-" gives 52, kDirectoryMethodDigit), which the LHA writer puts back into
    // "-lh?-"; the ARC and ZIP writers fold it into the method byte or the flag bits. An add
    // sets it for the methods it writes: 5 for -lh5-, 0 for stored.
    // The decoder is found by methodId when there is one, else by method.
    uint32_t method;
    uint16_t methodDigit;
    // The method identifier as stored ("-lh5-", "-lz5-", "-pm2-"), zero-terminated; the
    // codec table finds the decoder by it. Set by the reader only: an entry this library
    // made has none, and the writers and the queries name it by methodDigit ("-lh?-").
    char methodId[6];
    // The entry's data are enciphered with the traditional ZIP encryption (ZIP only; set
    // by an add given a password).
    uint8_t encrypted;

    // ---- Where the entry lies --------------------------------------------------------------
    // Where the writer last wrote the entry's header. For an entry the reader found, the
    // same as dataOffset (the reader records no header start; a pack then writes the
    // header anew, never stepping over it).
    uint32_t headerOffset;
    // Where the packed data begin.
    uint32_t dataOffset;
    // The disks holding the header and the data of a spanned archive (currentVolume when
    // they were written; 0 otherwise).
    uint16_t headerVolume;
    uint16_t dataVolume;
    // The header in the file is out of date (a change, a move or a new entry): the next
    // pack writes it anew. Cleared by every header writer.
    uint8_t headerPending;
    // Set for every record by InitEntryRecord (1 in every caller); nothing reads it.
    uint8_t headerChecked;

    // ---- The LHA header's own parts -----------------------------------------------------
    // The header's level (0 to 3), which is the level a rewrite writes it at; a level-3
    // header whose stored bytes cannot be rewritten is built from the record at level 2.
    // For an add, the level the host asked for (0 when it left the choice).
    uint8_t headerLevel;
    // What a header holds besides its fixed fields and the path:
    // - headerExtraSize: the length in bytes of what follows the fixed fields of a level-0
    //   or level-1 base header (the level-0 extension area: an OS byte and a Unix time from
    //   LHa for UNIX, a comment from PMarc), held to 6. The level-0 writer puts that many
    //   bytes back after the CRC; other levels never use them.
    // - headerExtraBytes: the first headerExtraSize of those bytes themselves.
    // - extHeadersSize: the length in bytes of the chain of extended headers, every
    //   header's size added up (at levels 2 and 3 without the name header, which the length
    //   of `name` stands for). Set by the reader and by every LHA header write or rewrite,
    //   so that a pack knows the length of the header in the file (LhaWrittenLength).
    uint16_t headerExtraSize;
    uint8_t headerExtraBytes[6];
    uint16_t extHeadersSize;
    // The header exactly as it stands in the file: the base header and, at level 1, the
    // extended headers that follow it. A rewrite keeps from it what the record does not
    // hold (extended headers of other types, the OS byte). Owned (freed with the record);
    // none for an entry this library made. Set by the reader; replaced by a change that
    // rewrites the stored header (RewriteCopyHeader).
    uint8_t* rawHeader;
    uint32_t rawHeaderLength;

    // ---- Extra data block (ZIP local extra field, ARC/PAK extended record) ------------------
    // Where the entry's extra data block lies and its length in bytes (only the low 16 bits
    // count); set by an add given extra data and by ZipSetFileInfo (WriteExtraData), moved by
    // the pack. extraVolume: the disk it was written on (nothing reads it). An LHA entry
    // has none.
    uint32_t extraOffset;
    uint32_t extraLength;
    uint16_t extraVolume;
};

// A zero-filled record, or null when memory is short.
EntryRecord* AllocEntryRecord();
void InitEntryRecord(EntryRecord* record, uint8_t headerPending, uint8_t headerChecked,
                     const char* name, uint8_t level);
void FreeEntryRecord(EntryRecord* record);
// Replaces `directory` (or `comment`) with an owned copy of text, or the shared empty
// string for an empty text. 0 or 8 (the field is unchanged then).
int32_t SetRecordDirectory(EntryRecord* record, const char* text);
int32_t SetRecordComment(EntryRecord* record, const char* text);
// Replaces `rawHeader` with an owned copy of the length bytes (none for length 0). 0 or 8
// (the field is unchanged then).
int32_t SetRecordRawHeader(EntryRecord* record, const uint8_t* bytes, uint32_t length);

struct EntryRecordDeleter {
    void operator()(EntryRecord* record) const { FreeEntryRecord(record); }
};
using EntryRecordPtr = std::unique_ptr<EntryRecord, EntryRecordDeleter>;

// 0, or 8 (the caller still owns the record then).
int32_t InsertEntry(ArchiveState* state, uint16_t index, EntryRecord* record);
// 0, or 87 when index is not in the table.
int32_t RemoveEntry(ArchiveState* state, uint16_t index);
void FreeEntryTable(ArchiveState* state);
// The record at index (index below entryCount).
EntryRecord* EntryAt(const ArchiveState* state, uint16_t index);
// The index of the last entry whose stored path equals name (ignoring case), or kNoEntry.
// Through the name index (core/name_index.h); by a scan when it cannot be built.
uint16_t FindEntryByName(const ArchiveState* state, const char* name);
// The same answer by comparing every entry from the last down: no memory needed.
uint16_t FindEntryByScan(const ArchiveState* state, const char* name);

}  // namespace arclha
