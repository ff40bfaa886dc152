// The traditional PKWARE encryption of ZIP entries: three 32-bit keys that a password sets
// up and every plain byte advances, the 12-byte encryption header in front of an entry's
// packed data, and the enciphering in place of an entry already written.
//
// The password is read, never copied or kept: the keys and the plain header bytes are
// wiped from every local variable before these routines return.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/archive_state.h"
#include "core/entry_record.h"
#include "io/archive_file.h"

namespace arclha {

constexpr uint16_t kCipherHeaderSize = 12;
constexpr uint32_t kDecipher = 0;
constexpr uint32_t kEncipher = 1;

// The keys fresh from a password (its bytes without the terminating zero; null or empty
// leaves the initial keys 0x12345678, 0x23456789, 0x34567890).
void InitCipherKeys(uint32_t keys[3], const char* password);
// Advances the keys by one plain byte.
void UpdateCipherKeys(uint32_t keys[3], uint8_t plain);
// The key-stream byte the keys give now.
uint8_t CipherStreamByte(const uint32_t keys[3]);
// Enciphers (kEncipher) or deciphers (kDecipher) count bytes in place, advancing the keys.
void CipherBytes(uint32_t keys[3], uint8_t* bytes, uint16_t count, uint32_t direction);

// Builds an entry's enciphered header into header: 11 bytes from the system's random
// source, then crc >> 24, enciphered with keys fresh from the password; the keys are left
// where the entry's data start. 0, or the random source's code (nothing is built then, and
// header and keys are wiped).
int32_t BuildCipherHeader(uint32_t keys[3], const char* password, uint32_t crc,
                          uint8_t header[kCipherHeaderSize]);
// Deciphers an entry's 12 header bytes in place with keys fresh from the password and checks
// the last one against crc >> 24: 0 with the keys left ready for the data, or 86 when the
// password does not fit.
int32_t CheckCipherHeader(uint32_t keys[3], const char* password, uint32_t crc,
                          uint8_t header[kCipherHeaderSize]);

// BuildCipherHeader, then its 12 bytes written at the position of *file through the
// volume-aware write. 0 or the write's code.
int32_t WriteCipherHeader(ArchiveHandle* handle, ArchiveFile** file, uint32_t keys[3],
                          const char* password, uint32_t crc);

// For an entry whose header, provisional encryption header and plain packed data are
// written: writes a new encryption header at dataOffset with the record's final crc and
// enciphers the packedSize - 12 bytes after it in place. With report set, the handle's
// ProgressBlock follows the bytes enciphered and its cancel field ends the work with 995.
// 0 or a code: 87 for a record whose packedSize cannot hold the header, 8 without memory,
// -258 for data that end early, and the codes of seeks, writes and write-backs. *file is
// left at an undefined position.
int32_t EncipherEntryData(ArchiveHandle* handle, ArchiveFile** file, const EntryRecord* record,
                          const char* password, uint32_t report);

}  // namespace arclha
