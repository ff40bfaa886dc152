// The archive and entry queries: one numbered information class per call, answered from
// the ArchiveState and the EntryTable (only the extra data blocks are read from the file).
#include <algorithm>
#include <cstring>

#include "arclha.h"
#include "core/archive_state.h"
#include "core/entry_record.h"
#include "io/archive_file.h"
#include "text/names.h"

namespace arclha {
namespace {

// Room of the joined directory and name of an entry lookup.
constexpr size_t kLookupRoom = 284;

// Only reinterprets the handle value: nothing is looked up or checked, so both exports test the
// pointer, and then its state, for null before they use it.
ArchiveHandle* FromHost(ARCLHA_HANDLE handle) {
    return reinterpret_cast<ArchiveHandle*>(handle);
}

// Writes the low width bytes, lowest first, whatever the host's byte order or the alignment of p;
// higher bits are dropped, so 0x12345 with width 2 gives 45 23. The width must not exceed 4, as a
// longer shift of a 32-bit value is undefined.
void PutLe(uint8_t* p, uint32_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) p[i] = uint8_t(value >> (8 * i));
}

// A fixed-size number or a string, with the size the query reports for it.
struct InfoValue {
    uint8_t number[4];
    // After SetNumber this points into the same object, so an InfoValue is filled in place through
    // a pointer; a copy would still refer to the number of the original.
    const uint8_t* bytes;  // number, or the string
    uint16_t size;
};

void SetNumber(InfoValue* value, uint32_t number, uint16_t width) {
    PutLe(value->number, number, width);
    value->bytes = value->number;
    value->size = width;
}

// Keeps the pointer and copies no text, so the string must live until the final memcpy. The size
// holds 16 bits, which is why callers with unbounded strings cap the length first, and it counts
// the terminating zero only if the caller did.
void SetString(InfoValue* value, const char* text, size_t length) {
    value->bytes = reinterpret_cast<const uint8_t*>(text);
    value->size = uint16_t(length);
}

// Reads the first min(bufferSize, length) bytes of a block at offset of the archive file.
int32_t ReadBlock(ArchiveFile* file, uint32_t offset, uint16_t length, void* buffer,
                  uint16_t bufferSize) {
    // With nothing to copy the call succeeds without touching the file. Both callers store the
    // block's length in *outSize beforehand, so a zero bufferSize asks for the length alone.
    if (buffer == nullptr || bufferSize == 0 || length == 0) return ARCLHA_OK;
    const int32_t r = SeekArchiveTo(file, int32_t(offset));
    if (r != 0) return r;
    return ReadArchiveExact(file, buffer, std::min(bufferSize, length));
}

// Lets an absent comment or directory go through strlen and memcpy like a present one, as neither
// accepts a null pointer.
const char* TextOf(const char* text) {
    return text != nullptr ? text : kSharedEmpty;
}

// Numbers leave the switch for the shared copy at the end, while the comment and the extra block
// do their own copying and return. A class not listed is refused with *outSize left as it was.
int32_t GetArchiveInfo(ArchiveState* state, int32_t infoClass, void* buffer, uint16_t bufferSize,
                       uint16_t* outSize) {
    InfoValue value{};
    switch (infoClass) {
        case ARCLHA_ARCHIVE_TYPE:
            SetNumber(&value, uint32_t(state->archiveType), 4);
            break;
        case ARCLHA_ARCHIVE_ENTRY_COUNT:
            SetNumber(&value, state->entryCount, 2);
            break;
        case ARCLHA_ARCHIVE_ORIGINAL_TOTAL:
        case ARCLHA_ARCHIVE_PACKED_TOTAL: {
            // The sum is kept modulo 2^32, the width of the reported number: entries of 3 GiB and
            // 2 GiB would total 1 GiB.
            uint32_t sum = 0;
            for (uint16_t i = 0; i < state->entryCount; ++i) {
                const EntryRecord* entry = EntryAt(state, i);
                sum += infoClass == ARCLHA_ARCHIVE_ORIGINAL_TOTAL ? entry->originalSize
                                                                  : entry->packedSize;
            }
            SetNumber(&value, sum, 4);
            break;
        }
        case ARCLHA_ARCHIVE_COMMENT: {
            const char* comment = TextOf(state->archiveComment);
            // The size reported here leaves out the terminating zero, unlike CopyComment for an
            // entry. A 20-character comment and a 10-byte buffer give *outSize 20, nine characters
            // and a zero.
            const size_t length = std::min<size_t>(std::strlen(comment), 0xFFFF);
            SetString(&value, comment, length);
            if (outSize != nullptr) *outSize = value.size;
            if (buffer != nullptr && bufferSize > 0) {
                const size_t n = std::min<size_t>(bufferSize - 1u, length);
                std::memcpy(buffer, comment, n);
                static_cast<char*>(buffer)[n] = 0;
            }
            return ARCLHA_OK;
        }
        case ARCLHA_ARCHIVE_RESERVED:
            SetNumber(&value, 0, 4);
            break;
        case ARCLHA_ARCHIVE_EXTRA: {
            const uint16_t length = uint16_t(state->archiveExtraLength);
            // Set before the read, so the length is reported even when the buffer is null or the
            // read fails.
            if (outSize != nullptr) *outSize = length;
            return ReadBlock(state->file, state->archiveExtraOffset, length, buffer, bufferSize);
        }
        default:
            return ARCLHA_INVALID_PARAMETER;
    }
    if (outSize != nullptr) *outSize = value.size;
    if (buffer != nullptr) {
        // Clearing the whole buffer first makes a short number valid in a wider little-endian
        // variable: an entry count of 5 in a 4-byte buffer becomes 05 00 00 00. A buffer that is
        // too small gets the low bytes and no error, where GetEntryInfo refuses.
        std::memset(buffer, 0, bufferSize);
        std::memcpy(buffer, value.bytes, std::min(bufferSize, value.size));
    }
    return ARCLHA_OK;
}

// The index of the entry a lookup names, or kNoEntry (also for a joined path that cannot
// be the path of any entry because it does not fit the lookup area).
uint16_t ChooseEntry(const ArchiveState* state, const char* name, const char* directory,
                     uint16_t index) {
    // The index counts only when both name and directory are null; a given directory leads to a
    // path search even without a name.
    if (directory == nullptr) return name != nullptr ? FindEntryByName(state, name) : index;
    char path[kLookupRoom + 1];  // one more for the backslash that may be added
    const size_t directoryLength = std::strlen(directory);
    // At most 283 characters pass, so with an added backslash and the zero they fill exactly the
    // 285 bytes of path.
    if (directoryLength >= kLookupRoom) return kNoEntry;
    std::memcpy(path, directory, directoryLength + 1);
    AppendBackslash(path);
    // Measured again because the backslash may or may not have been added. Directory "DOCS" and
    // name "A.TXT" are looked up as "DOCS\A.TXT".
    const size_t joined = std::strlen(path);
    const size_t nameLength = name != nullptr ? std::strlen(name) : 0;
    if (joined + nameLength >= kLookupRoom) return kNoEntry;
    if (name != nullptr) std::memcpy(path + joined, name, nameLength + 1);
    return FindEntryByName(state, path);
}

// The method identifier as stored; an entry this handle made without one is named by its
// method digit, as the LHA header writer names it.
void MethodIdOf(const EntryRecord* entry, char* id) {
    // An empty first byte marks an entry without a stored identifier. Otherwise six bytes are
    // copied and the last is forced to zero, so the result is terminated whatever was stored.
    if (entry->methodId[0] != 0) {
        std::memcpy(id, entry->methodId, 6);
        id[5] = 0;
        return;
    }
    std::memcpy(id, "-lh0-", 6);
    // 48 is the character '0', so digit 5 turns the template into "-lh5-"; only digits 0 to 9 give
    // a decimal character.
    id[3] = char(entry->methodDigit + 48);
}

// Class 18: the entry information record, byte by byte at its fixed offsets.
void WriteEntryRecord(const EntryRecord* entry, const char* directory, size_t directoryLength,
                      uint8_t* out) {
    // Two bytes are enough because CopyEntryRecord has already compared this same sum with a
    // 16-bit bufferSize.
    PutLe(out + ARCLHA_INFO_TOTAL_LENGTH, uint32_t(directoryLength + ARCLHA_INFO_FIXED_SIZE), 2);
    // The bound leaves room for the zero even if the name fills its array. Bytes of the field
    // after that zero are not cleared here.
    const size_t nameLength = strnlen(entry->name, kNameRoom - 1);
    std::memcpy(out + ARCLHA_INFO_NAME, entry->name, nameLength);
    out[ARCLHA_INFO_NAME + nameLength] = 0;
    PutLe(out + ARCLHA_INFO_ORIGINAL_SIZE, entry->originalSize, 4);
    PutLe(out + ARCLHA_INFO_METHOD, entry->method, 4);
    PutLe(out + ARCLHA_INFO_METHOD_DIGIT, entry->methodDigit, 4);
    out[ARCLHA_INFO_ENCRYPTED] = entry->encrypted;
    PutLe(out + ARCLHA_INFO_DOS_DATE, entry->dosDate, 2);
    PutLe(out + ARCLHA_INFO_DOS_TIME, entry->dosTime, 2);
    PutLe(out + ARCLHA_INFO_CRC, entry->crc, 4);
    PutLe(out + ARCLHA_INFO_PACKED_SIZE, entry->packedSize, 4);
    PutLe(out + ARCLHA_INFO_ATTRIBUTES, entry->attributes, 2);
    PutLe(out + ARCLHA_INFO_HEADER_VOLUME, entry->headerVolume, 2);
    PutLe(out + ARCLHA_INFO_HEADER_OFFSET, entry->headerOffset, 4);
    PutLe(out + ARCLHA_INFO_DATA_VOLUME, entry->dataVolume, 2);
    PutLe(out + ARCLHA_INFO_DATA_OFFSET, entry->dataOffset, 4);
    std::memcpy(out + ARCLHA_INFO_DIRECTORY, directory, directoryLength + 1);
}

// The comment as far as the buffer holds it, always ended by a zero; *outSize is its whole
// length with the zero.
int32_t CopyComment(const EntryRecord* entry, uint8_t* buffer, uint16_t bufferSize,
                    uint16_t* outSize) {
    const char* comment = TextOf(entry->comment);
    // The cap of 0xFFFE keeps length + 1 within the 16 bits of *outSize.
    const size_t length = std::min<size_t>(std::strlen(comment), 0xFFFE);
    if (outSize != nullptr) *outSize = uint16_t(length + 1);
    if (bufferSize > 0) {
        // For "abc", a 10-byte buffer gets n = 4, the text with its zero, and a 3-byte buffer gets
        // n = 2, "ab" and then the zero written below.
        const size_t n = std::min<size_t>(bufferSize - 1u, length + 1);
        std::memcpy(buffer, comment, n);  // with its zero when it fits
        buffer[n] = 0;
    }
    return ARCLHA_OK;
}

// The DOS time, then the DOS date, each little-endian, as many bytes as the buffer holds.
int32_t CopyTimeDate(const EntryRecord* entry, uint8_t* buffer, uint16_t bufferSize,
                     uint16_t* outSize) {
    uint8_t number[2];
    if (outSize != nullptr) *outSize = 4;
    PutLe(number, entry->dosTime, 2);
    std::memcpy(buffer, number, std::min<uint16_t>(bufferSize, 2));
    // This test keeps bufferSize - 2 from going negative. A 3-byte buffer receives the time and
    // the low byte of the date, with 4 still reported as the size.
    if (bufferSize > 2) {
        PutLe(number, entry->dosDate, 2);
        std::memcpy(buffer + 2, number, std::min<uint16_t>(bufferSize - 2, 2));
    }
    return ARCLHA_OK;
}

// The whole entry record with its directory, or 87 when the buffer cannot hold it.
int32_t CopyEntryRecord(const EntryRecord* entry, uint8_t* buffer, uint16_t bufferSize,
                        uint16_t* outSize) {
    // Stays 0 on success too; the caller finds the record's length in its own total-length field.
    if (outSize != nullptr) *outSize = 0;
    const char* directory = TextOf(entry->directory);
    const size_t directoryLength = std::strlen(directory);
    if (bufferSize < directoryLength + ARCLHA_INFO_FIXED_SIZE) return ARCLHA_INVALID_PARAMETER;
    WriteEntryRecord(entry, directory, directoryLength, buffer);
    return ARCLHA_OK;
}

// The buffer must not be null, which ZipGetFileInfo ensures. Comment, time and date, extra block
// and record have their own copy rules; other classes share the all-or-nothing copy at the end.
int32_t GetEntryInfo(ArchiveState* state, const EntryRecord* entry, uint16_t index,
                     int32_t infoClass, uint8_t* buffer, uint16_t bufferSize, uint16_t* outSize) {
    InfoValue value{};
    // Declared outside the switch because value.bytes still points here when the final memcpy
    // runs.
    char methodId[6];  // what value may point at
    switch (infoClass) {
        case ARCLHA_FILE_ORIGINAL_SIZE:
            SetNumber(&value, entry->originalSize, 4);
            break;
        case ARCLHA_FILE_PACKED_SIZE:
            SetNumber(&value, entry->packedSize, 4);
            break;
        case ARCLHA_FILE_COMMENT:
            return CopyComment(entry, buffer, bufferSize, outSize);
        case ARCLHA_FILE_NAME:
            SetString(&value, entry->name, strnlen(entry->name, kNameRoom - 1) + 1);
            break;
        case ARCLHA_FILE_DIRECTORY: {
            const char* directory = TextOf(entry->directory);
            SetString(&value, directory, std::min<size_t>(std::strlen(directory), 0xFFFE) + 1);
            break;
        }
        case ARCLHA_FILE_TIME_DATE:
            return CopyTimeDate(entry, buffer, bufferSize, outSize);
        case ARCLHA_FILE_METHOD:
            SetNumber(&value, entry->method, 4);
            break;
        case ARCLHA_FILE_ENCRYPTED:
            SetNumber(&value, entry->encrypted, 1);
            break;
        case ARCLHA_FILE_INDEX:
            // This is the index after the lookup, so a caller can turn a name into an index.
            SetNumber(&value, index, 2);
            break;
        case ARCLHA_FILE_EXTRA: {
            const uint16_t length = uint16_t(entry->extraLength);
            if (outSize != nullptr) *outSize = length;
            return ReadBlock(state->file, entry->extraOffset, length, buffer, bufferSize);
        }
        case ARCLHA_FILE_HEADER_VOLUME:
            SetNumber(&value, entry->headerVolume, 2);
            break;
        case ARCLHA_FILE_DATA_VOLUME:
            SetNumber(&value, entry->dataVolume, 2);
            break;
        case ARCLHA_FILE_DATA_OFFSET:
            SetNumber(&value, entry->dataOffset, 4);
            break;
        case ARCLHA_FILE_RECORD:
            return CopyEntryRecord(entry, buffer, bufferSize, outSize);
        case ARCLHA_FILE_HAS_DIRECTORY:
            SetNumber(&value, entry->hasDirectory, 1);
            break;
        case ARCLHA_FILE_HEADER_LEVEL:
            SetNumber(&value, entry->headerLevel, 1);
            break;
        case ARCLHA_FILE_METHOD_ID:
            MethodIdOf(entry, methodId);
            SetString(&value, methodId, sizeof methodId);
            break;
        case ARCLHA_FILE_OS_ID:
            SetNumber(&value, entry->osId, 1);
            break;
        case ARCLHA_FILE_UNIX_TIME:
            // Zero stands for an entry without a Unix time, so it cannot be told from a stored
            // time of 0.
            SetNumber(&value, entry->hasUnixTime ? entry->unixTime : 0, 4);
            break;
        default:
            if (outSize != nullptr) *outSize = 0;
            return ARCLHA_INVALID_PARAMETER;
    }
    // The size is stored before the buffer is judged, so a refused caller learns what it needs: a
    // 4-byte number with a 2-byte buffer gives *outSize 4, an error and an untouched buffer. A
    // bufferSize of 0 is a plain size query and succeeds.
    if (outSize != nullptr) *outSize = value.size;
    if (bufferSize == 0) return ARCLHA_OK;
    if (bufferSize < value.size) return ARCLHA_INVALID_PARAMETER;
    std::memcpy(buffer, value.bytes, value.size);
    return ARCLHA_OK;
}

}  // namespace
}  // namespace arclha

extern "C" {

// A null buffer is allowed here and asks for the size alone.
int32_t ARCLHA_CALL ZipGetInfo(ARCLHA_HANDLE handle, int32_t infoClass, void* buffer,
                               uint16_t bufferSize, uint16_t* outSize) {
    arclha::ArchiveHandle* h = arclha::FromHost(handle);
    if (h == nullptr || h->state == nullptr) return ARCLHA_INVALID_PARAMETER;
    return arclha::GetArchiveInfo(h->state, infoClass, buffer, bufferSize, outSize);
}

int32_t ARCLHA_CALL ZipGetFileInfo(ARCLHA_HANDLE handle, const char* name, const char* directory,
                                   uint16_t index, int32_t infoClass, void* buffer,
                                   uint16_t bufferSize, uint16_t* outSize) {
    arclha::ArchiveHandle* h = arclha::FromHost(handle);
    // Unlike ZipGetInfo, this call needs a buffer even for a size query, which is made with
    // bufferSize 0. These refusals leave *outSize untouched.
    if (h == nullptr || h->state == nullptr || buffer == nullptr) {
        return ARCLHA_INVALID_PARAMETER;
    }
    arclha::ArchiveState* state = h->state;
    const uint16_t chosen = arclha::ChooseEntry(state, name, directory, index);
    // One test catches both a failed lookup and a caller's index past the table; with three
    // entries, 0 to 2 pass.
    if (chosen >= state->entryCount) return ARCLHA_INVALID_PARAMETER;
    return arclha::GetEntryInfo(state, arclha::EntryAt(state, chosen), chosen, infoClass,
                                static_cast<uint8_t*>(buffer), bufferSize, outSize);
}

}  // extern "C"
