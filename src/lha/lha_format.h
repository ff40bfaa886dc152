// The LHA header layout, shared by the header reader and the header writer: the offsets of
// the fields of header levels 0, 1 and 2 and the extended-header types this library uses.
//
// Level 0 (level 1 has the same fields up to the CRC; N = name length, S = header size):
//
//      0   1   2                   7           11          15      17      19  20  21  22
//    +---+---+---+---+---+---+---+-----------+-----------+-------+-------+---+---+---+------
//    | S |sum| - | l | h | ? | - |  packed   | original  | time  | date  |att|lvl| N | name
//    +---+---+---+---+---+---+---+-----------+-----------+-------+-------+---+---+---+------
//
//    22 + N  24 + N                         22 + N  24 + N  25 + N
//    +-------+-----------------+            +-------+-------+-------+
//    |  CRC  | extra, 0 to 6   |   level 1: |  CRC  |  OS   | size  |  extended headers
//    +-------+-----------------+            +-------+-------+-------+
//
// S counts the bytes after the first two; "sum" is their sum modulo 256. At level 1 the
// extended headers follow the base header and the packed-size field counts them.
//
// Level 2 has no name in the base header: a 16-bit total size where S and the sum stand,
// a Unix time (seconds since 1970, UTC) where levels 0 and 1 keep the DOS time and date,
// the data CRC at 21, the OS at 23, the first extended-header size at 24 and the extended
// headers from 26 on, all inside the total size.
//
// An extended header: its type (1 byte), its data, the size of the next one (2 bytes, 0
// after the last); a size counts all three.
#pragma once

#include <cstdint>

namespace arclha::lha {

// ---- Fields every level shares ---------------------------------------------------------

constexpr uint16_t kMethod = 2;      // "-lh?-", 5 bytes
constexpr uint16_t kMethodChar = 5;  // the "?" of the identifier
constexpr uint16_t kPackedSize = 7;  // 4 bytes
constexpr uint16_t kOriginalSize = 11;
constexpr uint16_t kDosTime = 15;   // levels 0 and 1: the DOS time,
constexpr uint16_t kDosDate = 17;   // then the DOS date
constexpr uint16_t kUnixTime = 15;  // level 2: 4 bytes, seconds since 1970 (UTC)
constexpr uint16_t kAttributes = 19;
constexpr uint16_t kLevel = 20;

// ---- Levels 0 and 1 --------------------------------------------------------------------

constexpr uint16_t kH0HeaderSize = 0;  // S, 1 byte
constexpr uint16_t kH0Checksum = 1;
constexpr uint16_t kH0NameLength = 21;
constexpr uint16_t kH0Name = 22;
// A size byte below this stands for itself + 256 (a long name).
constexpr uint16_t kH0ShortestSize = 22;

// After the name of N bytes:
constexpr uint16_t H0CrcAt(uint16_t nameLength) {
    return uint16_t(kH0Name + nameLength);
}
constexpr uint16_t H0ExtraAt(uint16_t nameLength) {  // level 0: the extra bytes
    return uint16_t(kH0Name + nameLength + 2);
}
constexpr uint16_t H1OsAt(uint16_t nameLength) {
    return uint16_t(kH0Name + nameLength + 2);
}
constexpr uint16_t H1FirstExtSizeAt(uint16_t nameLength) {
    return uint16_t(kH0Name + nameLength + 3);
}
// S without extra bytes: level 0 ends with the CRC, level 1 with the first extended-header
// size (S counts from offset 2, so each is 2 less than the field's end).
constexpr uint16_t kH0BaseSize = 22;  // + N
constexpr uint16_t kH1BaseSize = 25;  // + N
constexpr uint16_t kH0MaxExtra = 6;

// ---- Level 2 ---------------------------------------------------------------------------

constexpr uint16_t kH2TotalSize = 0;  // 2 bytes; the reader takes the first alone
constexpr uint16_t kH2Crc = 21;
constexpr uint16_t kH2Os = 23;
constexpr uint16_t kH2FirstExtSize = 24;
constexpr uint16_t kH2Extensions = 26;
// A first size byte at or below this stands for itself + 256.
constexpr uint16_t kH2ShortSizeLimit = 29;

// ---- Extended headers ------------------------------------------------------------------

constexpr uint16_t kExtSizeLength = 2;    // the size field before each extended header
constexpr uint16_t kExtOverhead = 3;      // type byte and the next size
constexpr uint8_t kExtCrc = 0x00;         // CRC-16 of the whole header (2 bytes)
constexpr uint8_t kExtName = 0x01;        // the file name
constexpr uint8_t kExtDirectory = 0x02;   // the directory, parts separated by 0xFF
constexpr uint8_t kExtAttributes = 0x40;  // MS-DOS attributes (2 bytes)
constexpr uint8_t kExtPathSeparator = 0xFF;

// ---- Values ----------------------------------------------------------------------------

constexpr uint8_t kOsMsdos = 'M';
constexpr uint8_t kDirectoryMethodChar = 'd';

}  // namespace arclha::lha
