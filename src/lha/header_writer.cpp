// Entry headers and trailers by ArchiveType, and the LHA header writer.
//
// The writer refuses, before it writes a byte, every header that the header reader could
// not read back (size fields that would wrap, levels the format does not have, a file entry
// without a name), so that no archive is written that cannot be opened again. A header read
// from the archive is written as it was read (or as a change rewrote it), never built anew:
// a pack that moves it changes none of its bytes.
#include "lha/header_writer.h"

#include <algorithm>
#include <cstring>

#include "arclha.h"
#include "codec/crc.h"
#include "core/method_numbers.h"
#include "lha/header_reader.h"
#include "lha/lha_format.h"
#include "lha/lha_time.h"
#include "platform/platform.h"

namespace arclha {
namespace {

using namespace lha;

constexpr uint8_t kNormalAttributes = 0x20;
// Sizes of the extended headers with two bytes of data.
constexpr size_t kAttributesExtSize = kExtOverhead + 2;
constexpr size_t kCrcExtSize = kExtOverhead + 2;

// A stored header goes out in parts of this size (a level-1 chain may pass 64 KiB).
constexpr uint32_t kStoredWritePart = 0x8000;

const char* DirectoryOf(const EntryRecord* record) {
    return record->directory != nullptr ? record->directory : kSharedEmpty;
}

// The lengths and the extended headers a record's header is made of.
struct Layout {
    size_t nameLength;
    size_t directoryLength;
    bool attributeHeader;  // level 1 only
    bool crcHeader;
};

Layout LayoutOf(const EntryRecord* record) {
    Layout layout{};
    layout.nameLength = strnlen(record->name, sizeof record->name);
    layout.directoryLength = strlen(DirectoryOf(record));
    const uint8_t level = record->headerLevel;
    layout.attributeHeader = level == 1 && record->attributes != kNormalAttributes;
    layout.crcHeader =
        level == 2 || (level == 1 && (layout.directoryLength > 0 || layout.attributeHeader));
    return layout;
}

size_t Level1ExtensionsSize(const Layout& layout) {
    size_t size = 0;
    if (layout.directoryLength > 0) size += layout.directoryLength + kExtOverhead;
    if (layout.attributeHeader) size += kAttributesExtSize;
    if (layout.crcHeader) size += kCrcExtSize;
    return size;
}

size_t Level2Total(const Layout& layout) {
    size_t total = kH2Extensions + kExtOverhead + layout.nameLength + kCrcExtSize;
    if (layout.directoryLength > 0) total += layout.directoryLength + kExtOverhead;
    return total;
}

bool IsMethodChar(char c) {
    return (c >= '0' && c <= '9') || c == kDirectoryMethodChar;
}

// An identifier of the "-lh?-" family says no more than methodDigit (which a stored-again
// add sets anew); any other ("-lz5-", "-pm2-", "-lhx-") is written as the record holds it.
bool UsesMethodId(const EntryRecord* record) {
    const char* id = record->methodId;
    if (id[0] == 0) return false;
    return !(id[1] == 'l' && id[2] == 'h' && IsMethodChar(id[3]) && id[4] == '-');
}

// Five characters between two "-", none of them a control character.
bool MethodIdValid(const char* id) {
    if (id[0] != '-' || id[4] != '-') return false;
    for (int i = 1; i < 4; ++i) {
        if (uint8_t(id[i]) < 0x20) return false;
    }
    return true;
}

uint8_t OsByteOf(const EntryRecord* record) {
    return record->osId != 0 ? record->osId : kOsMsdos;
}

// The fields at offsets 2 to 20 that every level shares; the time is a DOS time and date
// at levels 0 and 1 and a Unix time at level 2.
void PutCommonFields(const EntryRecord* record, uint32_t packedField, uint8_t attributeByte,
                     uint8_t* h) {
    uint8_t* method = h + kMethod;
    if (UsesMethodId(record)) {
        std::memcpy(method, record->methodId, 5);
    } else {
        method[0] = '-';
        method[1] = 'l';
        method[2] = 'h';
        method[3] = uint8_t(record->methodDigit + 48);
        method[4] = '-';
    }
    PutLe32(h + kPackedSize, packedField);
    PutLe32(h + kOriginalSize, record->originalSize);
    if (record->headerLevel == 2) {
        PutLe32(h + kUnixTime, Level2HeaderTime(record));
    } else {
        PutLe16(h + kDosTime, record->dosTime);
        PutLe16(h + kDosDate, record->dosDate);
    }
    h[kAttributes] = attributeByte;
    h[kLevel] = record->headerLevel;
}

// Appends extended headers to a header under construction: each one's size goes into the
// size field that ends the part before it.
struct Chain {
    uint8_t* h;
    size_t end;        // bytes of the header so far
    size_t sizeField;  // offset of the size field that the next extended header fills
    size_t crcAt = 0;  // offset of the header-CRC data, 0 when there is none

    uint8_t* Add(uint8_t type, size_t dataLength) {
        const size_t size = dataLength + kExtOverhead;
        PutLe16(h + sizeField, uint16_t(size));
        h[end] = type;
        uint8_t* data = h + end + 1;
        sizeField = end + 1 + dataLength;
        PutLe16(h + sizeField, 0);
        end += size;
        return data;
    }
};

// The CRC of the whole header, taken with its own two bytes as 0 (they are 0 still).
void StoreHeaderCrc(const Chain& chain) {
    if (chain.crcAt == 0) return;
    PutLe16(chain.h + chain.crcAt, Crc16(chain.h, uint16_t(chain.end), 0));
}

uint32_t BuildLevel0(const EntryRecord* record, const Layout& layout, uint8_t* h) {
    const size_t n = layout.directoryLength + layout.nameLength;
    const size_t extra = record->headerExtraSize;
    const size_t size = n + kH0BaseSize + extra;
    h[kH0HeaderSize] = uint8_t(size);
    PutCommonFields(record, record->packedSize, uint8_t(record->attributes), h);
    h[kH0NameLength] = uint8_t(n);
    std::memcpy(h + kH0Name, DirectoryOf(record), layout.directoryLength);
    std::memcpy(h + kH0Name + layout.directoryLength, record->name, layout.nameLength);
    PutLe16(h + H0CrcAt(uint16_t(n)), uint16_t(record->crc));
    std::memcpy(h + H0ExtraAt(uint16_t(n)), record->headerExtraBytes, extra);
    h[kH0Checksum] = HeaderByteSum(h + kMethod, size, 0);
    return uint32_t(size + 2);
}

uint32_t BuildLevel1(EntryRecord* record, const Layout& layout, uint8_t* h) {
    const size_t n = layout.nameLength;
    const size_t size = n + kH1BaseSize;
    const size_t extensions = Level1ExtensionsSize(layout);
    h[kH0HeaderSize] = uint8_t(size);
    PutCommonFields(record, record->packedSize + uint32_t(extensions), kNormalAttributes, h);
    h[kH0NameLength] = uint8_t(n);
    std::memcpy(h + kH0Name, record->name, n);
    PutLe16(h + H0CrcAt(uint16_t(n)), uint16_t(record->crc));
    h[H1OsAt(uint16_t(n))] = OsByteOf(record);
    Chain chain{h, size + 2, H1FirstExtSizeAt(uint16_t(n))};
    PutLe16(h + chain.sizeField, 0);
    if (layout.directoryLength > 0) {
        PutLhaDirectory(DirectoryOf(record), kExtPathSeparator,
                        chain.Add(kExtDirectory, layout.directoryLength));
    }
    if (layout.attributeHeader) PutLe16(chain.Add(kExtAttributes, 2), record->attributes);
    if (layout.crcHeader) {
        uint8_t* crc = chain.Add(kExtCrc, 2);
        PutLe16(crc, 0);
        chain.crcAt = size_t(crc - h);
    }
    // The checksum covers the base header up to the first extended-header size.
    h[kH0Checksum] = HeaderByteSum(h + kMethod, size, 0);
    StoreHeaderCrc(chain);
    record->extHeadersSize = uint16_t(extensions);
    return uint32_t(chain.end);
}

uint32_t BuildLevel2(EntryRecord* record, const Layout& layout, uint8_t* h) {
    const size_t total = Level2Total(layout);
    // The full 16-bit size: the reader takes the first byte alone, peers take both.
    PutLe16(h + kH2TotalSize, uint16_t(total));
    // The attributes stay in the header's attribute byte, as at level 0.
    PutCommonFields(record, record->packedSize, uint8_t(record->attributes), h);
    PutLe16(h + kH2Crc, uint16_t(record->crc));
    h[kH2Os] = OsByteOf(record);
    Chain chain{h, kH2Extensions, kH2FirstExtSize};
    std::memcpy(chain.Add(kExtName, layout.nameLength), record->name, layout.nameLength);
    if (layout.directoryLength > 0) {
        PutLhaDirectory(DirectoryOf(record), kExtPathSeparator,
                        chain.Add(kExtDirectory, layout.directoryLength));
    }
    uint8_t* crc = chain.Add(kExtCrc, 2);
    PutLe16(crc, 0);
    chain.crcAt = size_t(crc - h);
    StoreHeaderCrc(chain);
    record->extHeadersSize =
        uint16_t(layout.directoryLength > 0 ? layout.directoryLength + kExtOverhead + kCrcExtSize
                                            : kCrcExtSize);
    return uint32_t(chain.end);
}

}  // namespace

void PutLhaDirectory(const char* directory, uint8_t separator, uint8_t* out) {
    const char* p = directory;
    while (*p != 0) {
        const char* next = platform::CharNext(p);
        if (next == p) break;
        for (const char* q = p; q < next; ++q) *out++ = uint8_t(*q);
        if (next - p == 1 && *p == '\\') out[-1] = separator;
        p = next;
    }
}

int32_t CheckLhaHeader(const EntryRecord* record) {
    // The reader took these bytes, or a change rewrote them within the same limits.
    if (record->rawHeader != nullptr) return ARCLHA_OK;
    if (record->headerLevel > 2) return ARCLHA_INVALID_PARAMETER;
    const Layout layout = LayoutOf(record);
    // The reader refuses a file entry whose stored name is empty.
    if (record->methodDigit != kDirectoryMethodDigit && layout.nameLength == 0)
        return ARCLHA_INVALID_PARAMETER;
    // Only a digit or "d" makes the method identifier of a header.
    if (UsesMethodId(record)) {
        if (!MethodIdValid(record->methodId)) return ARCLHA_INVALID_PARAMETER;
    } else if (record->methodDigit > 9 && record->methodDigit != kDirectoryMethodDigit) {
        return ARCLHA_INVALID_PARAMETER;
    }
    switch (record->headerLevel) {
        case 0:
            if (record->headerExtraSize > kH0MaxExtra) return ARCLHA_INVALID_PARAMETER;
            if (layout.directoryLength + layout.nameLength + record->headerExtraSize >
                kLhaMaxLevel0Path)
                return ARCLHA_PATH_TOO_LONG;
            return ARCLHA_OK;
        case 1:
            if (layout.nameLength > kLhaMaxLevel1Name) return ARCLHA_PATH_TOO_LONG;
            if (layout.directoryLength > kLhaMaxDirectoryData) return ARCLHA_PATH_TOO_LONG;
            return ARCLHA_OK;
        default: {
            if (layout.directoryLength > kLhaMaxDirectoryData) return ARCLHA_PATH_TOO_LONG;
            const size_t total = Level2Total(layout);
            if (total > kLhaMaxLevel2Total || total == kLhaLevel2Unreadable)
                return ARCLHA_PATH_TOO_LONG;
            return ARCLHA_OK;
        }
    }
}

uint32_t LhaHeaderLength(const EntryRecord* record) {
    if (record->rawHeader != nullptr) return record->rawHeaderLength;
    const Layout layout = LayoutOf(record);
    switch (record->headerLevel) {
        case 0:
            return uint32_t(kH0BaseSize + 2 + layout.directoryLength + layout.nameLength +
                            record->headerExtraSize);
        case 1:
            return uint32_t(kH1BaseSize + 2 + layout.nameLength + Level1ExtensionsSize(layout));
        default:
            return uint32_t(Level2Total(layout));
    }
}

uint32_t BuildLhaHeader(EntryRecord* record, uint8_t* out) {
    if (record->rawHeader != nullptr) {
        if (record->rawHeaderLength > kLhaHeaderRoom) return 0;
        std::memcpy(out, record->rawHeader, record->rawHeaderLength);
        return record->rawHeaderLength;
    }
    if (CheckLhaHeader(record) != ARCLHA_OK) return 0;
    const Layout layout = LayoutOf(record);
    std::memset(out, 0, kLhaHeaderRoom);
    switch (record->headerLevel) {
        case 0:
            record->extHeadersSize = 0;
            return BuildLevel0(record, layout, out);
        case 1:
            return BuildLevel1(record, layout, out);
        default:
            return BuildLevel2(record, layout, out);
    }
}

int32_t WriteLhaHeader(ArchiveHandle* handle, EntryRecord* record) {
    return WriteLhaHeaderTo(handle->state->file, record, false);
}

namespace {

// Writes count bytes, the first of them as 0 when the header is to stay hidden: a reader
// takes a header size of 0 for the archive's end, so a scan stops there until
// RevealLhaHeader writes the real byte.
int32_t WriteHeaderBytes(ArchiveFile* file, const uint8_t* bytes, uint32_t count, bool hidden) {
    if (hidden && count > 0) {
        const uint8_t end = 0;
        const int32_t r = WriteArchiveExact(file, &end, 1);
        if (r != ARCLHA_OK) return r;
        ++bytes;
        --count;
    }
    for (uint32_t done = 0; done < count;) {
        const uint16_t part = uint16_t(std::min(count - done, kStoredWritePart));
        const int32_t r = WriteArchiveExact(file, bytes + done, part);
        if (r != ARCLHA_OK) return r;
        done += part;
    }
    return ARCLHA_OK;
}

}  // namespace

int32_t WriteLhaHeaderTo(ArchiveFile* file, EntryRecord* record, bool hidden) {
    const int32_t refused = CheckLhaHeader(record);
    if (refused != ARCLHA_OK) return refused;
    record->headerOffset = uint32_t(ArchiveFilePosition(file));
    record->headerPending = 0;
    // A header as it was read, byte for byte.
    if (record->rawHeader != nullptr)
        return WriteHeaderBytes(file, record->rawHeader, record->rawHeaderLength, hidden);
    uint8_t bytes[kLhaHeaderRoom];
    const uint32_t length = BuildLhaHeader(record, bytes);
    return WriteHeaderBytes(file, bytes, length, hidden);
}

int32_t RevealLhaHeader(ArchiveFile* file, EntryRecord* record) {
    uint8_t first = 0;
    if (record->rawHeader != nullptr && record->rawHeaderLength > 0) {
        first = record->rawHeader[0];
    } else {
        uint8_t bytes[kLhaHeaderRoom];
        if (BuildLhaHeader(record, bytes) == 0) return ARCLHA_INVALID_PARAMETER;
        first = bytes[0];
    }
    const int32_t r = SeekArchiveTo(file, int32_t(record->headerOffset));
    return r != ARCLHA_OK ? r : WriteArchiveExact(file, &first, 1);
}

namespace {

int32_t CheckLhaRow(const ArchiveState* /*state*/, const EntryRecord* record) {
    return CheckLhaHeader(record);
}

uint32_t LhaHeaderLengthRow(const ArchiveState* /*state*/, const EntryRecord* record) {
    return LhaHeaderLength(record);
}

// As the header on disk counts it: extHeadersSize holds what the last write gave it.
uint32_t LhaWrittenLength(const ArchiveState* /*state*/, const EntryRecord* record) {
    if (record->rawHeader != nullptr) return record->rawHeaderLength;
    const size_t name = strnlen(record->name, sizeof record->name);
    const size_t directory = strlen(DirectoryOf(record));
    switch (record->headerLevel) {
        case 0:
            return uint32_t(kH0BaseSize + 2 + name + directory + record->headerExtraSize);
        case 1:
            return uint32_t(kH1BaseSize + 2 + name + record->extHeadersSize);
        default:
            // The name header is not counted in extHeadersSize.
            return uint32_t(kH2Extensions + kExtOverhead + name + record->extHeadersSize);
    }
}

int32_t WriteLhaHeaderRow(ArchiveHandle* /*handle*/, ArchiveFile** file, EntryRecord* record,
                          uint32_t flags) {
    return WriteLhaHeaderTo(*file, record, (flags & kHeaderHidden) != 0);
}

int32_t RevealLhaHeaderRow(ArchiveFile** file, EntryRecord* record) {
    return RevealLhaHeader(*file, record);
}

uint32_t NoTrailerRecords(const ArchiveState* /*state*/, const EntryRecord* /*record*/) {
    return 0;
}

// LHA archives have no trailer; an empty one is the end mark alone, a zero byte, since a
// file of no bytes is no archive to some readers.
int32_t WriteEmptyArchiveMark(ArchiveHandle* handle, ArchiveFile** file,
                              EntryRecord* const* /*records*/) {
    if (handle->state->entryCount != 0) return ARCLHA_OK;
    const uint8_t end = 0;
    return WriteArchiveExact(*file, &end, 1);
}

const uint32_t kLhaMethods[] = {kMethodDefault, kMethodLh5, kMethodLh6, kMethodLh7, 0};

}  // namespace

const ArchiveFormat kLhaFormat = {
    .archiveType = kTypeLha,
    .checkHeader = CheckLhaRow,
    .headerLength = LhaHeaderLengthRow,
    .writeHeader = WriteLhaHeaderRow,
    .trailerRecordSize = NoTrailerRecords,
    .writeTrailer = WriteEmptyArchiveMark,
    .checkLocalHeaders = nullptr,
    .trailerInTableOrder = false,
    .writtenLength = LhaWrittenLength,
    .extraPlace = ExtraPlace::kNone,
    .trailerExtraHead = 0,
    .pathInHeader = true,
    .zipEntries = false,
    .folderEntries = false,
    .methods = kLhaMethods,
    .defaultMethod = kMethodLh5,
    .shortNames = false,
    .spansVolumes = false,
    .entriesEndFile = true,
    .revealHeader = RevealLhaHeaderRow,
};

}  // namespace arclha
