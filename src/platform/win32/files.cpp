// clang-format off
#include "platform/win32/win32.h"
#include <sddl.h>  // after <windows.h>, which it needs
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/faults.h"

namespace arclha::platform {

using testing::FaultKind;
using win32::FromHandle;
using win32::ToHandle;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One byte beyond the largest position the library writes: readers never meet this lock.
constexpr DWORD kWriterLockOffset = 0x80000000u;

bool FaultFires(FaultKind kind) {
    uint32_t code = 0;
    if (!faults::FaultFires(kind, &code)) return false;
    ::SetLastError(code);
    return true;
}

void ToIdentity(const BY_HANDLE_FILE_INFORMATION& info, FileIdentity* identity) {
    identity->volume = info.dwVolumeSerialNumber;
    identity->index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity->size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identity->lastWriteTime = win32::FromFileTime(info.ftLastWriteTime);
    identity->links = info.nNumberOfLinks;
}

}  // namespace

OsFile OpenFile(const char* path, bool writeAccess) {
    if (!win32::PathFits(path)) return kNoFile;
    const DWORD access = writeAccess ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
    HANDLE h = ::CreateFileA(path, access, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoFile : FromHandle(h);
}

OsFile CreateFile(const char* path, uint32_t attributes) {
    if (!win32::PathFits(path)) return kNoFile;
    HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                             attributes, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoFile : FromHandle(h);
}

namespace {

// Full access for the user this process runs as, nothing for anyone else, nothing
// inherited. Null when it cannot be built (the file then gets the folder's defaults).
PSECURITY_DESCRIPTOR OwnerOnlyDescriptor() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    auto* user = static_cast<TOKEN_USER*>(std::calloc(1, size != 0 ? size : 1));
    char* sid = nullptr;
    if (user != nullptr && ::GetTokenInformation(token, TokenUser, user, size, &size) &&
        ::ConvertSidToStringSidA(user->User.Sid, &sid)) {
        char sddl[256];
        if (std::snprintf(sddl, sizeof sddl, "D:P(A;;FA;;;%s)", sid) < int(sizeof sddl)) {
            ::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                   &descriptor, nullptr);
        }
        ::LocalFree(sid);
    }
    std::free(user);
    ::CloseHandle(token);
    return descriptor;
}

}  // namespace

OsFile CreatePrivateFile(const char* path) {
    if (!win32::PathFits(path)) return kNoFile;
    PSECURITY_DESCRIPTOR descriptor = OwnerOnlyDescriptor();
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kShareAll,
                             descriptor != nullptr ? &security : nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = ::GetLastError();
    if (descriptor != nullptr) ::LocalFree(descriptor);
    ::SetLastError(error);
    return h == INVALID_HANDLE_VALUE ? kNoFile : FromHandle(h);
}

bool ReadFile(OsFile file, void* data, uint32_t count, uint32_t* done) {
    DWORD moved = 0;
    const BOOL ok = ::ReadFile(ToHandle(file), data, count, &moved, nullptr);
    if (done != nullptr) *done = moved;
    return ok != FALSE;
}

bool WriteFile(OsFile file, const void* data, uint32_t count, uint32_t* done) {
    if (done != nullptr) *done = 0;
    if (FaultFires(FaultKind::kWrite)) return false;
    DWORD moved = 0;
    const BOOL ok = ::WriteFile(ToHandle(file), data, count, &moved, nullptr);
    if (done != nullptr) *done = moved;
    return ok != FALSE;
}

int32_t SeekFile(OsFile file, int32_t distance, SeekOrigin origin) {
    if (FaultFires(FaultKind::kSeek)) return -1;
    // Without a high part the result is the new position, or INVALID_SET_FILE_POINTER
    // (-1 as signed) on failure.
    return int32_t(::SetFilePointer(ToHandle(file), distance, nullptr, origin));
}

bool SetEndOfFile(OsFile file) {
    if (FaultFires(FaultKind::kSetEnd)) return false;
    return ::SetEndOfFile(ToHandle(file)) != FALSE;
}

bool FlushFile(OsFile file) {
    if (FaultFires(FaultKind::kFlush)) return false;
    return ::FlushFileBuffers(ToHandle(file)) != FALSE;
}

bool CloseFile(OsFile file) {
    return ::CloseHandle(ToHandle(file)) != FALSE;
}

bool LockWriter(OsFile file) {
    OVERLAPPED at{};
    at.Offset = kWriterLockOffset;
    if (::LockFileEx(ToHandle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &at)) {
        return true;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) ::SetLastError(ERROR_LOCK_VIOLATION);
    return false;
}

void UnlockWriter(OsFile file) {
    OVERLAPPED at{};
    at.Offset = kWriterLockOffset;
    ::UnlockFileEx(ToHandle(file), 0, 1, 0, &at);
}

bool GetFileIdentity(OsFile file, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(ToHandle(file), &info)) return false;
    ToIdentity(info, identity);
    return true;
}

bool GetPathIdentity(const char* path, FileIdentity* identity) {
    // No access asked: this open neither reads nor disturbs the file.
    HANDLE h = ::CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileIdentity(FromHandle(h), identity);
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    ::SetLastError(error);
    return ok;
}

bool SetFileTime(OsFile file, uint64_t lastWriteTime) {
    const FILETIME ft = win32::ToFileTime(lastWriteTime);
    return ::SetFileTime(ToHandle(file), nullptr, nullptr, &ft) != FALSE;
}

uint32_t GetFileSize(OsFile file) {
    return ::GetFileSize(ToHandle(file), nullptr);
}

bool DeleteFile(const char* path) {
    if (!win32::PathFits(path)) return false;
    return ::DeleteFileA(path) != FALSE;
}

bool SetFileAttributes(const char* path, uint32_t attrs) {
    if (!win32::PathFits(path)) return false;
    return ::SetFileAttributesA(path, attrs) != FALSE;
}

bool ReplaceFile(const char* from, const char* to) {
    if (!win32::PathFits(from) || !win32::PathFits(to)) return false;
    if (FaultFires(FaultKind::kRename)) return false;
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

namespace {

// The attributes SetFileAttributesA takes; the others (compressed, encrypted, sparse) are
// properties of how the data are stored, which the new file has of its own.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Puts the owner, group and access list of `from` on `to`, as far as the process may: only
// a privileged process may give a file away, so the owner and then the group are dropped
// in turn. Where nothing can be read or set, `to` keeps the descriptor it was created with.
void CopySecurity(const char* from, const char* to) {
    constexpr SECURITY_INFORMATION kTried[] = {
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        DACL_SECURITY_INFORMATION,
    };
    DWORD size = 0;
    ::GetFileSecurityA(from, kTried[0], nullptr, 0, &size);
    if (size == 0) return;
    auto* descriptor = static_cast<PSECURITY_DESCRIPTOR>(std::calloc(1, size));
    if (descriptor != nullptr && ::GetFileSecurityA(from, kTried[0], descriptor, size, &size)) {
        for (SECURITY_INFORMATION parts : kTried) {
            if (::SetFileSecurityA(to, parts, descriptor)) break;
        }
    }
    std::free(descriptor);
}

// Zero would mean "leave them as they are" to the system.
void SetSettableAttributes(const char* path, DWORD attributes) {
    attributes &= kSettableAttributes;
    ::SetFileAttributesA(path, attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL);
}

// ReplaceFileA wants full paths (Wine refuses relative ones). It moves the old file aside
// and the replacement in, which a file kept open with FILE_SHARE_DELETE allows.
bool ReplaceOpenFile(const char* replacement, const char* replaced) {
    char from[MAX_PATH];
    char to[MAX_PATH];
    DWORD n = ::GetFullPathNameA(replacement, MAX_PATH, from, nullptr);
    if (n == 0 || n >= MAX_PATH) return false;
    n = ::GetFullPathNameA(replaced, MAX_PATH, to, nullptr);
    if (n == 0 || n >= MAX_PATH) return false;
    return ::ReplaceFileA(to, from, nullptr, REPLACEFILE_WRITE_THROUGH, nullptr, nullptr) != FALSE;
}

}  // namespace

bool ReplaceKeepingAttributes(const char* replacement, const char* replaced) {
    if (!win32::PathFits(replacement) || !win32::PathFits(replaced)) return false;
    if (FaultFires(FaultKind::kRename)) return false;
    const DWORD old = ::GetFileAttributesA(replaced);
    const bool readOnly = old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY) != 0;
    if (old != INVALID_FILE_ATTRIBUTES) {
        CopySecurity(replaced, replacement);
        // A read-only file may still be renamed, so the replacement takes the attribute now.
        SetSettableAttributes(replacement, old);
        // Windows replaces no read-only file: the old one gives the attribute up first and
        // takes it back should the rename fail. Killed in between, it is still the old archive.
        if (readOnly) SetSettableAttributes(replaced, old & ~FILE_ATTRIBUTE_READONLY);
    }
    if (::MoveFileExA(replacement, replaced, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DWORD refused = ::GetLastError();
    // No rename replaces a file that is open, also with FILE_SHARE_DELETE; only then, and
    // with a crash between its steps able to leave no file at the path, ReplaceFileA (never
    // on a folder, which Wine's would move aside).
    const bool file = old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (file && (refused == ERROR_ACCESS_DENIED || refused == ERROR_SHARING_VIOLATION)) {
        if (ReplaceOpenFile(replacement, replaced)) {
            // It may give the new file what the old one had just now, not the read-only bit.
            if (readOnly) SetSettableAttributes(replaced, old);
            return true;
        }
        refused = ::GetLastError();
    }
    if (readOnly) {
        SetSettableAttributes(replaced, old);
        // The caller deletes the replacement, which a read-only file would refuse.
        SetSettableAttributes(replacement, old & ~FILE_ATTRIBUTE_READONLY);
    }
    ::SetLastError(refused);
    return false;
}

bool FlushFolderOf(const char* /*path*/) {
    return !FaultFires(FaultKind::kFlush);
}

bool ResolveFinalPath(const char* path, char* out, uint32_t room) {
    const size_t n = std::strlen(path);
    if (n >= room) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    std::memcpy(out, path, n + 1);
    return true;
}

}  // namespace arclha::platform
