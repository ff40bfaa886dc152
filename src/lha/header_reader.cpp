// LHA entry headers, levels 0, 1 and 2, read into EntryRecords.
//
// Every size read from a header is checked against the buffer it indexes and against the
// file before it drives a read: a damaged or hostile archive gets a code, never a read
// outside a buffer or an endless walk.
#include "lha/header_reader.h"

#include <cstring>

#include "arclha.h"
#include "codec/crc.h"
#include "io/archive_file.h"
#include "lha/lha_format.h"
#include "lha/lha_time.h"
#include "platform/platform.h"
#include "text/names.h"

namespace arclha {

namespace {

using namespace lha;

constexpr uint16_t kHeaderRoom = 570;
// Every level's fixed fields and the name length of levels 0 and 1.
constexpr uint16_t kFirstRead = kH0Name;
constexpr uint16_t kMaxLevel2Name = 266;
constexpr uint16_t kMaxDirectoryData = 255;

// What one header yields before it is stored in the record.
struct Parsed {
    uint8_t bytes[kHeaderRoom];
    char storedName[kMaxLevel2Name + 1];
    char directory[kDirectoryRoom + 1];  // 255 bytes of extended-header data and a "\\"
    char fileName[kNameRoom];
    uint32_t packedSize;
    uint8_t attributes;
    bool isDirectory;
};

// Outcome of one level's reader: go on filling the record, the block is no header, or a
// code.
enum class Step { kEntry, kNotHeader, kCode };

struct Result {
    Step step;
    int32_t code;
};

constexpr Result kEntry{Step::kEntry, 0};
constexpr Result kNotHeader{Step::kNotHeader, 0};
constexpr Result Code(int32_t code) {
    return {Step::kCode, code};
}

bool IsMethodChar(uint8_t c) {
    return (c >= '0' && c <= '9') || c == 'd';
}

// Bytes 1 to 4 of the method identifier "-lh?-" (a level-2 header's first byte is not
// checked).
bool IdentifierTailValid(const uint8_t* id) {
    return (id[1] == 'l' || id[1] == 'L') && (id[2] == 'h' || id[2] == 'H') &&
           IsMethodChar(id[3]) && id[4] == '-';
}

// Directory data of a type-2 extended header: a leading 0xFF dropped, every other 0xFF
// (as a whole character, not the second byte of a double-byte one) made a backslash. Some
// programs leave out the final separator; one is added so that the stored path keeps the
// directory apart from the file name.
void TakeDirectory(const uint8_t* data, uint16_t length, char* out) {
    if (length > 0 && data[0] == kExtPathSeparator) {
        ++data;
        --length;
    }
    std::memcpy(out, data, length);
    out[length] = '\0';
    for (char* p = out; *p != '\0'; p = const_cast<char*>(platform::CharNext(p))) {
        if (static_cast<uint8_t>(*p) == kExtPathSeparator) *p = '\\';
    }
    AppendBackslash(out);
}

// Level-1 extended headers follow the base header in the file. Each consumes its whole
// size (at least 4 bytes) and must end inside the file, so the chain cannot loop or read
// past the end; their total is part of the packed-size field and cannot exceed it.
Result ReadLevel1Extensions(ArchiveFile* file, Parsed* h, uint16_t firstSize, EntryRecord* record) {
    uint32_t total = 0;
    uint16_t size = firstSize;
    while (size != 0) {
        if (size <= kExtOverhead) return Code(ARCLHA_BAD_ARCHIVE);
        const int32_t position = ArchiveFilePosition(file);
        if (int64_t(position) + size > int64_t(file->logicalSize)) {
            return Code(ARCLHA_BAD_ARCHIVE);
        }
        total += size;
        if (total > h->packedSize || total > 0xFFFF) return Code(ARCLHA_BAD_ARCHIVE);

        uint8_t type = 0;
        int32_t r = ReadArchiveExact(file, &type, 1);
        if (r != 0) return Code(r);
        const uint16_t length = uint16_t(size - kExtOverhead);
        if (type == kExtDirectory) {
            if (length > kMaxDirectoryData) return Code(ARCLHA_BAD_ARCHIVE);
            uint8_t data[kMaxDirectoryData];
            r = ReadArchiveExact(file, data, length);
            if (r != 0) return Code(r);
            TakeDirectory(data, length, h->directory);
        } else if (type == kExtAttributes) {
            if (length != 2) return Code(ARCLHA_BAD_ARCHIVE);
            uint8_t data[2];
            r = ReadArchiveExact(file, data, 2);
            if (r != 0) return Code(r);
            h->attributes = data[0];
        } else {
            const int32_t target = position + 1 + length;
            r = SeekCode(SeekArchiveFile(file, length, platform::kSeekCurrent), target);
            if (r != 0) return Code(r);
        }
        uint8_t next[2];
        r = ReadArchiveExact(file, next, 2);
        if (r != 0) return Code(r);
        size = GetLe16(next);
    }
    record->extHeadersSize = uint16_t(total);
    h->packedSize -= total;
    return kEntry;
}

Result ReadLevel01(ArchiveFile* file, Parsed* h, uint8_t level, EntryRecord* record) {
    uint8_t* b = h->bytes;
    const uint16_t size =
        b[kH0HeaderSize] < kH0ShortestSize ? uint16_t(b[kH0HeaderSize] + 256) : b[kH0HeaderSize];
    const uint8_t nameLength = b[kH0NameLength];
    const uint16_t base = BaseHeaderSize(level, nameLength);
    if (b[kMethod] != '-' || size < base) return kNotHeader;

    const uint16_t extra = uint16_t(size - base);
    record->headerExtraSize = extra;
    if ((level == 0 && extra > kH0MaxExtra) || (level == 1 && extra > 0)) {
        return Code(ARCLHA_BAD_ARCHIVE);
    }
    // The header is size + 2 bytes (at most 279), 22 of them read already.
    int32_t r = ReadArchiveExact(file, b + kFirstRead, uint16_t(size + 2 - kFirstRead));
    if (r != 0) return Code(r);
    std::memcpy(record->headerExtraBytes, b + H0ExtraAt(nameLength), extra);

    std::memcpy(h->storedName, b + kH0Name, nameLength);
    h->storedName[nameLength] = '\0';
    if (!h->isDirectory) {
        if (HeaderByteSum(b + kMethod, size, 0) != b[kH0Checksum]) return kNotHeader;
        record->crc = GetLe16(b + H0CrcAt(nameLength));
        if (!CheckEntryName(h->storedName, record)) return Code(ARCLHA_BAD_ARCHIVE);
    }
    SplitPath(h->storedName, h->directory, h->fileName, false);
    if (h->directory[0] != '\0') record->hasDirectory = 1;

    // S counts from offset 2, so the header's last two bytes, the first extended-header
    // size, start at S.
    if (level == 1) return ReadLevel1Extensions(file, h, GetLe16(b + size), record);
    return kEntry;
}

// One extended header of a level-2 header, the size field at offset `at`.
Result TakeLevel2Extension(Parsed* h, uint16_t at, uint16_t size, uint16_t total) {
    uint8_t* b = h->bytes;
    if (size <= kExtOverhead && !h->isDirectory) return Code(ARCLHA_BAD_ARCHIVE);
    if (size < kExtOverhead) return kEntry;  // a directory entry's: no type byte to look at
    // `at` is the size field before the extended header: its type and data follow.
    const uint8_t type = b[at + kExtSizeLength];
    uint8_t* data = b + at + kExtOverhead;
    const uint16_t length = uint16_t(size - kExtOverhead);
    if (type == kExtCrc) {
        if (length < 2) return Code(ARCLHA_BAD_ARCHIVE);
        const uint16_t stored = GetLe16(data);
        PutLe16(data, 0);
        if (Crc16(b, total, 0) != stored) return Code(ARCLHA_BAD_ARCHIVE);
    } else if (type == kExtDirectory) {
        if (length > kMaxDirectoryData) return Code(ARCLHA_BAD_ARCHIVE);
        TakeDirectory(data, length, h->directory);
    } else if (type == kExtAttributes) {
        if (length != 2) return Code(ARCLHA_BAD_ARCHIVE);
        h->attributes = data[0];
    }
    return kEntry;
}

Result ReadLevel2(ArchiveFile* file, Parsed* h, EntryRecord* record) {
    uint8_t* b = h->bytes;
    const uint8_t sizeByte = b[kH2TotalSize];
    if (sizeByte == 0) return kNotHeader;
    // Only the first byte of the size is read; the writer stores it the same way.
    const uint16_t total = sizeByte <= kH2ShortSizeLimit ? uint16_t(sizeByte + 256) : sizeByte;
    int32_t r = ReadArchiveExact(file, b + kFirstRead, uint16_t(total - kFirstRead));
    if (r != 0) return Code(r);

    // The name header comes first as a rule, but some programs put the header CRC first:
    // the name is taken from the first name header of the chain wherever it stands.
    const uint16_t firstSize = GetLe16(b + kH2FirstExtSize);
    uint16_t nameAt = 0;
    for (uint16_t at = kH2FirstExtSize, size = firstSize; size != 0;) {
        const uint32_t next = uint32_t(at) + size;
        if (size < kExtOverhead) {
            // A name header in first place too short for its type byte: no header at all.
            if (at == kH2FirstExtSize && b[kH2Extensions] == kExtName) return kNotHeader;
            break;  // the walk below judges the chain
        }
        if (b[at + kExtSizeLength] == kExtName) {
            if (size - kExtOverhead > kMaxLevel2Name) return kNotHeader;
            if (next + kExtSizeLength <= total) nameAt = at;
            break;
        }
        if (next + kExtSizeLength > total) break;
        at = uint16_t(next);
        size = GetLe16(b + at);
    }
    if (nameAt != 0) {
        const uint16_t nameSize = GetLe16(b + nameAt);
        std::memcpy(h->storedName, b + nameAt + kExtOverhead, nameSize - kExtOverhead);
        h->storedName[nameSize - kExtOverhead] = '\0';
    }
    record->crc = GetLe16(b + kH2Crc);
    if (!h->isDirectory && !CheckEntryName(h->storedName, record)) {
        return Code(ARCLHA_BAD_ARCHIVE);
    }
    SplitPath(h->storedName, h->directory, h->fileName, false);

    // Every extended header but the name header is taken; every one, and the size field
    // that follows it, must lie inside the header's bytes. When no header holds the name
    // (a directory entry), the first one is passed over unread.
    uint32_t extTotal = 0;
    uint16_t at = kH2FirstExtSize;
    uint16_t size = firstSize;
    const uint16_t skipAt = nameAt != 0 ? nameAt : kH2FirstExtSize;
    while (size != 0) {
        const uint32_t next = uint32_t(at) + size;
        if (next + kExtSizeLength > total) return Code(ARCLHA_BAD_ARCHIVE);
        if (at != skipAt) {
            extTotal += size;
            const Result taken = TakeLevel2Extension(h, at, size, total);
            if (taken.step != Step::kEntry) return taken;
        }
        at = uint16_t(next);
        size = GetLe16(b + at);
    }
    record->extHeadersSize = uint16_t(extTotal);
    return kEntry;
}

int32_t StoreEntry(ArchiveState* state, Parsed* h, uint8_t level, EntryRecord* record) {
    ArchiveFile* file = state->file;
    const uint8_t* b = h->bytes;
    const uint8_t methodChar = b[kMethodChar];
    record->originalSize = GetLe32(b + kOriginalSize);
    record->packedSize = h->packedSize;
    if (level == 2) {
        TakeLevel2HeaderTime(record, GetLe32(b + kUnixTime));
    } else {
        record->dosTime = GetLe16(b + kDosTime);
        record->dosDate = GetLe16(b + kDosDate);
    }
    record->attributes = h->attributes;
    record->methodDigit = uint16_t(methodChar - 48);
    record->method = methodChar == '0' ? 0 : 15;
    std::memcpy(record->methodId, b + kMethod, 5);
    record->methodId[0] = '-';  // a level-2 header's first byte is not checked
    record->headerLevel = level;
    const int32_t position = ArchiveFilePosition(file);
    record->headerOffset = uint32_t(position);
    record->dataOffset = uint32_t(position);

    if (h->directory[0] != '\0') {
        const int32_t r = SetRecordDirectory(record, h->directory);
        if (r != 0) return r;
    }
    if (!h->isDirectory) {
        // fileName holds at most kNameRoom - 1 characters and its zero.
        std::memcpy(record->name, h->fileName, kNameRoom);
    }

    // Packed data that run past the end of the file: the entry is listed, the rest of the
    // file is taken as its data (no header is looked for inside it) and the archive is
    // marked damaged, so that changing operations refuse it.
    const int64_t target = int64_t(position) + record->packedSize;
    if (target > int64_t(file->logicalSize)) {
        state->damaged = 1;
        return SeekCode(SeekArchiveFile(file, file->logicalSize, platform::kSeekBegin),
                        file->logicalSize);
    }
    return SeekArchiveTo(file, int32_t(target));
}

}  // namespace

uint8_t HeaderByteSum(const uint8_t* bytes, size_t count, uint8_t start) {
    uint8_t sum = start;
    for (size_t i = 0; i < count; ++i) sum = uint8_t(sum + bytes[i]);
    return sum;
}

uint16_t BaseHeaderSize(uint8_t level, uint8_t nameLength) {
    if (level == 0) return uint16_t(nameLength + kH0BaseSize);
    if (level == 1) return uint16_t(nameLength + kH1BaseSize);
    return 0;
}

int CheckEntryName(const char* name, EntryRecord* record) {
    if (name[0] == '\0') return 0;
    record->headerPending = 0;
    return 1;
}

int32_t ReadLhaHeader(ArchiveHandle* handle, EntryRecord* record, uint8_t* notHeader) {
    *notHeader = 0;
    ArchiveState* state = handle->state;
    ArchiveFile* file = state->file;
    Parsed h{};

    const int32_t n = ReadArchiveFile(file, h.bytes, kFirstRead);
    if (n < 0) return n;
    // The level byte is judged only once the method identifier says this is a header:
    // padding after the last entry (0x1A bytes and the like) ends the archive, whatever
    // stands at offset 20.
    if (n < kFirstRead || !IdentifierTailValid(h.bytes + kMethod)) {
        *notHeader = 1;
        return 0;
    }
    const uint8_t level = h.bytes[kLevel];
    if (level > 2) {
        if (h.bytes[kMethod] != '-') {
            *notHeader = 1;
            return 0;
        }
        return ARCLHA_BAD_ARCHIVE;
    }
    h.isDirectory = h.bytes[kMethodChar] == kDirectoryMethodChar;
    h.attributes = h.bytes[kAttributes];
    h.packedSize = GetLe32(h.bytes + kPackedSize);

    const Result result =
        level == 2 ? ReadLevel2(file, &h, record) : ReadLevel01(file, &h, level, record);
    if (result.step == Step::kCode) return result.code;
    if (result.step == Step::kNotHeader) {
        *notHeader = 1;
        return 0;
    }
    return StoreEntry(state, &h, level, record);
}

int32_t ScanLhaEntries(ArchiveHandle* handle) {
    ArchiveState* state = handle->state;
    ArchiveFile* file = state->file;
    state->archiveType = kTypeLha;
    if (file->logicalSize == 0) return 0;

    auto fail = [state](int32_t code) {
        FreeEntryTable(state);
        state->damaged = 0;
        return code;
    };
    for (;;) {
        EntryRecordPtr record(AllocEntryRecord());
        if (!record) return fail(ARCLHA_NO_MEMORY);
        InitEntryRecord(record.get(), 0, 1, nullptr, 255);
        const int32_t start = ArchiveFilePosition(file);
        uint8_t notHeader = 0;
        int32_t r = ReadLhaHeader(handle, record.get(), &notHeader);
        if (r != 0) return fail(r);
        if (notHeader) {
            if (state->entryCount == 0) return ARCLHA_NOT_AN_ARCHIVE;
            r = SeekArchiveTo(file, start);
            return r != 0 ? fail(r) : 0;
        }
        r = InsertEntry(state, kNoEntry, record.get());
        if (r != 0) return fail(r);
        record.release();
        // A damaged entry took the rest of the file: the next read finds no header there.
    }
}

}  // namespace arclha
