// Opening an LHA archive: finding where its data begin behind a self-extractor stub (MS-DOS
// or PE executable, or one found by the stub scan), taking the file's stamp and reading the
// entry table.
#include "lha/archive_open.h"

#include <algorithm>

#include "arclha.h"
#include "io/archive_file.h"
#include "lha/header_reader.h"
#include "lha/stub_scan.h"

namespace arclha {

namespace {

constexpr uint16_t kDosHeaderSize = 64;
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint64_t kPeFieldsEnd = 176;         // through the debug directory's size
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint64_t kDebugEntrySize = 28;

// True when the 4 bytes at offset are the PE signature. An offset outside the file is no
// PE header (the stub is then measured by its MS-DOS header).
bool HasPeSignature(ArchiveFile* file, uint32_t offset) {
    if (offset == 0 || uint64_t(offset) + 4 > uint64_t(file->logicalSize)) return false;
    if (SeekArchiveTo(file, int32_t(offset)) != 0) return false;
    uint8_t signature[4];
    return ReadArchiveExact(file, signature, 4) == 0 && GetLe32(signature) == kPeSignature;
}

// The length of an MS-DOS executable from its page counts.
uint32_t DosImageEnd(const uint8_t* dos) {
    const uint16_t lastPageBytes = GetLe16(dos + 2);
    uint16_t pages = GetLe16(dos + 4);
    if (lastPageBytes != 0) pages = uint16_t(pages - 1);
    uint32_t end = (uint32_t(pages) * 512) | lastPageBytes;
    if (dos[6] != 0x1A && dos[29] == 1) end += 1;
    return end;
}

// The offset of the first archive byte: 0 for a plain archive, after the stub otherwise.
int32_t FindArchiveStart(ArchiveFile* file, uint32_t* start) {
    *start = 0;
    int32_t r = SeekArchiveTo(file, 0);
    if (r != 0) return r;
    uint8_t dos[kDosHeaderSize];
    r = ReadArchiveExact(file, dos, 2);
    if (r != 0) return r;
    if (dos[0] != 'M' || dos[1] != 'Z') return 0;
    // A plain archive may begin with the same two bytes: a first header of 77 bytes whose
    // checksum is 0x5A. A method name at offset 2 ("-lh5-") tells it from an executable,
    // which holds its last page's byte count there, always below 512 (a second byte of 0 or
    // 1, never a letter).
    uint8_t method[5];
    if (ReadArchiveExact(file, method, 5) == 0 && method[0] == '-' && method[1] > 1 &&
        method[4] == '-')
        return 0;

    r = SeekArchiveTo(file, 0);
    if (r != 0) return r;
    r = ReadArchiveExact(file, dos, kDosHeaderSize);
    if (r != 0) return r;
    if (HasPeSignature(file, GetLe32(dos + 60))) {
        *start = PeImageEnd(file->osHandle);
        if (*start == 0) return ARCLHA_BAD_ARCHIVE;
        r = SeekArchiveTo(file, 0);
        if (r != 0) return r;
    }
    if (*start == 0) *start = DosImageEnd(dos);
    return 0;
}

// 0 or a code; *only tells whether every byte from `from` to the end of the file is an end
// mark (0) or padding (0x1A). The position is back at `from` afterwards.
int32_t OnlyEndMarksFollow(ArchiveFile* file, uint32_t from, bool* only) {
    *only = false;
    int32_t r = SeekArchiveTo(file, int32_t(from));
    if (r != 0) return r;
    uint8_t chunk[4096];
    for (;;) {
        uint16_t n = 0;
        r = ReadArchiveFile(file, chunk, sizeof chunk, &n);
        if (r != 0) return r;
        if (n == 0) break;
        for (uint16_t i = 0; i < n; ++i)
            if (chunk[i] != 0 && chunk[i] != 0x1A) return 0;
    }
    r = SeekArchiveTo(file, int32_t(from));
    if (r == 0) *only = true;
    return r;
}

struct MappingGuard {
    platform::Mapping* mapping;
    ~MappingGuard() { platform::UnmapFile(mapping); }
};

}  // namespace

uint32_t PeImageEnd(platform::OsFile osFile) {
    const uint32_t fileSize = platform::GetFileSize(osFile);
    platform::Mapping mapping{};
    if (!platform::MapFile(osFile, &mapping)) return 0;
    MappingGuard guard{&mapping};

    // Offsets are 64-bit so that no sum of 32-bit fields wraps; every structure read lies
    // wholly inside the file.
    const uint8_t* data = mapping.data;
    const uint64_t size = std::min<uint64_t>(fileSize, mapping.size);
    auto inside = [size](uint64_t offset, uint64_t length) { return offset + length <= size; };

    if (!inside(0, kDosHeaderSize)) return 0;
    const uint64_t pe = GetLe32(data + 60);
    if (pe == 0 || !inside(pe, kPeFieldsEnd) || GetLe32(data + pe) != kPeSignature) return 0;
    const uint16_t sectionCount = GetLe16(data + pe + 6);
    const uint16_t optionalSize = GetLe16(data + pe + 20);
    const uint32_t fileAlignment = GetLe32(data + pe + 60);
    const uint32_t headersSize = GetLe32(data + pe + 84);
    const uint32_t debugRva = GetLe32(data + pe + 168);
    const uint32_t debugSize = GetLe32(data + pe + 172);
    if (fileAlignment == 0) return 0;

    const uint64_t table = pe + 24 + optionalSize;
    if (!inside(table, sectionCount * kSectionHeaderSize)) return 0;
    uint64_t end = headersSize;
    bool debugFound = false;
    uint64_t debugOffset = 0;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint8_t* section = data + table + i * kSectionHeaderSize;
        const uint32_t virtualAddress = GetLe32(section + 12);
        const uint32_t rawSize = GetLe32(section + 16);
        const uint32_t rawPointer = GetLe32(section + 20);
        end += rawSize;
        if (virtualAddress == debugRva && rawPointer != 0 && rawSize != 0) {
            debugFound = true;
            debugOffset = rawPointer;
        }
    }

    // A debug directory whose data lie after the sections moves the end behind the last
    // entry's data, rounded up to the file alignment.
    const uint64_t debugEntries = debugSize / kDebugEntrySize;
    if (debugEntries >= 1 && debugFound && debugOffset < size) {
        const uint64_t last = debugOffset + (debugEntries - 1) * kDebugEntrySize;
        if (!inside(last, kDebugEntrySize)) return 0;
        const uint64_t rawEnd = uint64_t(GetLe32(data + last + 24)) + GetLe32(data + last + 16);
        end = rawEnd == 0 ? 0 : (rawEnd + fileAlignment - 1) / fileAlignment * fileAlignment;
    }
    return end > fileSize ? 0 : uint32_t(end);
}

int32_t OpenLhaArchive(const char* path, ArchiveHandle* handle) {
    ArchiveState* state = handle->state;
    ArchiveFile* file = state->file;

    uint32_t start = 0;
    bool searched = false;
    // The end mark alone (what an empty archive is written as) or nothing at all: an archive
    // without entries. Longer runs of zeros stay what they were, not an archive.
    bool onlyEndMark = file->logicalSize == 0;
    if (file->logicalSize == 1) {
        const int32_t r = OnlyEndMarksFollow(file, 0, &onlyEndMark);
        if (r != 0) return r;
    }
    if (onlyEndMark) {
        state->archiveType = kTypeLha;
        state->archiveStart = 0;
        state->dataEnd = 0;
        state->spanAllowed = 0;
        return GetFileStamp(path, &state->archiveDate, &state->archiveTime, &state->archiveSize,
                            nullptr);
    }
    if (file->logicalSize != 0) {
        int32_t r = FindArchiveStart(file, &start);
        if (r != 0) return r;
        // No method identifier where the executable's fields (or the file's start) put the
        // first header: a stub they do not measure, or no archive at all. The scan finds
        // the first header that is whole and confirmed by what follows; without one the
        // start stays, and so does the code it gives.
        if (!MethodIdentifierAt(file, start)) {
            uint32_t scanned = 0;
            uint8_t found = 0;
            r = ScanForFirstHeader(file, &scanned, &found);
            if (r != 0) return r;
            if (found) start = scanned;
            searched = found != 0;
        }
        // At least one byte must lie at the start (a start beyond the end gives 13).
        r = SeekArchiveTo(file, int32_t(start));
        if (r != 0) return r;
        uint8_t first = 0;
        r = ReadArchiveExact(file, &first, 1);
        if (r != 0) return r;
        r = SeekArchiveTo(file, int32_t(start));
        if (r != 0) return r;
    }
    state->archiveStart = start;

    int32_t r =
        GetFileStamp(path, &state->archiveDate, &state->archiveTime, &state->archiveSize, nullptr);
    if (r != 0) return r;
    // The end mark at the start, over a header: the first entry of an empty archive, whose
    // add was stopped before the entry was whole. An archive without entries.
    if (file->logicalSize > 1 && MethodIdentifierAt(file, start)) {
        uint8_t first = 1;
        r = SeekArchiveTo(file, int32_t(start));
        if (r == 0) r = ReadArchiveExact(file, &first, 1);
        if (r != 0) return r;
        if (first == 0) {
            state->archiveType = kTypeLha;
            state->dataEnd = start;
            state->spanAllowed = 0;
            return SeekArchiveTo(file, int32_t(start));
        }
        r = SeekArchiveTo(file, int32_t(start));
        if (r != 0) return r;
    }
    r = ScanLhaEntries(handle);
    if (r != 0) return r;
    state->spanAllowed = 0;
    state->dataEnd = uint32_t(ArchiveFilePosition(file));
    if (searched) {
        bool onlyEndMarks = false;
        r = OnlyEndMarksFollow(file, state->dataEnd, &onlyEndMarks);
        if (r != 0) return r;
        state->foreignTail = onlyEndMarks ? 0 : 1;
    }
    return 0;
}

}  // namespace arclha
