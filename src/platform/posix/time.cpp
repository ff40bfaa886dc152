// FILETIME (100 ns units since 1601-01-01) against DOS dates and times, the zone shift
// and the present time.
#include <time.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace arclha::platform {

namespace {

constexpr uint64_t kUnitsPerSecond = 10000000;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kDays1601To1970 = 134774;
constexpr uint64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 as a FILETIME

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

bool IsLeap(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(unsigned y, unsigned m) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The zone's offset east of UTC in force now, in seconds.
int64_t PresentBias() {
    tzset();
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

}  // namespace

bool FileTimeToDosDateTime(uint64_t fileTime, uint16_t* dosDate, uint16_t* dosTime) {
    uint64_t seconds = fileTime / kUnitsPerSecond;
    int64_t days = static_cast<int64_t>(seconds / kSecondsPerDay);
    unsigned secOfDay = static_cast<unsigned>(seconds % kSecondsPerDay);
    int64_t year;
    unsigned month, day;
    CivilFromDays(days - kDays1601To1970, &year, &month, &day);
    if (year < 1980 || year > 2107 || dosDate == nullptr || dosTime == nullptr) {
        SetLastError(posix::kErrInvalidParameter);
        return false;
    }
    *dosDate = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    // Odd seconds are dropped: the DOS time keeps seconds / 2.
    *dosTime = static_cast<uint16_t>(((secOfDay / 3600) << 11) | ((secOfDay / 60 % 60) << 5) |
                                     (secOfDay % 60 / 2));
    return true;
}

// Windows converts through its time-fields check, which refuses month 0 or 13..15, day 0
// or past the month's end (Feb 29 outside leap years), hour 24..31, minute 60..63 and the
// seconds fields 30 and 31 (60 and 62 seconds). Every year 1980..2107 is accepted.
bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, uint64_t* fileTime) {
    unsigned year = 1980 + (dosDate >> 9);
    unsigned month = (dosDate >> 5) & 0x0F;
    unsigned day = dosDate & 0x1F;
    unsigned hour = dosTime >> 11;
    unsigned minute = (dosTime >> 5) & 0x3F;
    unsigned second = (dosTime & 0x1F) * 2;
    if (fileTime == nullptr || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
        SetLastError(posix::kErrInvalidParameter);
        return false;
    }
    int64_t days = DaysFromCivil(year, month, day) + kDays1601To1970;
    uint64_t seconds =
        static_cast<uint64_t>(days) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    *fileTime = seconds * kUnitsPerSecond;
    return true;
}

// Both shifts add the bias as 64-bit unsigned arithmetic, as Windows does.
bool FileTimeToLocalFileTime(uint64_t utc, uint64_t* local) {
    if (local == nullptr) {
        SetLastError(posix::kErrInvalidParameter);
        return false;
    }
    *local = utc + static_cast<uint64_t>(PresentBias()) * kUnitsPerSecond;
    return true;
}

bool LocalFileTimeToFileTime(uint64_t local, uint64_t* utc) {
    if (utc == nullptr) {
        SetLastError(posix::kErrInvalidParameter);
        return false;
    }
    *utc = local - static_cast<uint64_t>(PresentBias()) * kUnitsPerSecond;
    return true;
}

uint64_t SystemTimeAsFileTime() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return kUnixEpoch + static_cast<uint64_t>(ts.tv_sec) * kUnitsPerSecond +
           static_cast<uint64_t>(ts.tv_nsec) / 100;
}

}  // namespace arclha::platform
