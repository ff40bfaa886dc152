/*
 * Converts 64-bit file times to and from DOS date and time pairs and local time, going through
 * FILETIME for the Windows calls. The converters write their outputs only on success.
 */
#include "platform/win32/win32.h"

namespace arclha::platform {

using win32::FromFileTime;
using win32::ToFileTime;

bool FileTimeToDosDateTime(uint64_t fileTime, uint16_t* dosDate, uint16_t* dosTime) {
    const FILETIME ft = ToFileTime(fileTime);
    WORD date = 0, time = 0;
    // DOS dates begin in 1980 and DOS times step by two seconds, so an earlier time fails and an
    // odd second is lost.
    if (!::FileTimeToDosDateTime(&ft, &date, &time)) return false;
    *dosDate = date;
    *dosTime = time;
    return true;
}

bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, uint64_t* fileTime) {
    FILETIME ft;
    if (!::DosDateTimeToFileTime(dosDate, dosTime, &ft)) return false;
    *fileTime = FromFileTime(ft);
    return true;
}

bool FileTimeToLocalFileTime(uint64_t utc, uint64_t* local) {
    const FILETIME in = ToFileTime(utc);
    FILETIME out;
    // Windows applies the offset in force now, so a summer time converted in winter gets the
    // winter offset.
    if (!::FileTimeToLocalFileTime(&in, &out)) return false;
    *local = FromFileTime(out);
    return true;
}

bool LocalFileTimeToFileTime(uint64_t local, uint64_t* utc) {
    const FILETIME in = ToFileTime(local);
    FILETIME out;
    if (!::LocalFileTimeToFileTime(&in, &out)) return false;
    *utc = FromFileTime(out);
    return true;
}

uint64_t SystemTimeAsFileTime() {
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    return FromFileTime(ft);
}

}  // namespace arclha::platform
