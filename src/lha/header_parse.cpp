// LHA headers of levels 0 to 3 read from memory.
//
// Every size read from a header is checked against the bytes it indexes: a damaged or
// hostile header gets a verdict, never a read outside them or an endless walk.
#include "lha/header_parse.h"

#include <algorithm>
#include <cstring>

#include "arclha.h"
#include "codec/crc.h"
#include "core/little_endian.h"
#include "lha/header_reader.h"
#include "lha/lha_format.h"
#include "platform/platform.h"

namespace arclha {

namespace {

using namespace lha;

constexpr uint16_t kMaxDirectoryData = 255;
constexpr uint16_t kMaxLevel1ExtTotal = 0xFFFF;

constexpr HeaderVerdict kEntry{HeaderStep::kEntry, 0};
constexpr HeaderVerdict kNotHeader{HeaderStep::kNotHeader, 0};
constexpr HeaderVerdict kBadHeader{HeaderStep::kCode, ARCLHA_BAD_ARCHIVE};

// Bytes 1 to 4 of the identifiers outside the "-lh?-" family that an entry may have.
// PMarc's "-pms-" is none: its data are the self-extractor's program, which the stub scan
// passes over to the first "-pm?-" header.
constexpr const char* kOtherMethods[] = {"lhx-", "lk7-", "lz4-", "lz5-",
                                         "lzs-", "pm0-", "pm1-", "pm2-"};

bool TailIs(const uint8_t* id, const char* tail) {
    return std::memcmp(id + 1, tail, 4) == 0;
}

// "-lh?-" in either case with a digit or "d": the identifiers of the LHarc and LHA family
// as they have always been read here.
bool IsLhFamily(const uint8_t* id) {
    const bool digitOrD = (id[3] >= '0' && id[3] <= '9') || id[3] == kDirectoryMethodChar;
    return (id[1] == 'l' || id[1] == 'L') && (id[2] == 'h' || id[2] == 'H') && digitOrD &&
           id[4] == '-';
}

uint32_t GetSize(const uint8_t* at, uint16_t sizeLength) {
    return sizeLength == kH3SizeLength ? GetLe32(at) : GetLe16(at);
}

uint64_t GetLe64(const uint8_t* p) {
    return GetLe32(p) | (uint64_t(GetLe32(p + 4)) << 32);
}

void Finish(HeaderMeasure* m, HeaderSize result, uint32_t length = 0) {
    m->result = result;
    m->length = length;
}

// A level-2 header whose extended headers walk exactly to its stated end, where the size
// of a next one would begin: LHA for OS-9/68k counts its headers two bytes short.
bool RunsTwoPastTheEnd(const uint8_t* b, uint32_t total) {
    uint32_t at = kH2FirstExtSize;
    while (at + kExtSizeLength <= total) {
        const uint16_t size = GetLe16(b + at);
        if (size < kExtOverhead) return false;  // 0 among them
        at += size;
    }
    return at == total;
}

// Directory data of a type-2 extended header: a leading 0xFF dropped, every other 0xFF
// (as a whole character, not the second byte of a double-byte one) made a backslash. Some
// programs leave out the final separator; one is added so that the stored path keeps the
// directory apart from the file name.
void TakeDirectory(const uint8_t* data, uint32_t length, char* out) {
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

// What the extended headers of one header give besides the record's fields.
struct Gathered {
    char stored[kMaxExtName + 1];        // the stored name
    char directory[kDirectoryRoom + 1];  // 255 bytes of extended-header data and a "\\"
    bool hasDirectory;
    bool hasSizes;  // 64-bit sizes replace the base header's
};

// One extended header whose size field is at `at`: its type and data follow the field.
// The name header of levels 2 and 3 is taken before the walk and passed over here.
HeaderVerdict TakeExtension(const uint8_t* b, uint32_t length, uint32_t at, uint32_t size,
                            uint16_t sizeLength, ParsedHeader* out, Gathered* gathered) {
    const uint32_t overhead = 1u + sizeLength;
    if (size <= overhead && !out->isDirectory) return kBadHeader;
    if (size < overhead) return kEntry;  // a directory entry's: no type byte to look at
    const uint8_t type = b[at + sizeLength];
    const uint8_t* data = b + at + overhead;
    const uint32_t dataLength = size - overhead;
    switch (type) {
        case kExtCrc: {
            if (out->level < 2) break;  // levels 0 and 1 have their byte sum
            if (dataLength < 2) return kBadHeader;
            // The CRC of the whole header with its own two bytes taken as zero.
            const uint32_t field = uint32_t(data - b);
            const uint8_t zeros[2] = {0, 0};
            uint16_t crc = Crc16Update(0, b, field);
            crc = Crc16Update(crc, zeros, 2);
            crc = Crc16Update(crc, b + field + 2, length - field - 2);
            if (crc != GetLe16(data)) return kBadHeader;
            break;
        }
        case kExtName:
            if (dataLength > kMaxExtName) return kBadHeader;
            std::memcpy(gathered->stored, data, dataLength);
            gathered->stored[dataLength] = '\0';
            break;
        case kExtDirectory:
            if (dataLength > kMaxDirectoryData) return kBadHeader;
            TakeDirectory(data, dataLength, gathered->directory);
            gathered->hasDirectory = true;
            break;
        case kExtAttributes:
            if (dataLength != 2) return kBadHeader;
            out->attributes = data[0];
            break;
        case kExtFileSizes:
            if (dataLength >= kFileSizesLength) {
                // Sizes beyond 32 bits are held at the most 32 bits say: such data are
                // listed, never extracted, and no file this library opens holds them.
                const uint64_t packed = GetLe64(data);
                const uint64_t original = GetLe64(data + 8);
                out->packedSize = uint32_t(std::min<uint64_t>(packed, 0xFFFFFFFFu));
                out->originalSize = uint32_t(std::min<uint64_t>(original, 0xFFFFFFFFu));
                out->sizeOver32 = original > 0xFFFFFFFFu ? 1 : 0;
                gathered->hasSizes = true;
            }
            break;
        case kExtUnixTime:
            if (dataLength >= 4) {
                out->unixTime = GetLe32(data);
                out->hasUnixTime = 1;
            }
            break;
        default:
            break;
    }
    return kEntry;
}

// The level-0 extension area, or the extra bytes of a level-1 base header: what fits in
// the record is kept beside the raw header. LHa for UNIX and OS-9/68k put the OS and a Unix
// time in front of the level-0 area; PMarc puts a comment there.
void TakeExtra(const uint8_t* area, uint32_t length, ParsedHeader* out) {
    out->headerExtraSize = uint16_t(std::min<uint32_t>(length, sizeof out->headerExtraBytes));
    std::memcpy(out->headerExtraBytes, area, out->headerExtraSize);
    if (out->level != 0 || length == 0 || std::memcmp(out->methodId, "-pm", 3) == 0) return;
    out->osId = area[0];
    if ((area[0] == kOsUnix || area[0] == kOsOs9_68k) && length >= kUnixAreaLength &&
        area[1] == 0) {
        out->unixTime = GetLe32(area + kUnixAreaTimeAt);
        out->hasUnixTime = 1;
    }
}

HeaderVerdict ParseLevel01(const uint8_t* b, uint32_t length, ParsedHeader* out,
                           Gathered* gathered) {
    const uint32_t size =
        b[kH0HeaderSize] < kH0ShortestSize ? b[kH0HeaderSize] + 256u : b[kH0HeaderSize];
    const uint8_t nameLength = b[kH0NameLength];
    const uint16_t base = BaseHeaderSize(out->level, nameLength);
    out->checksumValid = HeaderByteSum(b + kMethod, size, 0) == b[kH0Checksum] ? 1 : 0;
    // Directory entries have no byte-sum test.
    if (!out->isDirectory && !out->checksumValid) return kNotHeader;
    std::memcpy(gathered->stored, b + kH0Name, nameLength);
    gathered->stored[nameLength] = '\0';
    if (!out->isDirectory) out->crc = GetLe16(b + H0CrcAt(nameLength));
    out->dosTime = GetLe16(b + kDosTime);
    out->dosDate = GetLe16(b + kDosDate);
    if (out->level == 0) {
        TakeExtra(b + H0ExtraAt(nameLength), size - base, out);
        return kEntry;
    }
    out->osId = b[H1OsAt(nameLength)];
    TakeExtra(b + base, size - base, out);

    // The chain follows the base header, whose last field is the first size; the measure
    // checked that every size is above 3, that the chain ends inside `length` and that it
    // fits in the packed-size field, which counts it.
    uint32_t total = 0;
    for (uint32_t at = size; GetLe16(b + at) != 0;) {
        const uint16_t extSize = GetLe16(b + at);
        const HeaderVerdict taken =
            TakeExtension(b, length, at, extSize, kExtSizeLength, out, gathered);
        if (taken.step != HeaderStep::kEntry) return taken;
        total += extSize;
        at += extSize;
    }
    out->extHeadersSize = uint16_t(total);
    if (!gathered->hasSizes) out->packedSize -= total;
    return kEntry;
}

HeaderVerdict ParseLevel23(const uint8_t* b, uint32_t length, ParsedHeader* out,
                           Gathered* gathered) {
    const uint16_t sizeLength = out->level == 3 ? kH3SizeLength : kExtSizeLength;
    const uint32_t first = out->level == 3 ? kH3FirstExtSize : kH2FirstExtSize;
    const uint32_t overhead = 1u + sizeLength;
    out->unixTime = GetLe32(b + kUnixTime);
    out->hasUnixTime = 1;
    out->crc = GetLe16(b + kH2Crc);
    out->osId = b[kH2Os];

    // The name header comes first as a rule, but some programs put the header CRC first:
    // the name is taken from the first name header of the chain wherever it stands.
    const uint32_t firstSize = GetSize(b + first, sizeLength);
    uint32_t nameAt = 0;
    for (uint32_t at = first, size = firstSize; size != 0;) {
        const uint64_t next = uint64_t(at) + size;
        const bool typeInside = at + sizeLength < length;
        if (size < overhead) {
            // A name header in first place too short for its type byte: no header at all.
            if (at == first && typeInside && b[at + sizeLength] == kExtName) return kNotHeader;
            break;  // the walk below judges the chain
        }
        if (!typeInside) break;
        if (b[at + sizeLength] == kExtName) {
            if (size - overhead > kMaxExtName) return kNotHeader;
            if (next + sizeLength <= length) nameAt = at;
            break;
        }
        if (next + sizeLength > length) break;
        at = uint32_t(next);
        size = GetSize(b + at, sizeLength);
    }
    if (nameAt != 0) {
        const uint32_t nameLength = GetSize(b + nameAt, sizeLength) - overhead;
        std::memcpy(gathered->stored, b + nameAt + overhead, nameLength);
        gathered->stored[nameLength] = '\0';
    }

    // Every extended header but the name header is taken; every one, and the size field
    // that follows it, must lie inside the header's bytes. When no header holds the name
    // (a directory entry), the first one is passed over unread.
    uint32_t extTotal = 0;
    const uint32_t skipAt = nameAt != 0 ? nameAt : first;
    for (uint32_t at = first, size = firstSize; size != 0;) {
        const uint64_t next = uint64_t(at) + size;
        if (next + sizeLength > length) return kBadHeader;
        // A second name header does not replace the first.
        const bool laterName = size > overhead && b[at + sizeLength] == kExtName;
        if (at != skipAt) {
            extTotal += size;
            if (!laterName) {
                const HeaderVerdict taken =
                    TakeExtension(b, length, at, size, sizeLength, out, gathered);
                if (taken.step != HeaderStep::kEntry) return taken;
            }
        }
        at = uint32_t(next);
        size = GetSize(b + at, sizeLength);
    }
    out->extHeadersSize = uint16_t(std::min<uint32_t>(extTotal, 0xFFFF));
    return kEntry;
}

// A "-lhd-" entry whose path holds "|" is a symbolic link of LHa for UNIX: "name|target",
// the path sometimes split between the directory and the name. Only the name is kept.
void TakeLink(ParsedHeader* out) {
    char full[kDirectoryRoom + kNameRoom + 1];
    const size_t directoryLength = std::strlen(out->directory);
    std::memcpy(full, out->directory, directoryLength);
    std::strcpy(full + directoryLength, out->fileName);
    char* bar = nullptr;
    for (char* p = full; *p != '\0'; p = const_cast<char*>(platform::CharNext(p))) {
        if (*p == kLinkSeparator) {
            bar = p;
            break;
        }
    }
    if (bar == nullptr) return;
    *bar = '\0';
    out->isLink = 1;
    out->isDirectory = 0;
    SplitPath(full, out->directory, out->fileName, false);
}

}  // namespace

bool IsMethodIdentifierTail(const uint8_t* id) {
    if (IsLhFamily(id)) return true;
    for (const char* tail : kOtherMethods) {
        if (TailIs(id, tail)) return true;
    }
    return false;
}

void MeasureHeader(const uint8_t* b, uint32_t have, HeaderMeasure* m) {
    if (have < kHeaderProbe) return Finish(m, HeaderSize::kNeedMore, kHeaderProbe);
    // A first byte of 0 is the end mark whatever follows, as for every reader: an add
    // writes it first, so that its entry stays out of the archive until it is whole.
    if (b[kH0HeaderSize] == 0) return Finish(m, HeaderSize::kNotHeader);
    // The level is judged only once the method identifier says this is a header: padding
    // after the last entry (0x1A bytes and the like) ends the archive, whatever stands at
    // offset 20.
    if (!IsMethodIdentifierTail(b + kMethod)) return Finish(m, HeaderSize::kNotHeader);
    const uint8_t level = b[kLevel];
    // A level-2 header's first identifier byte is not checked.
    const bool dash = b[kMethod] == '-';
    if (level > 3) return Finish(m, dash ? HeaderSize::kBad : HeaderSize::kNotHeader);

    if (level <= 1) {
        const uint32_t size =
            b[kH0HeaderSize] < kH0ShortestSize ? b[kH0HeaderSize] + 256u : b[kH0HeaderSize];
        if (!dash || size < BaseHeaderSize(level, b[kH0NameLength]))
            return Finish(m, HeaderSize::kNotHeader);
        if (have < size + 2) return Finish(m, HeaderSize::kNeedMore, size + 2);
        if (level == 0) return Finish(m, HeaderSize::kComplete, size + 2);
        // Level 1: the first extended-header size ends the base header. Each extended
        // header consumes its whole size (at least 4 bytes), so the walk cannot loop;
        // their total is part of the packed-size field and cannot exceed it.
        if (m->chainAt == 0) m->chainAt = size;
        for (;;) {
            const uint32_t at = m->chainAt;
            if (have < at + kExtSizeLength) {
                return Finish(m, HeaderSize::kNeedMore, at + kExtSizeLength);
            }
            const uint16_t extSize = GetLe16(b + at);
            if (extSize == 0) return Finish(m, HeaderSize::kComplete, at + kExtSizeLength);
            if (extSize <= kExtOverhead) return Finish(m, HeaderSize::kBad);
            m->chainTotal += extSize;
            if (m->chainTotal > GetLe32(b + kPackedSize) || m->chainTotal > kMaxLevel1ExtTotal)
                return Finish(m, HeaderSize::kBad);
            m->chainAt = at + extSize;
        }
    }

    if (level == 2) {
        const uint32_t total = GetLe16(b + kH2TotalSize);
        if (total < kH2BaseSize) return Finish(m, HeaderSize::kNotHeader);
        if (have < total) return Finish(m, HeaderSize::kNeedMore, total);
        if (b[kH2Os] == kOsOs9_68k && RunsTwoPastTheEnd(b, total)) {
            if (have < total + 2) return Finish(m, HeaderSize::kNeedMore, total + 2);
            return Finish(m, HeaderSize::kComplete, total + 2);
        }
        return Finish(m, HeaderSize::kComplete, total);
    }

    // Level 3: a word size of 4, then a 32-bit total held to what any header may take.
    if (!dash) return Finish(m, HeaderSize::kNotHeader);
    if (GetLe16(b) != kH3WordSize) return Finish(m, HeaderSize::kBad);
    if (have < kH3BaseSize) return Finish(m, HeaderSize::kNeedMore, kH3BaseSize);
    const uint32_t total = GetLe32(b + kH3TotalSize);
    if (total < kH3BaseSize || total > kMaxHeaderBytes) return Finish(m, HeaderSize::kBad);
    if (have < total) return Finish(m, HeaderSize::kNeedMore, total);
    return Finish(m, HeaderSize::kComplete, total);
}

HeaderVerdict ParseHeader(const uint8_t* b, uint32_t length, ParsedHeader* out) {
    std::memset(out, 0, sizeof *out);
    out->length = length;
    out->level = b[kLevel];
    std::memcpy(out->methodId, b + kMethod, 5);
    out->methodId[0] = '-';  // a level-2 header's first byte is not checked
    out->packedSize = GetLe32(b + kPackedSize);
    out->originalSize = GetLe32(b + kOriginalSize);
    out->attributes = b[kAttributes];
    out->isDirectory = b[kMethodChar] == kDirectoryMethodChar ? 1 : 0;

    Gathered gathered{};
    const HeaderVerdict read = out->level <= 1 ? ParseLevel01(b, length, out, &gathered)
                                               : ParseLevel23(b, length, out, &gathered);
    if (read.step != HeaderStep::kEntry) return read;

    // LhA for Amiga 1.22 writes some folders as nameless empty "-lh0-" entries.
    if (!out->isDirectory && out->osId == kOsAmiga && gathered.stored[0] == '\0' &&
        out->originalSize == 0 && std::memcmp(out->methodId, "-lh0-", 5) == 0) {
        out->isDirectory = 1;
        std::memcpy(out->methodId, "-lhd-", 5);
    }
    if (!out->isDirectory && gathered.stored[0] == '\0') return kBadHeader;
    // LHark's own method, stored under the identifier of another.
    if (out->level == 1 && out->osId == kOsLhark && std::memcmp(out->methodId, "-lh7-", 5) == 0)
        std::memcpy(out->methodId, "-lk7-", 5);

    SplitPath(gathered.stored, out->directory, out->fileName, false);
    if (out->level <= 1 && out->directory[0] != '\0') out->hasDirectory = 1;
    if (gathered.hasDirectory) std::strcpy(out->directory, gathered.directory);
    if (out->isDirectory) TakeLink(out);
    return kEntry;
}

}  // namespace arclha
