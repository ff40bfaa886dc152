// Files that take the place of others: private new files, the writer's lock, identities, and
// the replacement that keeps the old file's permissions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace arclha::platform {

namespace {

using testing::FaultKind;

// One byte beyond the largest position the library writes: readers lock nothing, so they
// never meet this lock.
constexpr off_t kWriterLockOffset = off_t(1) << 31;

bool FaultFires(FaultKind kind) {
    uint32_t code = 0;
    if (!posix::FaultFires(kind, &code)) return false;
    SetLastError(code);
    return true;
}

int Fd(OsFile file) {
    return file >= 0 && file <= INT32_MAX ? static_cast<int>(file) : -1;
}

void ToIdentity(const struct stat& st, FileIdentity* identity) {
    constexpr uint64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 as a FILETIME
    identity->volume = uint64_t(st.st_dev);
    identity->index = uint64_t(st.st_ino);
    identity->size = uint64_t(st.st_size);
    identity->lastWriteTime =
        kUnixEpoch + uint64_t(st.st_mtim.tv_sec) * 10000000u + uint64_t(st.st_mtim.tv_nsec) / 100u;
    identity->links = uint32_t(st.st_nlink);
}

bool LockRange(int fd, short type) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kWriterLockOffset;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

OsFile CreatePrivateFile(const char* path) {
    posix::HostPath p;
    if (!posix::ResolvePath(path, true, &p)) return kNoFile;
    const int fd = open(p.text, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            SetLastError(posix::kErrFileExists);
        } else {
            posix::SetPathError(errno, p.text);
        }
        return kNoFile;
    }
    // The umask may take bits away, never add them: 0600 at most.
    return fd;
}

bool FlushFile(OsFile file) {
    if (FaultFires(FaultKind::kFlush)) return false;
    while (fsync(Fd(file)) != 0) {
        if (errno == EINTR) continue;
        posix::SetErrnoError(errno, posix::IoKind::kWrite);
        return false;
    }
    return true;
}

bool LockWriter(OsFile file) {
    if (LockRange(Fd(file), F_WRLCK)) return true;
    if (errno == EAGAIN || errno == EACCES) {
        SetLastError(posix::kErrLockViolation);
    } else {
        posix::SetErrnoError(errno);
    }
    return false;
}

void UnlockWriter(OsFile file) {
    LockRange(Fd(file), F_UNLCK);
}

bool GetFileIdentity(OsFile file, FileIdentity* identity) {
    struct stat st;
    if (fstat(Fd(file), &st) != 0) {
        posix::SetErrnoError(errno);
        return false;
    }
    ToIdentity(st, identity);
    return true;
}

bool GetPathIdentity(const char* path, FileIdentity* identity) {
    posix::HostPath p;
    if (!posix::ResolvePath(path, false, &p)) return false;
    struct stat st;
    if (stat(p.text, &st) != 0) {
        posix::SetPathError(errno, p.text);
        return false;
    }
    ToIdentity(st, identity);
    return true;
}

bool ResolveFinalPath(const char* path, char* out, uint32_t room) {
    posix::HostPath p;
    if (!posix::ResolvePath(path, false, &p)) return false;
    struct stat st;
    if (lstat(p.text, &st) != 0) {
        posix::SetPathError(errno, p.text);
        return false;
    }
    if (!S_ISLNK(st.st_mode)) {
        // Not a link: the path as the caller wrote it.
        if (std::strlen(path) >= room) {
            SetLastError(posix::kErrFilenameExcedRange);
            return false;
        }
        std::strcpy(out, path);
        return true;
    }
    char* real = realpath(p.text, nullptr);
    if (real == nullptr) {
        posix::SetPathError(errno, p.text);
        return false;
    }
    const size_t n = std::strlen(real);
    const bool fits = n < room;
    if (fits) std::memcpy(out, real, n + 1);
    std::free(real);
    if (!fits) SetLastError(posix::kErrFilenameExcedRange);
    return fits;
}

bool ReplaceKeepingAttributes(const char* replacement, const char* replaced) {
    if (FaultFires(FaultKind::kRename)) return false;
    posix::HostPath from;
    posix::HostPath to;
    if (!posix::ResolvePath(replacement, true, &from) || !posix::ResolvePath(replaced, true, &to))
        return false;
    struct stat old;
    if (stat(to.text, &old) != 0) {
        posix::SetPathError(errno, to.text);
        return false;
    }
    // Owner and group first: changing them may clear the set-id bits that chmod then sets.
    // Where the process may not give the file away it stays the process's own.
    if (chown(from.text, old.st_uid, old.st_gid) != 0) {
        if (chown(from.text, uid_t(-1), old.st_gid) != 0) {
            // The group too may be out of reach; the permission bits still follow.
        }
    }
    if (chmod(from.text, old.st_mode & 07777) != 0 || rename(from.text, to.text) != 0) {
        posix::SetPathError(errno, to.text);
        return false;
    }
    return true;
}

bool FlushFolderOf(const char* path) {
    if (FaultFires(FaultKind::kFlush)) return false;
    posix::HostPath p;
    if (!posix::ResolvePath(path, true, &p)) return false;
    char* slash = std::strrchr(p.text, '/');
    if (slash == nullptr) {
        std::strcpy(p.text, ".");
    } else if (slash == p.text) {
        slash[1] = 0;
    } else {
        *slash = 0;
    }
    const int fd = open(p.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        posix::SetPathError(errno, p.text);
        return false;
    }
    int r = fsync(fd);
    while (r != 0 && errno == EINTR) r = fsync(fd);
    const int error = errno;
    close(fd);
    if (r == 0) return true;
    // Folders that cannot be written back (some file systems refuse it) are no failure.
    if (error == EINVAL || error == ENOTSUP) return true;
    posix::SetErrnoError(error, posix::IoKind::kWrite);
    return false;
}

}  // namespace arclha::platform
