/*
 * Writes the ZIP records of an archive: local headers, central-directory records and the end
 * record, through the volume-aware calls so that a full disk is handled there. A local header has
 * to be written before its central record, because it sets the headerOffset and headerVolume that
 * the central record stores. Both kinds of record share one block of common fields and one way of
 * moving the extra data block, which is loaded before the header bytes go out and put after the
 * name. Lengths are checked before writing, since the fields that hold them are 16 bits wide.
 */
#include "formats/zip.h"

#include <algorithm>
#include <cstring>

#include "arclha.h"
#include "core/little_endian.h"
#include "core/method_numbers.h"
#include "core/volume.h"
#include "platform/platform.h"

namespace arclha {
namespace {

constexpr uint32_t kFieldLimit = 0xFFFF;  // the records' length fields are 16 bits
constexpr size_t kPathPiece = 256;

// Offsets in the common fields.
constexpr size_t kVersionNeeded = 0;
constexpr size_t kFlags = 2;
constexpr size_t kMethod = 4;
constexpr size_t kDosTime = 6;
constexpr size_t kDosDate = 8;
constexpr size_t kCrc = 10;
constexpr size_t kCompressedSize = 14;
constexpr size_t kUncompressedSize = 18;
constexpr size_t kNameLength = 22;
constexpr size_t kExtraLength = 24;

// Offsets in the central-directory record.
constexpr size_t kCentralVersionMadeBy = 4;
constexpr size_t kCentralHostSystem = 5;
constexpr size_t kCentralCommentLength = 32;
constexpr size_t kCentralDiskStart = 34;
constexpr size_t kCentralInternalAttributes = 36;
constexpr size_t kCentralExternalAttributes = 38;
constexpr size_t kCentralLocalOffset = 42;

// Offsets in the end record.
constexpr size_t kEndThisDisk = 4;
constexpr size_t kEndDirectoryDisk = 6;
constexpr size_t kEndEntriesHere = 8;
constexpr size_t kEndEntriesTotal = 10;
constexpr size_t kEndDirectorySize = 12;
constexpr size_t kEndDirectoryOffset = 16;
constexpr size_t kEndCommentLength = 20;

constexpr uint16_t kFlagEncrypted = 1;

const char* TextOf(const char* text) {
    return text != nullptr ? text : kSharedEmpty;
}

// The bound lets a name fill its whole array without a terminating zero.
size_t NameLength(const EntryRecord* record) {
    return strnlen(record->name, sizeof record->name);
}

// Keeps the low 16 bits, so 0x10005 counts as 5. The length field, the size sums and the copy all
// use this value and so agree with each other.
uint32_t ExtraLength(const EntryRecord* record) {
    return record->extraLength & kFieldLimit;
}

// What the record's method number becomes in the ZIP fields.
struct ZipMethod {
    uint16_t versionNeeded;
    uint16_t flags;  // besides the encryption bit
    uint16_t method;
};

ZipMethod ZipMethodOf(const EntryRecord* record) {
    // Implode and deflate keep their option bits (dictionary size, trees or level) in flag
    // bits 1 and 2.
    const uint16_t optionBits = uint16_t((record->methodDigit & 3) << 1);
    // The mask and shift above keep the option inside bits 1 and 2: a methodDigit of 3 gives 6,
    // and 5 gives 2. Bit 0 stays free for the encryption flag.
    switch (record->method) {
        case 0:
            return {9, 0, 0};
        case 4:
            return {10, optionBits, 6};
        case 5:
            return {9, 0, 1};
        case 10:
            // The digit selects one of several neighbouring ZIP method numbers: 1 gives 3, 4 gives
            // 6.
            return {9, 0, uint16_t(record->methodDigit + 2)};
        case 12:
            return {9, 0, 7};
        case 13:
            return {9, optionBits, 8};
        default:
            return {9, 0, 255};
    }
}

// A write of count bytes: 0 or its code.
int32_t WriteWhole(ArchiveHandle* handle, ArchiveFile** file, const void* bytes, uint16_t count) {
    if (count == 0) return ARCLHA_OK;
    // The last argument of 0 asks for no write-back after the data, so the small pieces of a
    // header can gather in the file's buffer.
    return VolumeWrite(handle, file, bytes, count, 0);
}

int32_t SeekTo(ArchiveHandle* handle, ArchiveFile** file, uint64_t offset) {
    // The check comes before the narrowing, because an offset above INT32_MAX would turn negative
    // as an int32_t.
    if (offset > uint64_t(INT32_MAX)) return ARCLHA_FILE_TOO_LARGE;
    const int32_t target = int32_t(offset);
    return VolumeSeek(handle, file, handle->state->currentVolume, target, platform::kSeekBegin,
                      nullptr);
}

// `length` bytes of text with every single-byte backslash made "/", written in pieces.
int32_t WritePathBytes(ArchiveHandle* handle, ArchiveFile** file, const char* text, size_t length) {
    uint8_t piece[kPathPiece];
    size_t fill = 0;
    const char* p = text;
    const char* end = text + length;
    while (p < end) {
        // The limit to end matters when the counted length stops in the middle of a double-byte
        // character: the bytes past it do not belong to the text.
        const char* next = std::min(platform::CharNext(p), end);
        if (next == p) next = p + 1;  // a zero inside the length: taken as it is
        // The length test keeps a double-byte character whose second byte has the value of a
        // backslash from being changed. The replacement is one byte for one, so the written length
        // equals the one ZipStoredNameLength reports.
        const bool separator = next - p == 1 && *p == '\\';
        // Keep a double-byte character in one piece.
        if (fill + size_t(next - p) > sizeof piece) {
            // With 255 bytes gathered and a two-byte character next, 257 would exceed the 256 of
            // the piece, so the 255 go out first and the character starts the next piece.
            const int32_t r = WriteWhole(handle, file, piece, uint16_t(fill));
            if (r != ARCLHA_OK) return r;
            fill = 0;
        }
        for (const char* q = p; q < next; ++q) piece[fill++] = uint8_t(separator ? '/' : *q);
        p = next;
    }
    return WriteWhole(handle, file, piece, uint16_t(fill));
}

int32_t WriteStoredName(ArchiveHandle* handle, ArchiveFile** file, const EntryRecord* record) {
    // Directory and name are written back to back with nothing between them, so the separator has
    // to be part of the directory text already.
    const int32_t r = WriteZipPath(handle, file, record->directory);
    if (r != ARCLHA_OK) return r;
    return WritePathBytes(handle, file, record->name, NameLength(record));
}

int32_t WriteText(ArchiveHandle* handle, ArchiveFile** file, const char* text) {
    const size_t length = strlen(TextOf(text));
    // The cast to 16 bits loses nothing as long as CheckZipHeader has accepted the record, as it
    // has when WriteZipCentralRecord gets here.
    return WriteWhole(handle, file, TextOf(text), uint16_t(length));
}

// An entry's extra data block, read before its header is written, so that the header may
// go anywhere, also over the block's own bytes.
struct ExtraCopy {
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    // False while bytes points to the archive state's copy buffer, which the destructor must leave
    // alone.
    bool own = false;
    bool inPlace = false;  // the block already lies where it is to be written
    ExtraCopy() = default;
    // Copying is ruled out because two objects with own set would free the same bytes twice.
    ExtraCopy(const ExtraCopy&) = delete;
    ExtraCopy& operator=(const ExtraCopy&) = delete;
    ~ExtraCopy() {
        if (own) platform::Free(bytes);
    }
};

// Reads the record's block when it is not already at destination of *file, then puts *file
// back at `position`. 0 or a code (8, -258 for a block beyond the end of the file).
int32_t LoadExtraBlock(ArchiveHandle* handle, ArchiveFile** file, const EntryRecord* record,
                       uint64_t destination, int32_t position, ExtraCopy* copy) {
    copy->length = ExtraLength(record);
    if (copy->length == 0) return ARCLHA_OK;
    ArchiveState* state = handle->state;
    // The block is read from the archive's own file, which may be a different one from the *file
    // being written.
    if (state->file == nullptr) return ARCLHA_INVALID_PARAMETER;
    // An equal offset means the same place only within the same file. For a local header at 1000
    // with an 8-byte name the destination is 1000 + 30 + 8 = 1038.
    if (state->file == *file && record->extraOffset == destination) {
        copy->inPlace = true;
        return ARCLHA_OK;
    }
    // The shared buffer is borrowed without a copy, so its content has to stay untouched until
    // PutExtraBlock has written it.
    if (state->copyBuffer != nullptr && state->copyBufferSize >= copy->length) {
        copy->bytes = state->copyBuffer;
    } else {
        copy->bytes = static_cast<uint8_t*>(platform::AllocZeroed(copy->length));
        if (copy->bytes == nullptr) return ARCLHA_NO_MEMORY;
        copy->own = true;
    }
    // Bytes the buffer holds go back first, so that a failing write-back is reported as
    // itself and not as a short read.
    int32_t r = ARCLHA_OK;
    if (state->file->dirty)
        r = state->spanAllowed != 0 ? FlushRemovable(handle, &state->file, 0)
                                    : FlushArchiveFile(state->file);
    if (r == ARCLHA_OK) r = SeekTo(handle, &state->file, record->extraOffset);
    if (r == ARCLHA_OK) r = ReadArchiveExact(state->file, copy->bytes, uint16_t(copy->length));
    // Source and target may be one file, and the read has then moved it away from where the header
    // is to start.
    if (r == ARCLHA_OK) r = SeekTo(handle, file, uint64_t(position));
    return r;
}

// Writes the loaded block at the position of *file (or steps over it where it already lies)
// and makes *offset name it there.
int32_t PutExtraBlock(ArchiveHandle* handle, ArchiveFile** file, const ExtraCopy& copy,
                      uint32_t* offset) {
    if (copy.length == 0) return ARCLHA_OK;
    const int32_t start = ArchiveFilePosition(*file);
    // A zero length has already returned, which also covers an ExtraCopy that was never loaded. A
    // block in place is stepped over, so the file ends up behind it in both cases.
    const int32_t r = copy.inPlace ? SeekTo(handle, file, uint64_t(start) + copy.length)
                                   : WriteWhole(handle, file, copy.bytes, uint16_t(copy.length));
    // The offset changes only after success; on failure it still names the block's former place.
    if (r != ARCLHA_OK) return r;
    *offset = uint32_t(start);
    return ARCLHA_OK;
}

}  // namespace

uint32_t ZipStoredNameLength(const EntryRecord* record) {
    // The sum is kept in 32 bits so that CheckZipHeader can see an excess before FillZipFields
    // narrows it to 16.
    return uint32_t(strlen(TextOf(record->directory)) + NameLength(record));
}

// Fills the fields that local and central records have in common; block points to where they start
// in either record, so the offsets are relative to it. CRC and sizes are taken as the record holds
// them now, so a header written before they are final has to be written again. CheckZipHeader must
// have accepted the record, or the name length would be cut.
void FillZipFields(const EntryRecord* record, uint8_t* block, uint16_t extraLength) {
    const ZipMethod zip = ZipMethodOf(record);
    // An encrypted record with option bits 6 stores 7.
    const uint16_t flags = uint16_t(zip.flags | (record->encrypted != 0 ? kFlagEncrypted : 0));
    PutLe16(block + kVersionNeeded, zip.versionNeeded);
    PutLe16(block + kFlags, flags);
    PutLe16(block + kMethod, zip.method);
    PutLe16(block + kDosTime, record->dosTime);
    PutLe16(block + kDosDate, record->dosDate);
    PutLe32(block + kCrc, record->crc);
    PutLe32(block + kCompressedSize, record->packedSize);
    PutLe32(block + kUncompressedSize, record->originalSize);
    PutLe16(block + kNameLength, uint16_t(ZipStoredNameLength(record)));
    PutLe16(block + kExtraLength, extraLength);
}

int32_t CheckZipHeader(const ArchiveState* /*state*/, const EntryRecord* record) {
    const uint32_t name = ZipStoredNameLength(record);
    // Directory or name may be empty, but not both, so a folder entry with only a directory
    // passes. A total of 65535 bytes is accepted and 65536 is refused.
    if (name == 0) return ARCLHA_INVALID_PARAMETER;
    if (name > kFieldLimit) return ARCLHA_PATH_TOO_LONG;
    if (strlen(TextOf(record->comment)) > kFieldLimit) return ARCLHA_INVALID_PARAMETER;
    return ARCLHA_OK;
}

uint32_t ZipLocalHeaderLength(const ArchiveState* /*state*/, const EntryRecord* record) {
    // Counts the extra data block too, so stepping over a header by this length lands on the
    // entry's data. A 12-byte name and a 4-byte block give 30 + 12 + 4 = 46.
    return kZipLocalHeaderSize + ZipStoredNameLength(record) + ExtraLength(record);
}

uint32_t ZipCentralRecordSize(const ArchiveState* /*state*/, const EntryRecord* record) {
    // This must equal what WriteZipCentralRecord writes, because WriteZipDirectory adds these
    // values up for the end record. A 12-byte name and a 5-byte comment without extra data give 46
    // + 12 + 5 = 63.
    return kZipCentralHeaderSize + ZipStoredNameLength(record) + ExtraLength(record) +
           uint32_t(strlen(TextOf(record->comment)));
}

int32_t WriteZipPath(ArchiveHandle* handle, ArchiveFile** file, const char* text) {
    const char* path = TextOf(text);
    return WritePathBytes(handle, file, path, strlen(path));
}

int32_t WriteZipLocalHeader(ArchiveHandle* handle, ArchiveFile** file, EntryRecord* record,
                            uint32_t flags) {
    if (handle == nullptr || handle->state == nullptr || file == nullptr || *file == nullptr)
        return ARCLHA_INVALID_PARAMETER;
    const int32_t refused = CheckZipHeader(handle->state, record);
    if (refused != ARCLHA_OK) return refused;
    const int32_t position = ArchiveFilePosition(*file);
    ExtraCopy extra;
    // Without this flag the header still states the block's length, but the block is not written
    // and extraOffset stays as it was.
    if ((flags & kHeaderCopyExtra) != 0) {
        const uint64_t destination =
            uint64_t(position) + kZipLocalHeaderSize + ZipStoredNameLength(record);
        const int32_t r = LoadExtraBlock(handle, file, record, destination, position, &extra);
        if (r != ARCLHA_OK) return r;
    }
    // The position was taken before loading the block, which may move the file and then puts it
    // back.
    record->headerOffset = uint32_t(position);
    record->headerVolume = handle->state->currentVolume;
    record->headerPending = 0;

    uint8_t h[kZipLocalHeaderSize] = {};
    PutLe32(h, kZipLocalSignature);
    FillZipFields(record, h + kZipCommonInLocal, uint16_t(ExtraLength(record)));
    int32_t r = WriteWhole(handle, file, h, sizeof h);
    if (r == ARCLHA_OK) r = WriteStoredName(handle, file, record);
    if (r == ARCLHA_OK) r = PutExtraBlock(handle, file, extra, &record->extraOffset);
    return r;
}

int32_t WriteZipCentralRecord(ArchiveHandle* handle, ArchiveFile** file, EntryRecord* record,
                              uint32_t* size) {
    // The size is set before the checks, so it is filled in even when the call fails. The state
    // argument may be null because the size depends on the record alone.
    if (size != nullptr) *size = ZipCentralRecordSize(nullptr, record);
    if (handle == nullptr || handle->state == nullptr || file == nullptr || *file == nullptr)
        return ARCLHA_INVALID_PARAMETER;
    const int32_t refused = CheckZipHeader(handle->state, record);
    if (refused != ARCLHA_OK) return refused;

    const int32_t position = ArchiveFilePosition(*file);
    ExtraCopy extra;
    const uint64_t destination =
        uint64_t(position) + kZipCentralHeaderSize + ZipStoredNameLength(record);
    // A central record carries the extra data block in each case, with no flag to ask for it.
    // Afterwards extraOffset names the copy in the directory and no longer the one behind the
    // local header.
    int32_t r = LoadExtraBlock(handle, file, record, destination, position, &extra);
    if (r != ARCLHA_OK) return r;

    uint8_t h[kZipCentralHeaderSize] = {};
    PutLe32(h, kZipCentralSignature);
    h[kCentralVersionMadeBy] = kZipVersionMadeBy;
    h[kCentralHostSystem] = kZipHostMsdos;
    FillZipFields(record, h + kZipCommonInCentral, uint16_t(ExtraLength(record)));
    PutLe16(h + kCentralCommentLength, uint16_t(strlen(TextOf(record->comment))));
    PutLe16(h + kCentralDiskStart, record->headerVolume);
    PutLe16(h + kCentralInternalAttributes, 0);
    PutLe32(h + kCentralExternalAttributes, record->attributes);
    // Both this offset and the volume above come from the local header's writing, so a local
    // header that moves later makes this record stale.
    PutLe32(h + kCentralLocalOffset, record->headerOffset);
    r = WriteWhole(handle, file, h, sizeof h);
    if (r == ARCLHA_OK) r = WriteStoredName(handle, file, record);
    if (r == ARCLHA_OK) r = PutExtraBlock(handle, file, extra, &record->extraOffset);
    if (r == ARCLHA_OK) r = WriteText(handle, file, record->comment);
    return r;
}

int32_t WriteZipDirectory(ArchiveHandle* handle, ArchiveFile** file, EntryRecord* const* records) {
    if (handle == nullptr || handle->state == nullptr || file == nullptr || *file == nullptr)
        return ARCLHA_INVALID_PARAMETER;
    ArchiveState* state = handle->state;
    const uint16_t count = state->entryCount;
    if (count > 0 && records == nullptr) return ARCLHA_INVALID_PARAMETER;
    const char* comment = TextOf(state->archiveComment);
    const size_t commentLength = strlen(comment);
    if (commentLength > kFieldLimit) return ARCLHA_INVALID_PARAMETER;
    // A record refused half-way would leave a directory that no reader can take.
    for (uint16_t i = 0; i < count; ++i) {
        // All records are checked in a pass of their own, before the first byte of the directory
        // is written.
        const int32_t refused = CheckZipHeader(state, records[i]);
        if (refused != ARCLHA_OK) return refused;
    }

    // Taken before the first record, since the end record has to name the directory's start.
    // Records of 63 and 58 bytes starting at 500 give offset 500 and size 121, with the end record
    // at 621.
    const int32_t offset = ArchiveFilePosition(*file);
    uint32_t directorySize = 0;
    for (uint16_t i = 0; i < count; ++i) {
        uint32_t size = 0;
        const int32_t r = WriteZipCentralRecord(handle, file, records[i], &size);
        if (r != ARCLHA_OK) return r;
        directorySize += size;
    }

    uint8_t e[kZipEndRecordSize] = {};
    PutLe32(e, kZipEndSignature);
    PutLe16(e + kEndThisDisk, state->currentVolume);
    PutLe16(e + kEndDirectoryDisk, state->directoryVolume);
    // The same count goes into both fields, so the directory is described as lying whole on the
    // current volume.
    PutLe16(e + kEndEntriesHere, count);
    PutLe16(e + kEndEntriesTotal, count);
    PutLe32(e + kEndDirectorySize, directorySize);
    PutLe32(e + kEndDirectoryOffset, uint32_t(offset));
    PutLe16(e + kEndCommentLength, uint16_t(commentLength));
    int32_t r = WriteWhole(handle, file, e, sizeof e);
    if (r == ARCLHA_OK) r = WriteWhole(handle, file, comment, uint16_t(commentLength));
    state->directoryOffset = uint32_t(offset);
    return r;
}

int32_t CheckZipLocalHeaders(ArchiveHandle* handle) {
    // Nothing is examined here; setting the flag keeps CheckLocalHeaders from calling again for
    // this archive.
    if (handle != nullptr && handle->state != nullptr) handle->state->headersChecked = 1;
    return ARCLHA_OK;
}

namespace {
const uint32_t kZipMethods[] = {kMethodDefault, kMethodZipImploded, kMethodZipShrunk,
                                kMethodZipDeflated, 0};
}  // namespace

// The values are matched to the members of ArchiveFormat by position, so a member added or moved
// there has to be followed here. The first nullptr is writtenLength, which makes WriteEntryHeader
// use ZipLocalHeaderLength when stepping over a header. The last is revealHeader, so
// HidesNewHeaders is false for ZIP.
const ArchiveFormat kZipFormat = {
    kTypeZip,
    CheckZipHeader,
    ZipLocalHeaderLength,
    WriteZipLocalHeader,
    ZipCentralRecordSize,
    WriteZipDirectory,
    CheckZipLocalHeaders,
    true,
    nullptr,
    ExtraPlace::kHeader,
    0,
    true,
    true,
    true,
    kZipMethods,
    kMethodZipDeflated,
    false,
    true,
    false,
    nullptr,
};

}  // namespace arclha
