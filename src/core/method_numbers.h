// The method numbers of entry records and of ZipAddFile(Ex): what a host names, and what the
// format rows accept. How each format writes them is its own affair (formats/zip.cpp,
// formats/arc.cpp, the LHA method identifier).
#pragma once

#include <cstdint>

namespace arclha {

constexpr uint32_t kMethodStored = 0;   // chosen by the library, never named by a host
constexpr uint32_t kMethodDefault = 1;  // the archive type's default (its row says which)
// ARC/PAK records.
constexpr uint32_t kMethodArcPacked = 2;
constexpr uint32_t kMethodArcSqueezed = 3;
constexpr uint32_t kMethodPakCrunched = 6;
// ZIP records.
constexpr uint32_t kMethodZipImploded = 4;
constexpr uint32_t kMethodZipShrunk = 5;
constexpr uint32_t kMethodZipDeflated = 13;
// Records of ARC-style headers without a trailer.
constexpr uint32_t kMethodNoTrailerDefault = 5;
constexpr uint32_t kMethodNoTrailer16 = 16;
constexpr uint32_t kMethodNoTrailer17 = 17;
// LHA compression with the "-lh5-" encoder; also the number of every compressed method an
// LHA entry read from an archive holds (its identifier names it).
constexpr uint32_t kMethodLh5 = 15;
// LHA compression with the "-lh6-" (32 KiB window) and "-lh7-" (64 KiB window) encoder: what
// a host names for an add. The entry then holds method 15 and the digit 6 or 7, as one read
// from the archive does. (ARC-style records without a trailer give 16 and 17 meanings of
// their own.)
constexpr uint32_t kMethodLh6 = 16;
constexpr uint32_t kMethodLh7 = 17;

}  // namespace arclha
