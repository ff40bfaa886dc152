// The LHA header layout, shared by the header reader and the header writer: the offsets of
// the fields of header levels 0 to 3 and the extended-header types this library uses.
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
// Level 3 (OS/2) has the fields of level 2 up to the OS, but a word size of 4 where level 2
// keeps its total size, the total size as 4 bytes at 24 and the first extended-header size
// as 4 bytes at 28; its extended headers end in 4-byte sizes too.
//
// An extended header: its type (1 byte), its data, the size of the next one (2 bytes, 0
// after the last; 4 at level 3); a size counts all three.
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
constexpr uint16_t kH0MaxExtra = 6;   // the extra bytes a record holds

// ---- Level 2 ---------------------------------------------------------------------------

constexpr uint16_t kH2TotalSize = 0;  // 2 bytes; the reader takes the first alone
constexpr uint16_t kH2Crc = 21;
constexpr uint16_t kH2Os = 23;
constexpr uint16_t kH2FirstExtSize = 24;
constexpr uint16_t kH2Extensions = 26;
// A first size byte at or below this stands for itself + 256 (how the writer's own headers
// were once read).
constexpr uint16_t kH2ShortSizeLimit = 29;
// The base header with the first extended-header size: the least a total size can say.
constexpr uint16_t kH2BaseSize = 26;

// ---- Level 3 ---------------------------------------------------------------------------

constexpr uint16_t kH3WordSize = 4;  // the 16-bit field at offset 0
constexpr uint16_t kH3TotalSize = 24;
constexpr uint16_t kH3FirstExtSize = 28;
constexpr uint16_t kH3BaseSize = 32;
constexpr uint16_t kH3SizeLength = 4;

// ---- Extended headers ------------------------------------------------------------------

constexpr uint16_t kExtSizeLength = 2;   // the size field before each extended header
constexpr uint16_t kExtOverhead = 3;     // type byte and the next size
constexpr uint8_t kExtCrc = 0x00;        // CRC-16 of the whole header (2 bytes)
constexpr uint8_t kExtName = 0x01;       // the file name
constexpr uint8_t kExtDirectory = 0x02;  // the directory, parts separated by 0xFF
constexpr uint8_t kExtComment = 0x3F;
constexpr uint8_t kExtAttributes = 0x40;    // MS-DOS attributes (2 bytes)
constexpr uint8_t kExtWindowsTimes = 0x41;  // creation, modification, access (FILETIMEs)
constexpr uint8_t kExtFileSizes = 0x42;     // 64-bit packed and original sizes
constexpr uint8_t kExtUnixMode = 0x50;      // Unix permissions (2 bytes)
constexpr uint8_t kExtUnixTime = 0x54;      // seconds since 1970, UTC (4 bytes)
constexpr uint8_t kExtPathSeparator = 0xFF;
constexpr uint16_t kFileSizesLength = 16;

// ---- Level-0 extension areas -----------------------------------------------------------

// LHa for UNIX and OS-9/68k: the OS, a 0, the Unix time, then (OS-9/68k: the time again)
// the permissions and the owners. PMarc keeps a comment there instead.
constexpr uint16_t kUnixAreaLength = 12;
constexpr uint16_t kUnixAreaTimeAt = 2;

// ---- Values ----------------------------------------------------------------------------

constexpr uint8_t kOsMsdos = 'M';
constexpr uint8_t kOsUnix = 'U';
constexpr uint8_t kOsOs9_68k = 'K';
constexpr uint8_t kOsAmiga = 'A';
// LHark marks its headers with a space and stores its own method as "-lh7-".
constexpr uint8_t kOsLhark = ' ';
constexpr uint8_t kDirectoryMethodChar = 'd';
// Separates a symbolic link's name from its target in the stored name.
constexpr char kLinkSeparator = '|';

}  // namespace arclha::lha
