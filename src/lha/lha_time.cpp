// Header Unix times against the records' local DOS dates and times.
#include "lha/lha_time.h"

#include "platform/platform.h"

namespace arclha {
namespace {

constexpr uint64_t kUnitsPerSecond = 10000000;
constexpr uint64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 as a FILETIME
constexpr uint16_t kFirstDosDate = 0x21;             // 1 January 1980

}  // namespace

uint64_t UnixTimeToFileTime(uint32_t unixTime) {
    return kUnixEpoch + uint64_t(unixTime) * kUnitsPerSecond;
}

void UnixTimeToLocalDos(uint32_t unixTime, uint16_t* dosDate, uint16_t* dosTime) {
    uint64_t local = 0;
    uint16_t date = 0;
    uint16_t time = 0;
    if (platform::FileTimeToLocalFileTime(UnixTimeToFileTime(unixTime), &local) &&
        platform::FileTimeToDosDateTime(local, &date, &time)) {
        *dosDate = date;
        *dosTime = time;
        return;
    }
    *dosDate = kFirstDosDate;
    *dosTime = 0;
}

uint32_t LocalDosToUnixTime(uint16_t dosDate, uint16_t dosTime) {
    uint64_t local = 0;
    uint64_t utc = 0;
    if (!platform::DosDateTimeToFileTime(dosDate, dosTime, &local) ||
        !platform::LocalFileTimeToFileTime(local, &utc) || utc < kUnixEpoch) {
        return kFirstDosUnixTime;
    }
    const uint64_t seconds = (utc - kUnixEpoch) / kUnitsPerSecond;
    // DOS dates reach 2107; 32 bits of seconds end in February 2106.
    return seconds <= 0xFFFFFFFFu ? uint32_t(seconds) : kFirstDosUnixTime;
}

uint32_t Level2HeaderTime(const EntryRecord* record) {
    if (record->hasUnixTime) return record->unixTime;
    return LocalDosToUnixTime(record->dosDate, record->dosTime);
}

void TakeHeaderUnixTime(EntryRecord* record, uint32_t unixTime) {
    record->unixTime = unixTime;
    record->hasUnixTime = 1;
    UnixTimeToLocalDos(unixTime, &record->dosDate, &record->dosTime);
}

}  // namespace arclha
