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

struct EntryRecord {
    uint8_t headerPending;
    uint8_t headerChecked;
    uint8_t encrypted;
    uint8_t headerLevel;
    uint32_t crc;
    uint32_t headerOffset;
    uint32_t originalSize;
    uint16_t headerExtraSize;
    uint16_t methodDigit;
    uint16_t extHeadersSize;
    uint16_t attributes;
    uint16_t headerVolume;
    const char* directory;  // owned unless kSharedEmpty
    const char* comment;    // owned unless kSharedEmpty
    uint16_t dosDate;
    uint16_t dosTime;
    char name[kNameRoom];
    uint32_t method;
    uint32_t dataOffset;
    uint32_t packedSize;
    uint16_t dataVolume;
    uint32_t extraOffset;
    uint32_t extraLength;
    uint16_t extraVolume;
    uint8_t hasDirectory;
    uint8_t headerExtraBytes[6];
    // Level 2: the time as the header stores it (seconds since 1970, UTC), of which
    // dosDate and dosTime are the local form. hasUnixTime is cleared when the time is
    // changed, so that the writer converts the DOS fields anew.
    uint32_t unixTime;
    uint8_t hasUnixTime;

    // ---- What a header read from the archive holds beyond the fields above ----------
    // The method identifier as stored ("-lh5-", "-lz5-", "-pm2-"), zero-terminated; the
    // codec table finds the decoder by it. Set by the reader, and by an add for the
    // method it wrote.
    char methodId[6];
    // The header exactly as it stands in the file: the base header and, at level 1, the
    // extended headers that follow it. A rewrite keeps from it what the record does not
    // hold (extended headers of other types, the OS byte). Owned (freed with the record);
    // none for an entry this library made. Set by the reader.
    uint8_t* rawHeader;
    uint32_t rawHeaderLength;
    uint8_t osId;        // the header's operating-system identifier ('M', 'U', ...); 0: none
    uint8_t sizeOver32;  // the original size does not fit 32 bits: listed, not extracted
    uint8_t isLink;      // a symbolic link ("name|target"): listed by its name, never made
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
uint16_t FindEntryByName(const ArchiveState* state, const char* name);

}  // namespace arclha
