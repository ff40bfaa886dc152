// Level-2 header times as the tests expect them, worked out apart from the library: the
// local DOS date and time of a Unix time in the zone's present offset, and back.
#pragma once

#include <cstdint>

#include "extract_test_support.h"

namespace extract_test {

struct DosStamp {
    uint16_t date = 0;
    uint16_t time = 0;
    bool operator==(const DosStamp&) const = default;
};

constexpr int64_t kFirstDosSecond = 315532800;  // 1980-01-01 00:00:00 UTC

// The DOS date and time of a count of seconds since 1970 taken as they are (no zone);
// 1 January 1980, 00:00 when it has no DOS form.
inline DosStamp DosOfSeconds(int64_t seconds) {
    if (seconds < kFirstDosSecond || seconds > CivilSeconds(2107, 12, 31, 23, 59, 59))
        return {0x21, 0};
    // Days to a civil date (the inverse of CivilSeconds' day count).
    const int64_t z = seconds / 86400 + 719468;  // past 1980: no negative days
    const int64_t secondOfDay = seconds % 86400;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const int year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
    const int hour = int(secondOfDay / 3600), minute = int(secondOfDay / 60 % 60);
    return {DosDate(year, month, day), DosTime(hour, minute, int(secondOfDay % 60))};
}

// The local DOS form of a Unix time, in the zone's present offset.
inline DosStamp LocalDosOfUnix(int64_t unixTime) {
    return DosOfSeconds(unixTime + PresentZoneOffset());
}

// The Unix time of a local DOS date and time; 1 January 1980, 00:00 UTC when they are no
// valid date and time or the moment does not fit in 32 bits.
inline int64_t UnixOfLocalDos(uint16_t dosDate, uint16_t dosTime) {
    return LocalDosAsUnix(dosDate, dosTime);
}

}  // namespace extract_test
