// LHA entry headers of levels 0 to 3 read from bytes in memory: how long a header is and
// what it holds. No file is touched here, so the reader and the stub scan judge a header
// the same way.
#pragma once

#include <cstdint>

#include "core/entry_record.h"
#include "text/names.h"

namespace arclha {

// The most bytes one header may take: a level-1 base header of 279 bytes and 64 KiB of
// extended headers; a level-2 header (16-bit size, two more for OS-9/68k) and a level-3
// header are held to the same.
constexpr uint32_t kMaxHeaderBytes = 279 + 0xFFFF;
// Every level's fixed fields and the name length of levels 0 and 1: the first read.
constexpr uint32_t kHeaderProbe = 22;
// The longest name a level-2 or level-3 name header may hold.
constexpr uint16_t kMaxExtName = 266;

// 1 when bytes 1 to 4 of a method identifier (the "?" of "-lh?-", "-lz5-", "-pm2-") name
// a method this library reads an entry of.
bool IsMethodIdentifierTail(const uint8_t* id);

enum class HeaderSize : uint8_t {
    kComplete,   // `length` bytes make the header
    kNeedMore,   // at least `length` bytes are needed to tell
    kNotHeader,  // the bytes are no header: the archive ends before them
    kBad,        // a header that cannot be read: the archive is damaged
};

// How far the measure of one header has gone; zero-initialised before the first call and
// handed back with more bytes each time, so that a level-1 chain is walked once.
struct HeaderMeasure {
    HeaderSize result;
    uint32_t length;
    uint32_t chainAt;     // level 1: the size field reached
    uint32_t chainTotal;  // level 1: the extended-header bytes so far
};

// Measures the header whose first `have` bytes are at `bytes`.
void MeasureHeader(const uint8_t* bytes, uint32_t have, HeaderMeasure* measure);

// What one whole header holds.
struct ParsedHeader {
    uint32_t length;  // the header's bytes (level 1: with its extended headers)
    uint32_t packedSize;
    uint32_t originalSize;
    uint32_t unixTime;
    uint16_t crc;
    uint16_t dosTime;
    uint16_t dosDate;
    uint16_t extHeadersSize;
    uint16_t headerExtraSize;
    uint8_t headerExtraBytes[6];
    uint8_t level;
    uint8_t attributes;
    uint8_t osId;
    uint8_t hasUnixTime;
    uint8_t sizeOver32;
    uint8_t isDirectory;
    uint8_t isLink;
    uint8_t hasDirectory;   // the stored name held a directory part (levels 0 and 1)
    uint8_t checksumValid;  // levels 0 and 1: the header's byte sum is right
    char methodId[6];
    char directory[kDirectoryRoom + 1];
    char fileName[kNameRoom];
};

enum class HeaderStep : uint8_t { kEntry, kNotHeader, kCode };

struct HeaderVerdict {
    HeaderStep step;
    int32_t code;  // with kCode
};

// Reads a header that MeasureHeader found complete at `length` bytes. The bytes are not
// changed.
HeaderVerdict ParseHeader(const uint8_t* bytes, uint32_t length, ParsedHeader* out);

}  // namespace arclha
