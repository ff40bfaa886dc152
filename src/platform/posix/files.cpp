// Open files: the fd is the OsFile. Windows behaviour kept where POSIX differs: a read-only
// file (no owner-write bit) cannot be opened for writing nor recreated, even by root; a
// directory cannot be opened as a file; seeks move a 32-bit pointer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace arclha::platform {

namespace {

using posix::kErrAccessDenied;
using testing::FaultKind;

// Carries out reading, writing, seeking and resizing on plain descriptors. A handle outside the
// int range becomes -1, which the system calls then reject as EBADF. Calls that change contents
// run their checks in a fixed order: injected fault, current position, write access, then
// GrowthFits, and only after that do they touch the file. Failures leave their number in
// LastError, while transfers cut short by a signal or by a partial result are continued.
int Fd(OsFile file) {
    return file >= 0 && file <= INT32_MAX ? static_cast<int>(file) : -1;
}

bool ReadOnlyMode(mode_t mode) {
    return S_ISREG(mode) && (mode & S_IWUSR) == 0;
}

// EBADF on a valid descriptor opened read-only is Windows' "access denied".
void SetHandleError(int fd, int err, posix::IoKind kind) {
    // EINVAL is included because ftruncate may report a descriptor not open for writing that way.
    // On an invalid descriptor fcntl fails and the plain translation below applies.
    if (err == EBADF || err == EINVAL) {
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
            SetLastError(kErrAccessDenied);
            return;
        }
    }
    posix::SetErrnoError(err, kind);
}

bool WritableHandle(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        posix::SetErrnoError(errno);
        return false;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        SetLastError(kErrAccessDenied);
        return false;
    }
    return true;
}

// True means the caller must fail at once; LastError is already set to the injected code.
bool FaultFires(FaultKind kind) {
    uint32_t code = 0;
    if (!posix::FaultFires(kind, &code)) return false;
    SetLastError(code);
    return true;
}

}  // namespace

OsFile OpenFile(const char* path, bool writeAccess) {
    posix::HostPath p;
    if (!posix::ResolvePath(path, true, &p)) return kNoFile;
    struct stat st;
    if (stat(p.text, &st) != 0) {
        posix::SetPathError(errno, p.text);
        return kNoFile;
    }
    // Checked before open because POSIX lets a directory be opened for reading, and lets root open
    // a file for writing whatever its mode.
    if (S_ISDIR(st.st_mode) || (writeAccess && ReadOnlyMode(st.st_mode))) {
        SetLastError(kErrAccessDenied);
        return kNoFile;
    }
    int fd = open(p.text, (writeAccess ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        posix::SetPathError(errno, p.text);
        return kNoFile;
    }
    return fd;
}

OsFile CreateFile(const char* path, uint32_t attributes) {
    posix::HostPath p;
    if (!posix::ResolvePath(path, true, &p)) return kNoFile;
    struct stat st;
    // A failed stat of any sort counts as "not there"; if the path is really unusable, open
    // reports it.
    bool existed = stat(p.text, &st) == 0;
    if (existed && (S_ISDIR(st.st_mode) || ReadOnlyMode(st.st_mode))) {
        SetLastError(kErrAccessDenied);
        return kNoFile;
    }
    bool readOnly = (attributes & kAttrReadOnly) != 0;
    // The mode applies only to a newly made file and is reduced by the umask. Even with 0444 this
    // descriptor can write, since the mode governs later opens.
    int fd = open(p.text, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, readOnly ? 0444 : 0666);
    if (fd < 0) {
        posix::SetPathError(errno, p.text);
        return kNoFile;
    }
    // open ignores its mode argument for an existing file, so the write bits are removed here:
    // 0644 becomes 0444. The descriptor stays writable.
    if (existed && readOnly) fchmod(fd, st.st_mode & 07555);
    return fd;
}

// Loops until `count` bytes have arrived or the file ends, so success with a smaller count means
// end of file: asking for 100 with 60 left gives true and 60. After an error `done` still tells
// how much was read.
bool ReadFile(OsFile file, void* data, uint32_t count, uint32_t* done) {
    if (done != nullptr) *done = 0;
    int fd = Fd(file);
    uint32_t total = 0;
    while (total < count) {
        ssize_t n = read(fd, static_cast<uint8_t*>(data) + total, count - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            posix::SetErrnoError(errno, posix::IoKind::kRead);
            if (done != nullptr) *done = total;
            return false;
        }
        if (n == 0) break;  // end of file
        total += static_cast<uint32_t>(n);
    }
    if (done != nullptr) *done = total;
    return true;
}

bool WriteFile(OsFile file, const void* data, uint32_t count, uint32_t* done) {
    if (done != nullptr) *done = 0;
    if (FaultFires(FaultKind::kWrite)) return false;
    int fd = Fd(file);
    // The position is needed for the capacity check, so a descriptor that cannot seek, such as a
    // pipe, fails here.
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0) {
        SetHandleError(fd, errno, posix::IoKind::kWrite);
        return false;
    }
    if (!WritableHandle(fd)) return false;
    // An empty write still reports a bad or read-only handle, but never resizes the file.
    if (count == 0) return true;
    // The whole request is judged before the first byte, so a refusal leaves the file unchanged
    // instead of partly written.
    if (!posix::GrowthFits(fd, static_cast<uint64_t>(pos) + count)) return false;
    uint32_t total = 0;
    while (total < count) {
        ssize_t n = write(fd, static_cast<const uint8_t*>(data) + total, count - total);
        if (n < 0 && errno == EINTR) continue;
        // A zero result is treated as a full disk; going on would loop without progress.
        if (n <= 0) {
            SetHandleError(fd, n < 0 ? errno : ENOSPC, posix::IoKind::kWrite);
            if (done != nullptr) *done = total;
            return false;
        }
        total += static_cast<uint32_t>(n);
    }
    if (done != nullptr) *done = total;
    return true;
}

// Works out the target in 64 bits and checks it before moving, so a refused seek leaves the
// pointer alone. Positions from 2 GiB up come back negative: 3000000000 is returned as
// -1294967296, so a negative result alone is no sign of failure.
int32_t SeekFile(OsFile file, int32_t distance, SeekOrigin origin) {
    if (FaultFires(FaultKind::kSeek)) return -1;
    int fd = Fd(file);
    int64_t base;
    if (origin == kSeekBegin) {
        base = 0;
    } else if (origin == kSeekCurrent) {
        base = lseek(fd, 0, SEEK_CUR);
    } else if (origin == kSeekEnd) {
        struct stat st;
        // Takes the size from fstat rather than seeking to the end, which would move the pointer
        // before the target is checked.
        base = fstat(fd, &st) == 0 ? st.st_size : -1;
    } else {
        SetLastError(posix::kErrInvalidParameter);
        return -1;
    }
    if (base < 0) {
        posix::SetErrnoError(errno);
        return -1;
    }
    int64_t target = base + distance;
    if (target < 0) {
        SetLastError(posix::kErrNegativeSeek);
        return -1;
    }
    // Without a high part the pointer must stay within 32 bits; the pointer is not moved.
    if (target > static_cast<int64_t>(UINT32_MAX)) {
        SetLastError(posix::kErrInvalidParameter);
        return -1;
    }
    if (lseek(fd, static_cast<off_t>(target), SEEK_SET) < 0) {
        posix::SetErrnoError(errno);
        return -1;
    }
    // 0xFFFFFFFF is a valid position that reads as -1: LastError 0 tells it from a failure.
    if (target == static_cast<int64_t>(UINT32_MAX)) SetLastError(0);
    return static_cast<int32_t>(static_cast<uint32_t>(target));
}

// The current position becomes the file's size: the rest is cut off, or the file is extended with
// zeros. GrowthFits refuses only an extension.
bool SetEndOfFile(OsFile file) {
    if (FaultFires(FaultKind::kSetEnd)) return false;
    int fd = Fd(file);
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0) {
        posix::SetErrnoError(errno);
        return false;
    }
    if (!WritableHandle(fd)) return false;
    if (!posix::GrowthFits(fd, static_cast<uint64_t>(pos))) return false;
    while (ftruncate(fd, pos) != 0) {
        if (errno == EINTR) continue;
        SetHandleError(fd, errno, posix::IoKind::kWrite);
        return false;
    }
    return true;
}

// An interrupted close counts as done and is not retried, because another thread may by then have
// been given the same number.
bool CloseFile(OsFile file) {
    int fd = Fd(file);
    if (fd < 0) {
        SetLastError(posix::kErrInvalidHandle);
        return false;
    }
    // On Linux the descriptor is gone even when close reports EINTR.
    if (close(fd) != 0 && errno != EINTR) {
        posix::SetErrnoError(errno);
        return false;
    }
    return true;
}

bool SetFileTime(OsFile file, uint64_t lastWriteTime) {
    int fd = Fd(file);
    // Changing times needs a handle with write access, as on Windows.
    if (!WritableHandle(fd)) return false;
    // Keeps the signed conversion below from turning a huge time negative.
    if (lastWriteTime > static_cast<uint64_t>(INT64_MAX)) {
        SetLastError(posix::kErrInvalidParameter);
        return false;
    }
    constexpr int64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 as a FILETIME
    int64_t units = static_cast<int64_t>(lastWriteTime) - kUnixEpoch;
    int64_t sec = units / 10000000;
    int64_t rem = units % 10000000;
    // Division rounds toward zero, but tv_nsec may not be negative. One unit before 1970 gives sec
    // 0 and rem -1, corrected to sec -1 and rem 9999999, that is 999999900 ns.
    if (rem < 0) {
        rem += 10000000;
        --sec;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(sec);
    times[1].tv_nsec = static_cast<long>(rem * 100);
    if (futimens(fd, times) != 0) {
        posix::SetErrnoError(errno);
        return false;
    }
    return true;
}

uint32_t GetFileSize(OsFile file) {
    struct stat st;
    if (fstat(Fd(file), &st) != 0) {
        posix::SetErrnoError(errno);
        return UINT32_MAX;
    }
    // Only the low 32 bits are returned: a file of 5 GiB reads as 1073741824.
    uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
    if (low == UINT32_MAX) SetLastError(0);  // a real size, not a failure
    return low;
}

}  // namespace arclha::platform
