#include "platform/win32/win32.h"

namespace arclha::platform {

bool FindFile(const char* path, FileInfo* info) {
    WIN32_FIND_DATAA data;
    HANDLE find = ::FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    ::FindClose(find);
    if (info != nullptr) {
        info->lastWriteTime = win32::FromFileTime(data.ftLastWriteTime);
        info->size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        info->attributes = data.dwFileAttributes;
    }
    return true;
}

uint32_t GetShortPathName(const char* path, char* out, uint32_t room) {
    return ::GetShortPathNameA(path, out, room);
}

}  // namespace arclha::platform
