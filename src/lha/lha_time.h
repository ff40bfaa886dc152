// Header Unix times. Levels 2 and 3 store a Unix time (seconds since 1970, UTC) where levels
// 0 and 1 store a DOS time and date, which a Unix-time extended header or a level-0 Unix
// extension area may override; records hold every entry's time as a local DOS date and
// time, and a record read with a Unix time keeps the stored value beside it.
#pragma once

#include <cstdint>

#include "core/entry_record.h"

namespace arclha {

// 1 January 1980, 00:00 UTC: what a time without a form of its own becomes.
constexpr uint32_t kFirstDosUnixTime = 315532800;

// A Unix time as a FILETIME (100 ns units since 1601, UTC).
uint64_t UnixTimeToFileTime(uint32_t unixTime);
// The local DOS date and time of a Unix time, shifted by the zone's present bias; date 0x21
// and time 0 when that moment has no DOS form (before 1980 or after 2107).
void UnixTimeToLocalDos(uint32_t unixTime, uint16_t* dosDate, uint16_t* dosTime);
// The Unix time of a local DOS date and time; kFirstDosUnixTime when they are no valid date
// and time or the moment does not fit in 32 bits.
uint32_t LocalDosToUnixTime(uint16_t dosDate, uint16_t dosTime);
// What a level-2 header stores for the record: the value it was read with while its time
// is unchanged, else its local DOS date and time converted.
uint32_t Level2HeaderTime(const EntryRecord* record);
// Reads a header's stored Unix time into the record: the value kept and its local form.
void TakeHeaderUnixTime(EntryRecord* record, uint32_t unixTime);

}  // namespace arclha
