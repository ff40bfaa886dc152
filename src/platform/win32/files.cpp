#include "platform/win32/win32.h"

namespace arclha::platform {

using win32::FromHandle;
using win32::ToHandle;

OsFile OpenFile(const char* path, bool writeAccess) {
    const DWORD access = writeAccess ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
    HANDLE h =
        ::CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoFile : FromHandle(h);
}

OsFile CreateFile(const char* path, uint32_t attributes) {
    HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, CREATE_ALWAYS, attributes, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoFile : FromHandle(h);
}

bool ReadFile(OsFile file, void* data, uint32_t count, uint32_t* done) {
    DWORD moved = 0;
    const BOOL ok = ::ReadFile(ToHandle(file), data, count, &moved, nullptr);
    if (done != nullptr) *done = moved;
    return ok != FALSE;
}

bool WriteFile(OsFile file, const void* data, uint32_t count, uint32_t* done) {
    DWORD moved = 0;
    const BOOL ok = ::WriteFile(ToHandle(file), data, count, &moved, nullptr);
    if (done != nullptr) *done = moved;
    return ok != FALSE;
}

int32_t SeekFile(OsFile file, int32_t distance, SeekOrigin origin) {
    // Without a high part the result is the new position, or INVALID_SET_FILE_POINTER
    // (-1 as signed) on failure.
    return int32_t(::SetFilePointer(ToHandle(file), distance, nullptr, origin));
}

bool SetEndOfFile(OsFile file) {
    return ::SetEndOfFile(ToHandle(file)) != FALSE;
}

bool CloseFile(OsFile file) {
    return ::CloseHandle(ToHandle(file)) != FALSE;
}

bool SetFileTime(OsFile file, uint64_t lastWriteTime) {
    const FILETIME ft = win32::ToFileTime(lastWriteTime);
    return ::SetFileTime(ToHandle(file), nullptr, nullptr, &ft) != FALSE;
}

uint32_t GetFileSize(OsFile file) {
    return ::GetFileSize(ToHandle(file), nullptr);
}

bool DeleteFile(const char* path) {
    return ::DeleteFileA(path) != FALSE;
}

bool SetFileAttributes(const char* path, uint32_t attrs) {
    return ::SetFileAttributesA(path, attrs) != FALSE;
}

bool ReplaceFile(const char* from, const char* to) {
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != FALSE;
}

}  // namespace arclha::platform
