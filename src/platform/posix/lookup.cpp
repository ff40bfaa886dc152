// Calls on paths rather than open files: delete, attributes, rename, look-up and short
// names. Windows refuses to delete or replace a read-only file; so does this backend.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace arclha::platform {

namespace {

// Handles files by name: a path is first resolved to a host path, then examined, and only then
// changed. The read-only checks are made explicitly because unlink and rename go by the rights on
// the folder, not by the mode of the file. Operations that act on a directory entry use lstat for
// it, while look-ups go through StatPath and so follow links.
constexpr uint64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 as a FILETIME

// Time before 1970 works too, as tv_nsec counts forward from the second: -1 s with 999999900 ns
// gives -1 unit before the epoch is added.
uint64_t ToFileTime(const struct timespec& ts) {
    int64_t units = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
    return static_cast<uint64_t>(units + static_cast<int64_t>(kUnixEpoch));
}

// A folder without the owner-write bit is reported as read-only too, although SetFileAttributes
// leaves folders unchanged.
uint32_t AttributesOf(const struct stat& st) {
    uint32_t attrs = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
    if ((st.st_mode & S_IWUSR) == 0) attrs |= kAttrReadOnly;
    return attrs;
}

bool StatPath(const posix::HostPath& p, struct stat* st) {
    if (stat(p.text, st) == 0) return true;
    posix::SetPathError(errno, p.text);
    return false;
}

}  // namespace

bool DeleteFile(const char* path) {
    posix::HostPath p;
    if (!posix::ResolvePath(path, true, &p)) return false;
    struct stat st;
    // unlink removes a link and not its target, so the link itself is examined; a link to a
    // read-only file can be deleted.
    if (lstat(p.text, &st) != 0) {
        posix::SetPathError(errno, p.text);
        return false;
    }
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)) {
        SetLastError(posix::kErrAccessDenied);
        return false;
    }
    if (unlink(p.text) != 0) {
        posix::SetPathError(errno, p.text);
        return false;
    }
    return true;
}

bool SetFileAttributes(const char* path, uint32_t attrs) {
    posix::HostPath p;
    if (!posix::ResolvePath(path, true, &p)) return false;
    struct stat st;
    if (!StatPath(p, &st)) return false;
    // Only the read-only bit has a POSIX counterpart, and only for files: on Windows a
    // read-only folder can still be written into.
    if (!S_ISREG(st.st_mode)) return true;
    mode_t mode = st.st_mode & 07777;
    // Setting read-only clears all three write bits, but lifting it restores just the owner's:
    // 0664 goes to 0444 and comes back as 0644.
    mode_t wanted = (attrs & kAttrReadOnly) != 0 ? mode & ~0222 : mode | S_IWUSR;
    // With nothing to change chmod is skipped, so the call also succeeds for a caller who may not
    // alter the mode.
    if (wanted != mode && chmod(p.text, wanted) != 0) {
        posix::SetErrnoError(errno);
        return false;
    }
    return true;
}

bool ReplaceFile(const char* from, const char* to) {
    uint32_t code = 0;
    if (posix::FaultFires(testing::FaultKind::kRename, &code)) {
        SetLastError(code);
        return false;
    }
    posix::HostPath src, dst;
    if (!posix::ResolvePath(from, true, &src) || !posix::ResolvePath(to, true, &dst)) {
        return false;
    }
    struct stat st;
    // Checking the source first lets a missing source be reported against its own path; a later
    // rename failure is reported against the destination.
    if (lstat(src.text, &st) != 0) {
        posix::SetPathError(errno, src.text);
        return false;
    }
    // A missing destination is fine. Here links are followed, so a link to a read-only file is
    // protected like the file.
    if (stat(dst.text, &st) == 0 &&
        (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0))) {
        SetLastError(posix::kErrAccessDenied);
        return false;
    }
    // Replaces an existing destination in one step. Across file systems it fails with the "not
    // same device" number; there is no copying instead.
    if (rename(src.text, dst.text) != 0) {
        posix::SetPathError(errno, dst.text);
        return false;
    }
    return true;
}

// `info` may be null to ask only whether the path exists.
bool FindFile(const char* path, FileInfo* info) {
    posix::HostPath p;
    if (!posix::ResolvePath(path, true, &p)) return false;
    // A search for "folder\" (or a bare root) names no entry and finds nothing.
    size_t len = strlen(p.text);
    if (len > 0 && p.text[len - 1] == '/') {
        SetLastError(posix::kErrFileNotFound);
        return false;
    }
    struct stat st;
    if (!StatPath(p, &st)) return false;
    if (info != nullptr) {
        info->lastWriteTime = ToFileTime(st.st_mtim);
        info->size = static_cast<uint64_t>(st.st_size);
        info->attributes = AttributesOf(st);
    }
    return true;
}

uint32_t GetShortPathName(const char* path, char* out, uint32_t room) {
    if (path == nullptr) {
        SetLastError(posix::kErrInvalidParameter);
        return 0;
    }
    posix::HostPath p;
    if (!posix::ResolvePath(path, false, &p)) return 0;
    struct stat st;
    if (!StatPath(p, &st)) return 0;
    // Host names have no 8.3 form: the path comes back as given.
    size_t len = strlen(path);
    // Keeps len + 1 within the 32-bit result.
    if (len >= UINT32_MAX) {
        SetLastError(posix::kErrFilenameExcedRange);
        return 0;
    }
    // Too little room returns the size needed with the terminator, success the length without it:
    // for "C:\ab" room 5 returns 6 and room 6 returns 5. Callers must compare the result with
    // `room`.
    if (out == nullptr || room <= len) return static_cast<uint32_t>(len + 1);
    // memmove allows `out` and `path` to be the same buffer.
    memmove(out, path, len + 1);
    return static_cast<uint32_t>(len);
}

// Calls `visit` for each matching name until it returns false. The result tells only whether the
// folder could be opened, so an early stop or no match is still true. Matching is case-sensitive,
// names come in no set order, and an empty prefix also yields "." and "..".
bool ForEachNameWithPrefix(const char* folder, const char* prefix,
                           bool (*visit)(void* context, const char* name), void* context) {
    posix::HostPath p;
    if (!posix::ResolvePath(folder[0] != 0 ? folder : ".", false, &p)) return false;
    DIR* dir = opendir(p.text);
    if (dir == nullptr) {
        posix::SetPathError(errno, p.text);
        return false;
    }
    const size_t prefixLength = strlen(prefix);
    for (const struct dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        // The name belongs to the directory stream and may be overwritten by the next readdir, so
        // a visitor must copy what it wants to keep.
        if (strncmp(entry->d_name, prefix, prefixLength) == 0 && !visit(context, entry->d_name))
            break;
    }
    closedir(dir);
    return true;
}

}  // namespace arclha::platform
