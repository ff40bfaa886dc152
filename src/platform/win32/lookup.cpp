/*
 * Looks files up through the ANSI find calls: one lookup fills in a file's time, size and
 * attributes, another passes the names that match a folder and prefix to a callback. Each search
 * handle is closed before its function returns.
 */
#include <cstring>

#include "platform/win32/win32.h"

namespace arclha::platform {

bool FindFile(const char* path, FileInfo* info) {
    if (!win32::PathFits(path)) return false;
    WIN32_FIND_DATAA data;
    HANDLE find = ::FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    ::FindClose(find);
    if (info != nullptr) {
        info->lastWriteTime = win32::FromFileTime(data.ftLastWriteTime);
        // Widened before the shift so the high half survives: high 1 and low 5 give 0x100000005.
        info->size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        info->attributes = data.dwFileAttributes;
    }
    return true;
}

uint32_t GetShortPathName(const char* path, char* out, uint32_t room) {
    return ::GetShortPathNameA(path, out, room);
}

bool ForEachNameWithPrefix(const char* folder, const char* prefix,
                           bool (*visit)(void* context, const char* name), void* context) {
    char pattern[MAX_PATH];
    const size_t folderLength = strlen(folder);
    const size_t prefixLength = strlen(prefix);
    // The 2 is for "*" and the zero, so folder and prefix may total 258 characters. No separator
    // is put between them.
    if (folderLength + prefixLength + 2 > sizeof pattern) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    std::memcpy(pattern, folder, folderLength);
    std::memcpy(pattern + folderLength, prefix, prefixLength);
    std::memcpy(pattern + folderLength + prefixLength, "*", 2);
    WIN32_FIND_DATAA data;
    HANDLE find = ::FindFirstFileA(pattern, &data);
    // No match counts as success without a visit.
    if (find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        // A visitor that returns false ends the walk, and the result is still true.
        if (!visit(context, data.cFileName)) break;
    } while (::FindNextFileA(find, &data));
    ::FindClose(find);
    return true;
}

}  // namespace arclha::platform
