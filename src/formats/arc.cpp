// ARC/PAK entry headers and the extended-record trailer.
//
// Every field is stored byte by byte, little-endian. The short name never takes more than
// the 12 bytes of its field: its limits count bytes, so that a double-byte character is
// taken whole or not at all.
#include "formats/arc.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "arclha.h"
#include "core/little_endian.h"
#include "core/method_numbers.h"
#include "platform/platform.h"
#include "text/names.h"

namespace arclha {
namespace {

constexpr size_t kBaseBytes = 8;
constexpr size_t kExtensionBytes = 3;
constexpr size_t kShortNameBytes = kArcNameField - 1;
constexpr uint8_t kSpaceStoredAs = 0x1F;
constexpr uint32_t kMaxCopyChunk = 32768;

// Header offsets.
constexpr size_t kMethodAt = 1;
constexpr size_t kNameAt = 2;
constexpr size_t kPackedSizeAt = 15;
constexpr size_t kDateAt = 19;
constexpr size_t kTimeAt = 21;
constexpr size_t kCrcAt = 23;
constexpr size_t kOriginalSizeAt = 25;

const char* TextOf(const char* text) {
    return text != nullptr ? text : "";
}

// Whether a character whose (first) byte is this one goes into a shortened name.
bool IsKeptByte(uint8_t byte) {
    if (IsNameChar(byte) != 0) return true;
    if (byte == ' ' || byte == kSpaceStoredAs) return true;
    return byte != 0 && std::strchr("!#$%&'()-@^`{}~", byte) != nullptr;
}

// Appends the kept characters of [from, to) to out at *at, while they fit in `room` bytes;
// the first one that does not fit ends the part.
void TakeKept(const char* from, const char* to, size_t room, char* out, size_t* at) {
    size_t taken = 0;
    for (const char* p = from; p < to && *p != 0;) {
        const char* next = platform::CharNext(p);
        if (next == p) break;
        const size_t length = size_t(next - p);
        if (IsKeptByte(uint8_t(*p))) {
            if (taken + length > room) break;
            for (const char* q = p; q < next; ++q)
                out[(*at)++] = *q == ' ' ? char(kSpaceStoredAs) : *q;
            taken += length;
        }
        p = next;
    }
}

// Writes count bytes, in pieces of what one write can take.
int32_t WriteAll(ArchiveFile* file, const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        const uint16_t piece = uint16_t(std::min<size_t>(count, 0xFFFF));
        const int32_t r = WriteArchiveExact(file, p, piece);
        if (r != ARCLHA_OK) return r;
        p += piece;
        count -= piece;
    }
    return ARCLHA_OK;
}

int32_t WriteRecordHead(ArchiveFile* file, uint8_t type, uint16_t entry, uint32_t length) {
    uint8_t head[kArcRecordHeadSize];
    head[0] = kArcRecordMark;
    head[1] = type;
    PutLe16(head + 2, entry);
    PutLe32(head + 4, length);
    return WriteArchiveExact(file, head, sizeof head);
}

// A comment or directory record; nothing for an empty text.
int32_t WriteTextRecord(ArchiveFile* file, const char* text, uint16_t entry, uint8_t type) {
    const size_t length = std::strlen(TextOf(text));
    if (length == 0) return ARCLHA_OK;
    const int32_t r = WriteRecordHead(file, type, entry, uint32_t(length));
    return r != ARCLHA_OK ? r : WriteAll(file, text, length);
}

// Copies the block (*offset, length) of the archive file to the position of target, reading
// and writing each chunk at its own position, and sets *offset to where the block now is.
// A block already in place is stepped over.
int32_t CopyBlock(ArchiveHandle* handle, ArchiveFile* target, uint32_t* offset, uint16_t length) {
    ArchiveState* state = handle->state;
    ArchiveFile* source = state->file;
    const int32_t start = ArchiveFilePosition(target);
    if (source == target && *offset == uint32_t(start))
        return SeekArchiveTo(target, start + int32_t(length));

    std::unique_ptr<uint8_t, platform::FreeDeleter> own;
    uint32_t bufferSize = 0;
    uint8_t* const buffer = CopyBufferFor(state, length, kMaxCopyChunk, &own, &bufferSize);
    if (buffer == nullptr) return ARCLHA_NO_MEMORY;
    for (uint32_t done = 0; done < length;) {
        const uint16_t chunk = uint16_t(std::min<uint32_t>(length - done, bufferSize));
        int32_t r = ReadArchiveAt(source, int32_t(*offset + done), buffer, chunk);
        if (r == ARCLHA_OK) r = SeekArchiveTo(target, start + int32_t(done));
        if (r == ARCLHA_OK) r = WriteArchiveExact(target, buffer, chunk);
        if (r != ARCLHA_OK) return r;
        done += chunk;
    }
    const int32_t r = SeekArchiveTo(target, start + int32_t(length));
    if (r != ARCLHA_OK) return r;
    *offset = uint32_t(start);
    return ARCLHA_OK;
}

// An extra data record: its head, then the block copied from the archive file; nothing for
// an empty block.
int32_t WriteExtraRecord(ArchiveHandle* handle, ArchiveFile* target, uint32_t* offset,
                         uint32_t length, uint16_t entry) {
    const uint16_t used = uint16_t(length);
    if (used == 0) return ARCLHA_OK;
    const int32_t r = WriteRecordHead(target, kArcRecordExtra, entry, used);
    return r != ARCLHA_OK ? r : CopyBlock(handle, target, offset, used);
}

// ---- The rows ---------------------------------------------------------------------------

int32_t CheckArcHeader(const ArchiveState* /*state*/, const EntryRecord* /*record*/) {
    // Every record has a header: the name is shortened to fit, the numbers fit their fields.
    return ARCLHA_OK;
}

uint32_t ArcHeaderLength(const ArchiveState* /*state*/, const EntryRecord* /*record*/) {
    return kArcHeaderSize;
}

int32_t WriteArcHeaderRow(ArchiveHandle* /*handle*/, ArchiveFile** file, EntryRecord* record,
                          uint32_t /*copyExtra*/) {
    return WriteArcHeaderTo(*file, record);
}

uint32_t ArcTrailerRecordSizeRow(const ArchiveState* /*state*/, const EntryRecord* record) {
    return ArcTrailerRecordSize(record);
}

uint32_t NoTrailerRecordSize(const ArchiveState* /*state*/, const EntryRecord* /*record*/) {
    return 0;
}

int32_t WriteNoTrailer(ArchiveHandle* /*handle*/, ArchiveFile** /*file*/,
                       EntryRecord* const* /*records*/) {
    return ARCLHA_OK;
}

}  // namespace

uint8_t ArcMethodByte(uint32_t method, uint16_t methodDigit) {
    switch (method) {
        case 0:
            return 2;
        case 2:
            return uint8_t(methodDigit + 5);
        case 3:
            return 9;
        case 6:
            return 10;
        case 8:
            return 3;
        case 9:
            return 4;
        default:
            return 0xFF;
    }
}

void BuildShortName(const char* name, char* out) {
    std::memset(out, 0, kArcNameField);
    const size_t length = strnlen(name, kNameRoom - 1);
    if (length <= kShortNameBytes) {
        // IsLongName works on a writable copy; a valid 8.3 name is taken as it is.
        char copy[kArcNameField] = {};
        std::memcpy(copy, name, length);
        if (IsLongName(copy) == 0) {
            std::memcpy(out, name, length);
            return;
        }
    }
    const char* end = name + length;
    const char* separator = nullptr;
    for (const char* p = name; p < end && *p != 0; p = platform::CharNext(p)) {
        if (*p == '.' && p != name) separator = p;
    }
    size_t at = 0;
    TakeKept(name, separator != nullptr ? separator : end, kBaseBytes, out, &at);
    if (separator != nullptr) {
        out[at++] = '.';
        TakeKept(separator + 1, end, kExtensionBytes, out, &at);
    }
}

void BuildArcHeader(const EntryRecord* record, uint8_t* out) {
    std::memset(out, 0, kArcHeaderSize);
    out[0] = kArcMark;
    out[kMethodAt] = ArcMethodByte(record->method, record->methodDigit);
    BuildShortName(record->name, reinterpret_cast<char*>(out + kNameAt));
    PutLe32(out + kPackedSizeAt, record->packedSize);
    PutLe16(out + kDateAt, record->dosDate);
    PutLe16(out + kTimeAt, record->dosTime);
    PutLe16(out + kCrcAt, uint16_t(record->crc));
    PutLe32(out + kOriginalSizeAt, record->originalSize);
}

int32_t WriteArcHeaderTo(ArchiveFile* file, EntryRecord* record) {
    uint8_t header[kArcHeaderSize];
    BuildArcHeader(record, header);
    record->headerOffset = uint32_t(ArchiveFilePosition(file));
    record->headerPending = 0;
    return WriteArchiveExact(file, header, sizeof header);
}

int32_t WriteArcHeader(ArchiveHandle* handle, EntryRecord* record) {
    return WriteArcHeaderTo(handle->state->file, record);
}

uint32_t ArcTrailerRecordSize(const EntryRecord* record) {
    const uint32_t directory = uint32_t(std::strlen(TextOf(record->directory)));
    const uint32_t comment = uint32_t(std::strlen(TextOf(record->comment)));
    const uint32_t extra = record->extraLength & 0xFFFF;
    return (directory > 0 ? directory + kArcRecordHeadSize : 0) +
           (extra > 0 ? extra + kArcRecordHeadSize : 0) +
           (comment > 0 ? comment + kArcRecordHeadSize : 0);
}

int32_t WriteArcTrailer(ArchiveHandle* handle, ArchiveFile** file, EntryRecord* const* records) {
    ArchiveState* state = handle->state;
    ArchiveFile* out = *file;
    static const uint8_t kEndMark[2] = {kArcMark, 0};
    static const uint8_t kClosingPair[2] = {kArcRecordMark, 0};
    int32_t r = WriteArchiveExact(out, kEndMark, sizeof kEndMark);
    if (r == ARCLHA_OK) r = WriteTextRecord(out, state->archiveComment, 0, kArcRecordComment);
    if (r == ARCLHA_OK)
        r = WriteExtraRecord(handle, out, &state->archiveExtraOffset, state->archiveExtraLength, 0);
    const uint16_t count = records != nullptr ? state->entryCount : 0;
    for (uint16_t i = 0; r == ARCLHA_OK && i < count; ++i) {
        EntryRecord* record = records[i];
        const uint16_t entry = uint16_t(i + 1);
        r = WriteTextRecord(out, record->directory, entry, kArcRecordDirectory);
        if (r == ARCLHA_OK) r = WriteTextRecord(out, record->comment, entry, kArcRecordComment);
        if (r == ARCLHA_OK)
            r = WriteExtraRecord(handle, out, &record->extraOffset, record->extraLength, entry);
    }
    if (r == ARCLHA_OK) r = WriteArchiveExact(out, kClosingPair, sizeof kClosingPair);
    return r;
}

namespace {

const uint32_t kArcMethods[] = {kMethodDefault, kMethodArcPacked, kMethodArcSqueezed, 0};
const uint32_t kPakMethods[] = {kMethodDefault, kMethodArcPacked, kMethodArcSqueezed,
                                kMethodPakCrunched, 0};
const uint32_t kNoTrailerMethods[] = {kMethodDefault, kMethodNoTrailer16, kMethodNoTrailer17, 0};

}  // namespace

const ArchiveFormat kArcFormat = {
    .archiveType = kTypeArc,
    .checkHeader = CheckArcHeader,
    .headerLength = ArcHeaderLength,
    .writeHeader = WriteArcHeaderRow,
    .trailerRecordSize = ArcTrailerRecordSizeRow,
    .writeTrailer = WriteArcTrailer,
    .checkLocalHeaders = nullptr,
    .trailerInTableOrder = false,
    .writtenLength = nullptr,
    .extraPlace = ExtraPlace::kTrailer,
    .trailerExtraHead = kArcRecordHeadSize,
    .pathInHeader = false,
    .zipEntries = false,
    .folderEntries = false,
    .methods = kArcMethods,
    .defaultMethod = kMethodArcSqueezed,
    .shortNames = true,
    .spansVolumes = false,
    .entriesEndFile = false,
    .revealHeader = nullptr,
};

// PAK archives differ from ARC ones only in the methods they accept.
const ArchiveFormat kPakFormat = {
    .archiveType = kTypePak,
    .checkHeader = CheckArcHeader,
    .headerLength = ArcHeaderLength,
    .writeHeader = WriteArcHeaderRow,
    .trailerRecordSize = ArcTrailerRecordSizeRow,
    .writeTrailer = WriteArcTrailer,
    .checkLocalHeaders = nullptr,
    .trailerInTableOrder = false,
    .writtenLength = nullptr,
    .extraPlace = ExtraPlace::kTrailer,
    .trailerExtraHead = kArcRecordHeadSize,
    .pathInHeader = false,
    .zipEntries = false,
    .folderEntries = false,
    .methods = kPakMethods,
    .defaultMethod = kMethodPakCrunched,
    .shortNames = false,
    .spansVolumes = false,
    .entriesEndFile = false,
    .revealHeader = nullptr,
};

const ArchiveFormat kArcNoTrailerFormat = {
    .archiveType = kTypeNoTrailer,
    .checkHeader = CheckArcHeader,
    .headerLength = ArcHeaderLength,
    .writeHeader = WriteArcHeaderRow,
    .trailerRecordSize = NoTrailerRecordSize,
    .writeTrailer = WriteNoTrailer,
    .checkLocalHeaders = nullptr,
    .trailerInTableOrder = false,
    .writtenLength = nullptr,
    .extraPlace = ExtraPlace::kTrailer,
    .trailerExtraHead = kArcRecordHeadSize,
    .pathInHeader = false,
    .zipEntries = false,
    .folderEntries = false,
    .methods = kNoTrailerMethods,
    .defaultMethod = kMethodNoTrailerDefault,
    .shortNames = false,
    .spansVolumes = false,
    .entriesEndFile = false,
    .revealHeader = nullptr,
};

}  // namespace arclha
