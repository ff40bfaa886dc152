// LHA entry headers, levels 0 to 3, read from the archive file into EntryRecords.
//
// A header is read into memory as far as its sizes say (MeasureHeader), each size checked
// before it drives a read, and then judged whole (ParseHeader); the record keeps its
// bytes as the file holds them.
#include "lha/header_reader.h"

#include <algorithm>
#include <cstring>

#include "arclha.h"
#include "io/archive_file.h"
#include "lha/header_parse.h"
#include "lha/lha_format.h"
#include "lha/lha_time.h"
#include "platform/platform.h"

namespace arclha {

namespace {

using namespace lha;

constexpr uint32_t kFirstRoom = 1024;
constexpr uint16_t kReadPart = 0x8000;

// Room for `need` bytes, the first `keep` of them kept. 0 or 8.
int32_t Reserve(HeaderBuffer* buffer, uint32_t need, uint32_t keep) {
    if (need <= buffer->room) return 0;
    const uint32_t room =
        std::max(need, std::min(kMaxHeaderBytes, std::max(kFirstRoom, 2 * buffer->room)));
    auto* bytes = static_cast<uint8_t*>(platform::AllocZeroed(room));
    if (bytes == nullptr) return ARCLHA_NO_MEMORY;
    if (keep != 0) std::memcpy(bytes, buffer->bytes, keep);
    platform::Free(buffer->bytes);
    buffer->bytes = bytes;
    buffer->room = room;
    return 0;
}

// Reads `count` more bytes into the buffer after the `have` it holds: 0, or a code (-258
// when the file ends first).
int32_t ReadMore(ArchiveFile* file, HeaderBuffer* buffer, uint32_t have, uint32_t count) {
    int32_t r = Reserve(buffer, have + count, have);
    for (uint32_t done = 0; r == 0 && done < count;) {
        const uint16_t part = uint16_t(std::min<uint32_t>(count - done, kReadPart));
        r = ReadArchiveExact(file, buffer->bytes + have + done, part);
        done += part;
    }
    return r;
}

// "-lh0-", "-lz4-", "-pm0-" and the folder's "-lhd-": no codec between data and file.
// Data stored as they are. A folder entry ("-lhd-") keeps the method number 15 that every
// method character but "0" has always given, which hosts may rely on.
bool IsStoredMethod(const char* id) {
    const bool lh = (id[1] == 'l' || id[1] == 'L') && (id[2] == 'h' || id[2] == 'H');
    if (lh && id[3] == '0') return true;
    return std::memcmp(id, "-lz4-", 5) == 0 || std::memcmp(id, "-pm0-", 5) == 0;
}

int32_t StoreEntry(ArchiveState* state, const ParsedHeader& h, const uint8_t* bytes,
                   EntryRecord* record) {
    ArchiveFile* file = state->file;
    record->originalSize = h.originalSize;
    record->packedSize = h.packedSize;
    record->crc = h.crc;
    record->attributes = h.attributes;
    record->headerLevel = h.level;
    record->osId = h.osId;
    record->sizeOver32 = h.sizeOver32;
    record->isLink = h.isLink;
    record->hasDirectory = h.hasDirectory;
    record->extHeadersSize = h.extHeadersSize;
    record->headerExtraSize = h.headerExtraSize;
    std::memcpy(record->headerExtraBytes, h.headerExtraBytes, sizeof record->headerExtraBytes);
    std::memcpy(record->methodId, h.methodId, sizeof record->methodId);
    record->methodDigit = uint16_t(uint8_t(h.methodId[3]) - 48);
    record->method = IsStoredMethod(h.methodId) ? 0 : 15;
    record->dosTime = h.dosTime;
    record->dosDate = h.dosDate;
    // A stored Unix time (levels 2 and 3, an extended header, a level-0 extension area)
    // is the entry's time, as the peers show it.
    if (h.hasUnixTime) TakeHeaderUnixTime(record, h.unixTime);

    const int32_t position = ArchiveFilePosition(file);
    record->headerOffset = uint32_t(position);
    record->dataOffset = uint32_t(position);
    int32_t r = SetRecordRawHeader(record, bytes, h.length);
    if (r != 0) return r;
    if (h.directory[0] != '\0') {
        r = SetRecordDirectory(record, h.directory);
        if (r != 0) return r;
    }
    // fileName holds at most kNameRoom - 1 characters and its zero.
    if (!h.isDirectory) std::memcpy(record->name, h.fileName, kNameRoom);
    record->headerPending = 0;

    // Packed data that run past the end of the file: the entry is listed, the rest of the
    // file is taken as its data (no header is looked for inside it) and the archive is
    // marked damaged, so that changing operations refuse it.
    const int64_t target = int64_t(position) + record->packedSize;
    if (target > int64_t(file->logicalSize)) {
        state->damaged = 1;
        return SeekArchiveTo(file, file->logicalSize);
    }
    return SeekArchiveTo(file, int32_t(target));
}

int32_t ReadHeaderInto(ArchiveState* state, HeaderBuffer* buffer, EntryRecord* record,
                       uint8_t* notHeader) {
    *notHeader = 0;
    uint32_t length = 0;
    const int32_t r = ReadWholeHeader(state->file, buffer, &length);
    if (r != 0) return r;
    if (length == 0) {
        *notHeader = 1;
        return 0;
    }
    ParsedHeader parsed;
    const HeaderVerdict verdict = ParseHeader(buffer->bytes, length, &parsed);
    if (verdict.step == HeaderStep::kCode) return verdict.code;
    if (verdict.step == HeaderStep::kNotHeader) {
        *notHeader = 1;
        return 0;
    }
    return StoreEntry(state, parsed, buffer->bytes, record);
}

}  // namespace

HeaderBuffer::~HeaderBuffer() {
    platform::Free(bytes);
}

int32_t ReadWholeHeader(ArchiveFile* file, HeaderBuffer* buffer, uint32_t* length) {
    *length = 0;
    int32_t r = Reserve(buffer, kHeaderProbe, 0);
    if (r != 0) return r;
    uint16_t n = 0;
    r = ReadArchiveFile(file, buffer->bytes, uint16_t(kHeaderProbe), &n);
    if (r != 0) return r;
    if (n < kHeaderProbe) return 0;
    uint32_t have = kHeaderProbe;
    HeaderMeasure measure{};
    for (;;) {
        MeasureHeader(buffer->bytes, have, &measure);
        if (measure.result == HeaderSize::kComplete) break;
        if (measure.result == HeaderSize::kNotHeader) return 0;
        if (measure.result == HeaderSize::kBad || measure.length > kMaxHeaderBytes) {
            return ARCLHA_BAD_ARCHIVE;
        }
        r = ReadMore(file, buffer, have, measure.length - have);
        if (r != 0) return r;
        have = measure.length;
    }
    *length = measure.length;
    return 0;
}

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

int32_t ReadLhaHeader(ArchiveHandle* handle, EntryRecord* record, uint8_t* notHeader) {
    HeaderBuffer buffer;
    return ReadHeaderInto(handle->state, &buffer, record, notHeader);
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
    HeaderBuffer buffer;
    for (;;) {
        EntryRecordPtr record(AllocEntryRecord());
        if (!record) return fail(ARCLHA_NO_MEMORY);
        InitEntryRecord(record.get(), 0, 1, nullptr, 255);
        const int32_t start = ArchiveFilePosition(file);
        uint8_t notHeader = 0;
        int32_t r = ReadHeaderInto(state, &buffer, record.get(), &notHeader);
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
