// <windows.h> for the Win32 backend only, without the macros that would rename the
// platform layer's own functions (CreateFile -> CreateFileA and so on).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CreateFile
#undef DeleteFile
#undef SetFileAttributes
#undef ReplaceFile
#undef GetShortPathName
#undef GetDriveType
#undef GetDiskFreeSpace
#undef SetVolumeLabel
#undef CharNext
#undef CharPrev

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace arclha::platform::win32 {

static_assert(kMaxPathChars == MAX_PATH - 1, "the limit of the ANSI calls");

// False with LastError 206 for a path of more than kMaxPathChars characters.
inline bool PathFits(const char* path) {
    if (path != nullptr && std::strlen(path) > kMaxPathChars) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

inline HANDLE ToHandle(OsFile file) {
    return reinterpret_cast<HANDLE>(file);
}
inline OsFile FromHandle(HANDLE handle) {
    return reinterpret_cast<OsFile>(handle);
}

inline uint64_t FromFileTime(const FILETIME& ft) {
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME ToFileTime(uint64_t value) {
    FILETIME ft;
    ft.dwLowDateTime = DWORD(value);
    ft.dwHighDateTime = DWORD(value >> 32);
    return ft;
}

}  // namespace arclha::platform::win32
