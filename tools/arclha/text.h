// Text helpers of the host: escaping names for the terminal, DOS dates and times, methods,
// attributes.
#pragma once

#include <cstdint>
#include <string>

namespace tool {

// The name with every control character (C0, DEL, and the UTF-8 form of the C1 controls)
// written as \xNN, so that a name read from an archive cannot drive the terminal.
std::string EscapeName(const char* name);
// "YYYY-MM-DD" and "HH:MM:SS" of DOS date and time values.
std::string FormatDosDate(uint16_t dosDate);
std::string FormatDosTime(uint16_t dosTime);
// "YYYY-MM-DD HH:MM:SS" in local time of seconds since 1970 UTC; empty when the system
// cannot convert it.
std::string FormatUnixTime(uint32_t unixTime);
// The operating system an LHA header names by its OS byte ("MS-DOS", "Unix", ...), the byte
// itself in quotes when it is none of the known ones, "-" for no byte.
std::string OsName(uint8_t osId);
// The method identifier as stored ("-lh5-", "-pm2-"), with '?' for any byte that is no
// printable character.
std::string MethodName(const std::string& methodId);
// The six DOS attribute bits as letters in bit order, '-' where unset: "R-S--A" for
// read-only, system and archive ("RHSVDA" all set). Bits above them follow in hex
// ("-----A+0100"), so that nothing stored goes unshown.
std::string FormatAttributes(uint16_t attributes);
// The ratio packed/original in per cent with one decimal ("38.7%"), "-" for no data.
std::string FormatRatio(uint64_t packed, uint64_t original);

}  // namespace tool
