// Headers read from an archive, rewritten for a change.
//
// The header is built again from its stored bytes in one pass: the base header is copied
// with the named fields set, then the extended headers are copied one by one, the few that
// hold a named field rewritten. Whatever no reader here understands is copied as it stands,
// so that a rename does not cost an entry its Unix permissions, owners or comments.
//
// Sizes are checked only where they change: bytes the header reader took before are
// readable again; a size that changes keeps to the limits of the header writer.
#include "lha/header_rewrite.h"

#include <cstring>
#include <memory>

#include "arclha.h"
#include "codec/crc.h"
#include "core/little_endian.h"
#include "lha/header_chain.h"
#include "lha/header_reader.h"
#include "lha/header_writer.h"
#include "lha/lha_format.h"
#include "lha/lha_time.h"
#include "platform/platform.h"

namespace arclha {
namespace {

using namespace lha;

// The Windows times: creation, modification and access, 8 bytes each.
constexpr size_t kWindowsTimesLength = 24;
constexpr size_t kWindowsModifiedAt = 8;

// Room beyond twice the stored bytes: a new name and directory and the extended headers
// they may add.
constexpr size_t kGrowthRoom = 2048;
// How much of a stored name is looked at for a backslash and a link target.
constexpr size_t kNameScan = 512;

const char* DirectoryOf(const EntryRecord* record) {
    return record->directory != nullptr ? record->directory : kSharedEmpty;
}

size_t NameLength(const EntryRecord* record) {
    return strnlen(record->name, sizeof record->name);
}

// How the stored header holds the path, kept when the path changes: the directory in an
// extended header of its own, or before the name in the name field (where the reader
// splits it at a backslash). A symbolic link keeps the "|target" of its stored name.
struct PathForm {
    bool inName = false;
    bool separatorFound = false;  // the stored name holds a backslash before any "|"
    const uint8_t* linkTarget = nullptr;
    size_t linkTargetLength = 0;
};

bool RecordHoldsTarget(const EntryRecord* record) {
    return std::memchr(record->name, kLinkSeparator, NameLength(record)) != nullptr ||
           std::strchr(DirectoryOf(record), kLinkSeparator) != nullptr;
}

// Walks the stored name by characters, so that the second byte of a double-byte character
// is taken for neither a separator nor the link's "|".
PathForm FormOf(const EntryRecord* record, const uint8_t* name, size_t length) {
    PathForm form;
    char text[kNameScan + 1];
    const size_t scanned = length < kNameScan ? length : kNameScan;
    if (scanned > 0) std::memcpy(text, name, scanned);
    text[scanned] = 0;
    const bool keepTarget = record->isLink != 0 && !RecordHoldsTarget(record);
    for (const char* p = text; *p != 0;) {
        const char* next = platform::CharNext(p);
        if (next == p) break;
        if (next - p == 1) {
            if (*p == '\\') form.separatorFound = true;
            if (*p == kLinkSeparator && keepTarget) {
                form.linkTarget = name + (p - text);
                form.linkTargetLength = length - size_t(p - text);
                break;
            }
        }
        p = next;
    }
    return form;
}

// The name field (levels 0 and 1) or name header (levels 2 and 3) for the record's path.
size_t StoredNameLength(const EntryRecord* record, const PathForm& form) {
    const size_t directory = form.inName ? strlen(DirectoryOf(record)) : 0;
    return directory + NameLength(record) + form.linkTargetLength;
}

void PutStoredName(const EntryRecord* record, const PathForm& form, uint8_t* out) {
    if (form.inName) {
        const char* directory = DirectoryOf(record);
        std::memcpy(out, directory, strlen(directory));
        out += strlen(directory);
    }
    std::memcpy(out, record->name, NameLength(record));
    out += NameLength(record);
    if (form.linkTargetLength > 0) std::memcpy(out, form.linkTarget, form.linkTargetLength);
}

size_t DirectoryDataLength(const EntryRecord* record, const PathForm& form) {
    return form.inName ? 0 : strlen(DirectoryOf(record));
}

// One rewrite: the record, the changes and the stored bytes.
struct Rewrite {
    const EntryRecord* record;
    uint32_t changes;
    const uint8_t* raw;
    size_t rawLength;

    bool Has(uint32_t change) const { return (changes & change) != 0; }
};

void PutNameHeader(const Rewrite& w, const PathForm& form, ExtensionChain* chain) {
    uint8_t* data = chain->Add(kExtName, StoredNameLength(w.record, form));
    if (data != nullptr) PutStoredName(w.record, form, data);
}

void PutDirectoryHeader(const Rewrite& w, const PathForm& form, ExtensionChain* chain) {
    const size_t length = DirectoryDataLength(w.record, form);
    if (length == 0) return;
    uint8_t* data = chain->Add(kExtDirectory, length);
    if (data != nullptr) PutLhaDirectory(DirectoryOf(w.record), kExtPathSeparator, data);
}

void PutLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Copies the stored chain, rewriting the extended headers that hold a field the change
// names; a header CRC is zeroed, to be computed once the header is complete.
void CopyChain(const Rewrite& w, ExtensionWalk walk, const PathForm& form, ExtensionChain* chain) {
    const bool path = w.Has(kHeaderPath);
    const bool time = w.Has(kHeaderTime);
    const uint32_t unixTime = Level2HeaderTime(w.record);
    bool nameDone = false;
    StoredExtension e{};
    while (walk.Next(&e)) {
        if (path && e.type == kExtName && !nameDone) {
            PutNameHeader(w, form, chain);
            nameDone = true;
            continue;
        }
        if (path && e.type == kExtDirectory) {
            PutDirectoryHeader(w, form, chain);
            continue;
        }
        uint8_t* data = chain->Copy(e);
        if (data == nullptr) continue;
        if (e.type == kExtCrc && e.length >= 2) {
            PutLe16(data, 0);
            chain->crcAt = size_t(data - chain->out->bytes);
        } else if (e.type == kExtAttributes && e.length >= 2 && w.Has(kHeaderAttributes)) {
            PutLe16(data, w.record->attributes);
        } else if (e.type == kExtUnixTime && e.length >= 4 && time) {
            PutLe32(data, unixTime);
        } else if (e.type == kExtWindowsTimes && e.length >= kWindowsTimesLength && time) {
            // The modification time is the entry's; creation and access stay.
            PutLe64(data + kWindowsModifiedAt, UnixTimeToFileTime(unixTime));
        }
    }
}

void PutDosTime(const EntryRecord* record, uint8_t* h) {
    PutLe16(h + kDosTime, record->dosTime);
    PutLe16(h + kDosDate, record->dosDate);
}

// The size byte of levels 0 and 1, as the reader takes it.
size_t StoredBaseSize(uint8_t sizeByte) {
    return sizeByte < kH0ShortestSize ? size_t(sizeByte) + 256 : sizeByte;
}

// The fields of a level-0/1 base header up to its name are in place: puts the stored name,
// the record's path when the change names it, else the name as it stood. Its new length.
size_t PutBaseName(const Rewrite& w, const PathForm& form, HeaderBuilder* out) {
    const size_t n = w.raw[kH0NameLength];
    if (!w.Has(kHeaderPath)) {
        out->Put(w.raw + kH0Name, n);
        return n;
    }
    const size_t length = StoredNameLength(w.record, form);
    uint8_t* name = out->Take(length);
    if (name != nullptr) PutStoredName(w.record, form, name);
    return length;
}

int32_t RewriteLevel0(const Rewrite& w, HeaderBuilder* out) {
    const uint8_t* raw = w.raw;
    const size_t n = raw[kH0NameLength];
    const size_t areaAt = H0ExtraAt(uint16_t(n));
    if (areaAt > w.rawLength) return ARCLHA_INVALID_DATA;
    const size_t areaLength = w.rawLength - areaAt;
    PathForm form = FormOf(w.record, raw + kH0Name, n);
    form.inName = true;  // level 0 has no other place for it

    out->Put(raw, kH0Name);
    const size_t newN = PutBaseName(w, form, out);
    out->Put(raw + H0CrcAt(uint16_t(n)), 2);
    const size_t newAreaAt = out->used;
    out->Put(raw + areaAt, areaLength);
    if (out->overflow) return ARCLHA_INVALID_DATA;
    if (newN != n && newN + areaLength > kLhaMaxLevel0Path) return ARCLHA_PATH_TOO_LONG;

    uint8_t* h = out->bytes;
    const size_t size = kH0BaseSize + newN + areaLength;
    h[kH0HeaderSize] = uint8_t(size);
    h[kH0NameLength] = uint8_t(newN);
    if (w.Has(kHeaderTime)) {
        PutDosTime(w.record, h);
        // PMarc keeps a comment there.
        uint8_t* area = h + newAreaAt;
        const bool comment = std::memcmp(h + kMethod, "-pm", 3) == 0;
        if (!comment && areaLength >= kUnixAreaLength &&
            (area[0] == kOsUnix || area[0] == kOsOs9_68k) && area[1] == 0)
            PutLe32(area + kUnixAreaTimeAt, Level2HeaderTime(w.record));
    }
    if (w.Has(kHeaderAttributes)) h[kAttributes] = uint8_t(w.record->attributes);
    h[kH0Checksum] = HeaderByteSum(h + kMethod, size, 0);
    return ARCLHA_OK;
}

int32_t RewriteLevel1(const Rewrite& w, HeaderBuilder* out, RewrittenHeader* result,
                      size_t* crcAt) {
    const uint8_t* raw = w.raw;
    const size_t n = raw[kH0NameLength];
    const size_t size = StoredBaseSize(raw[kH0HeaderSize]);
    const size_t osAt = H1OsAt(uint16_t(n));
    if (osAt + 1 + kExtSizeLength > size + 2 || size + 2 > w.rawLength) return ARCLHA_INVALID_DATA;
    const ExtensionWalk walk{raw, w.rawLength, kExtSizeLength, size};
    const ChainFacts facts = LookAtChain(walk);
    if (facts.broken) return ARCLHA_INVALID_DATA;
    // The packed-size field counts the extended headers too.
    const size_t storedExtensions = ChainEnd(walk) - (size + kExtSizeLength);
    const uint32_t storedPacked = GetLe32(raw + kPackedSize);
    if (storedExtensions > storedPacked) return ARCLHA_INVALID_DATA;
    PathForm form = FormOf(w.record, raw + kH0Name, n);
    form.inName = !facts.hasDirectory && form.separatorFound;

    out->Put(raw, kH0Name);
    const size_t newN = PutBaseName(w, form, out);
    // The CRC, the OS and any extra bytes up to the first extended-header size.
    const size_t extraLength = size - osAt - 1;
    out->Put(raw + H0CrcAt(uint16_t(n)), 3 + extraLength);
    const size_t newSize = out->used;  // the first size field ends the base header
    out->Take(kExtSizeLength);
    if (out->overflow) return ARCLHA_INVALID_DATA;
    ExtensionChain chain{out, newSize};
    PutLe16(out->bytes + newSize, 0);
    if (w.Has(kHeaderPath) && !facts.hasDirectory) PutDirectoryHeader(w, form, &chain);
    CopyChain(w, walk, form, &chain);
    const size_t chainEnd = out->used;
    const size_t storedEnd = ChainEnd(walk);
    out->Put(raw + storedEnd, w.rawLength - storedEnd);
    if (out->overflow) return ARCLHA_INVALID_DATA;

    if (newN != n && newN + extraLength > kLhaMaxLevel1Name) return ARCLHA_PATH_TOO_LONG;
    if (DirectoryDataLength(w.record, form) > kLhaMaxDirectoryData && w.Has(kHeaderPath))
        return ARCLHA_PATH_TOO_LONG;
    const uint64_t extensions = chainEnd - (newSize + kExtSizeLength);
    const uint64_t packedField = uint64_t(storedPacked - storedExtensions) + extensions;
    if (chain.tooLong || extensions > 0xFFFF || packedField > 0xFFFFFFFF)
        return ARCLHA_PATH_TOO_LONG;

    uint8_t* h = out->bytes;
    h[kH0HeaderSize] = uint8_t(newSize);
    h[kH0NameLength] = uint8_t(newN);
    PutLe32(h + kPackedSize, uint32_t(packedField));
    if (w.Has(kHeaderTime)) PutDosTime(w.record, h);
    // An attribute header, where there is one, holds the attributes for the reader.
    if (w.Has(kHeaderAttributes) && !facts.hasAttributes)
        h[kAttributes] = uint8_t(w.record->attributes);
    h[kH0Checksum] = HeaderByteSum(h + kMethod, newSize, 0);
    result->extHeadersSize = uint16_t(extensions);
    *crcAt = chain.crcAt;
    return ARCLHA_OK;
}

// Level 2, and level 3 rewritten at level 2: a changed level-3 header gets the level-2
// layout (16-bit sizes) with the same fields and extended headers, since the writer has
// no level 3 and every reader of level 3 reads level 2.
int32_t RewriteLevel23(const Rewrite& w, HeaderBuilder* out, RewrittenHeader* result,
                       size_t* crcAt) {
    const uint8_t* raw = w.raw;
    const bool level3 = raw[kLevel] == 3;
    const size_t sizeLength = level3 ? kH3SizeLength : kExtSizeLength;
    const size_t firstSize = level3 ? kH3FirstExtSize : kH2FirstExtSize;
    if (w.rawLength < firstSize + sizeLength) return ARCLHA_INVALID_DATA;
    if (level3 && GetLe16(raw) != kH3WordSize) return ARCLHA_INVALID_DATA;
    const size_t storedTotal = level3 ? GetLe32(raw + kH3TotalSize) : GetLe16(raw + kH2TotalSize);
    // OS-9/68k counts its level-2 header two bytes short: the new size is short by as much.
    const size_t shortBy = w.rawLength > storedTotal ? w.rawLength - storedTotal : 0;
    const ExtensionWalk walk{raw, w.rawLength, sizeLength, firstSize};
    const ChainFacts facts = LookAtChain(walk);
    if (facts.broken) return ARCLHA_INVALID_DATA;
    PathForm form = FormOf(w.record, facts.name, facts.nameLength);
    form.inName = !facts.hasDirectory && form.separatorFound;

    out->Put(raw, kH2FirstExtSize);
    out->Take(kExtSizeLength);
    if (out->overflow) return ARCLHA_INVALID_DATA;
    ExtensionChain chain{out, kH2FirstExtSize};
    PutLe16(out->bytes + kH2FirstExtSize, 0);
    if (w.Has(kHeaderPath)) {
        // Without a name header the reader passes over the first extended header: a new
        // directory header comes after a name header, empty for a directory entry.
        const bool newDirectory = !facts.hasDirectory && DirectoryDataLength(w.record, form) > 0;
        if (!facts.hasName && (StoredNameLength(w.record, form) > 0 || newDirectory))
            PutNameHeader(w, form, &chain);
        if (newDirectory) PutDirectoryHeader(w, form, &chain);
    }
    CopyChain(w, walk, form, &chain);
    const size_t chainEnd = out->used;
    const size_t storedEnd = ChainEnd(walk);
    out->Put(raw + storedEnd, w.rawLength - storedEnd);
    if (out->overflow) return ARCLHA_INVALID_DATA;

    if (w.Has(kHeaderPath) && DirectoryDataLength(w.record, form) > kLhaMaxDirectoryData)
        return ARCLHA_PATH_TOO_LONG;
    const size_t total = out->used - shortBy;
    if (chain.tooLong) return ARCLHA_PATH_TOO_LONG;
    if ((level3 || total != storedTotal) &&
        (total > kLhaMaxLevel2Total || total == kLhaLevel2Unreadable))
        return ARCLHA_PATH_TOO_LONG;

    uint8_t* h = out->bytes;
    PutLe16(h + kH2TotalSize, uint16_t(total));
    h[kLevel] = 2;
    if (w.Has(kHeaderTime)) PutLe32(h + kUnixTime, Level2HeaderTime(w.record));
    if (w.Has(kHeaderAttributes)) h[kAttributes] = uint8_t(w.record->attributes);
    // As the reader counts them: every extended header but the name header.
    result->extHeadersSize = uint16_t(chainEnd - kH2Extensions - chain.nameSize);
    *crcAt = chain.crcAt;
    return ARCLHA_OK;
}

}  // namespace

int32_t RewriteStoredHeader(const EntryRecord* record, uint32_t changes, RewrittenHeader* out) {
    *out = RewrittenHeader{};
    const uint8_t* raw = record->rawHeader;
    const size_t rawLength = record->rawHeaderLength;
    if (raw == nullptr || rawLength <= kH0Name) return ARCLHA_INVALID_DATA;
    // The reader refuses a file entry whose stored name is empty.
    if (record->methodDigit != kDirectoryMethodDigit && record->name[0] == 0)
        return ARCLHA_INVALID_PARAMETER;

    const size_t room = 2 * rawLength + kGrowthRoom;
    std::unique_ptr<uint8_t, platform::FreeDeleter> bytes(
        static_cast<uint8_t*>(platform::AllocZeroed(room)));
    if (!bytes) return ARCLHA_NO_MEMORY;
    HeaderBuilder builder{bytes.get(), room};
    const Rewrite w{record, changes, raw, rawLength};
    size_t crcAt = 0;
    int32_t r = ARCLHA_INVALID_DATA;
    switch (raw[kLevel]) {
        case 0:
            r = RewriteLevel0(w, &builder);
            break;
        case 1:
            r = RewriteLevel1(w, &builder, out, &crcAt);
            break;
        case 2:
        case 3:
            r = RewriteLevel23(w, &builder, out, &crcAt);
            break;
        default:
            break;
    }
    if (r != ARCLHA_OK) return r;
    // The CRC covers the whole header, its own two bytes taken as 0.
    if (crcAt != 0) PutLe16(builder.bytes + crcAt, Crc16Update(0, builder.bytes, builder.used));
    // The record keeps the header for as long as it lives: only its own bytes.
    auto* kept = static_cast<uint8_t*>(platform::AllocZeroed(builder.used));
    if (kept == nullptr) return ARCLHA_NO_MEMORY;
    std::memcpy(kept, builder.bytes, builder.used);
    out->bytes = kept;
    out->length = uint32_t(builder.used);
    out->level = raw[kLevel] == 3 ? 2 : raw[kLevel];
    return ARCLHA_OK;
}

}  // namespace arclha
