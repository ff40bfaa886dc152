// Windows error numbers through a thread-local last error, and the errno translation.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace arclha::platform {

namespace {
// Keeps one error number per thread, so a failure in one thread does not disturb what another
// reads. Failed system calls arrive as errno values, pass through FromErrno and end in
// SetLastError. SetPathError adds a look at the file system where ENOENT alone cannot tell a
// missing file from a missing folder.
thread_local uint32_t tLastError = 0;
}  // namespace

uint32_t LastError() {
    return tLastError;
}
void SetLastError(uint32_t code) {
    tLastError = code;
}

namespace posix {

// `kind` matters for EIO alone, which splits into read, write and general failure. Values without
// a case of their own become the general failure.
uint32_t FromErrno(int err, IoKind kind) {
    switch (err) {
        case 0:
            return 0;
        case ENOENT:
            return kErrFileNotFound;
        case ENOTDIR:
            return kErrPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
            return kErrAccessDenied;
        case EBADF:
            return kErrInvalidHandle;
        case EMFILE:
        case ENFILE:
            return kErrTooManyOpenFiles;
        case ENOMEM:
            return kErrNotEnoughMemory;
        case EXDEV:
            return kErrNotSameDevice;
        case EROFS:
            return kErrWriteProtect;
        case EEXIST:
            return kErrFileExists;
        case EINVAL:
            return kErrInvalidParameter;
        case ENOSPC:
        case EDQUOT:
            return kErrDiskFull;
        case ENOTEMPTY:
            return kErrDirNotEmpty;
        case ENAMETOOLONG:
            return kErrFilenameExcedRange;
        case EIO:
            if (kind == IoKind::kWrite) return kErrWriteFault;
            if (kind == IoKind::kRead) return kErrReadFault;
            return kErrGenFailure;
        default:
            return kErrGenFailure;
    }
}

void SetErrnoError(int err, IoKind kind) {
    SetLastError(FromErrno(err, kind));
}

// The parent is found by cutting the last component: "/a/b/c" checks "/a/b", "/x" checks "/", and
// a bare "x" checks ".". `err` is passed by value, so the stat below may overwrite errno freely.
void SetPathError(int err, const char* resolved) {
    if (err != ENOENT) {
        SetErrnoError(err);
        return;
    }
    // Is the folder that should hold the file there? Windows says 3 when it is not.
    char parent[PATH_MAX];
    // Bounds the copy to the buffer. Trailing slashes are then dropped, since otherwise "a/b/"
    // would yield "a/b" as its own parent.
    size_t len = strnlen(resolved, sizeof parent - 1);
    memcpy(parent, resolved, len);
    parent[len] = 0;
    while (len > 1 && parent[len - 1] == '/') parent[--len] = 0;
    char* slash = strrchr(parent, '/');
    const char* folder = ".";
    // The only slash is the leading one; cutting there would leave an empty name instead of the
    // root.
    if (slash == parent) {
        folder = "/";
    } else if (slash != nullptr) {
        *slash = 0;
        folder = parent;
    }
    struct stat st;
    bool present = stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
    SetLastError(present ? kErrFileNotFound : kErrPathNotFound);
}

}  // namespace posix
}  // namespace arclha::platform
