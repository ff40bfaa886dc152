// Finding the first header behind a self-extractor stub whose length no field gives
// (MS-DOS .COM, Amiga, Atari and X68000 programs, NE executables, stubs with resources of
// their own).
#pragma once

#include <cstdint>

#include "io/archive_file.h"

namespace arclha {

// How far into the file the first header may begin.
constexpr uint32_t kStubScanRange = 0x10000;

// 1 when the bytes at `offset` begin with a method identifier where a header has one: the
// archive starts there or is damaged there, and no scan is made.
bool MethodIdentifierAt(ArchiveFile* file, uint32_t offset);

// Looks through the first kStubScanRange bytes of the file for the first header that is
// whole (method identifier, level, byte sum or extended-header sizes, data inside the
// file) and is followed by the end of the file, an end marker or the start of another
// header. 0 with *found set to 1 and *offset to where it begins, 0 with *found 0 when there
// is none, or a code. The file's position is left anywhere.
int32_t ScanForFirstHeader(ArchiveFile* file, uint32_t* offset, uint8_t* found);

}  // namespace arclha
