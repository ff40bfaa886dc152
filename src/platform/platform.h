// The library's only door to the operating system. Every call has the behaviour of the
// Windows API call named beside it (ANSI form); the Win32 backend calls that API, the POSIX
// backend provides the same behaviour over POSIX (Windows-style paths through a drive
// table, Windows error numbers through LastError).
#pragma once

#include <cstddef>
#include <cstdint>

namespace arclha::platform {

// ---- Errors ----------------------------------------------------------------------------

// The thread's last system error, in Windows numbering (2 file not found, 3 path not
// found, 5 access denied, 112 disk full, 206 name too long, ...). GetLastError.
uint32_t LastError();
void SetLastError(uint32_t code);  // SetLastError

// ---- Files -----------------------------------------------------------------------------

using OsFile = intptr_t;
constexpr OsFile kNoFile = -1;

// The longest path the ANSI file calls take without long-path support (MAX_PATH less its
// zero). Both backends refuse a longer one with LastError 206 (Wine's calls would take one
// more), so that every build has the same limit.
constexpr size_t kMaxPathChars = 259;

enum SeekOrigin : uint32_t { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Opens an existing file, sharing read, write and delete (so that a pack through another
// handle can replace it), for random access (CreateFileA with OPEN_EXISTING). kNoFile on
// failure, with LastError set.
OsFile OpenFile(const char* path, bool writeAccess);
// Creates a file anew (CREATE_ALWAYS) with read/write access, sharing read, write and
// delete, and the given attribute and flag bits (0 for normal files).
OsFile CreateFile(const char* path, uint32_t attributes);
// Creates a file that must not exist yet (CREATE_NEW), read/write, readable and writable by
// its owner only (an owner-only security descriptor; mode 0600). LastError 80 when the path
// exists.
OsFile CreatePrivateFile(const char* path);
// ReadFile / WriteFile: true on success with the count moved in *done.
bool ReadFile(OsFile file, void* data, uint32_t count, uint32_t* done);
bool WriteFile(OsFile file, const void* data, uint32_t count, uint32_t* done);
// SetFilePointer with a 32-bit signed distance: the new position (its low 32 bits read as
// signed), or -1 on failure with LastError set.
int32_t SeekFile(OsFile file, int32_t distance, SeekOrigin origin);
bool SetEndOfFile(OsFile file);  // at the current position
// Writes what the system holds of the file back to the disk (FlushFileBuffers; fsync).
bool FlushFile(OsFile file);
bool CloseFile(OsFile file);

// The writer's lock of an archive: exclusive, never waiting, on one byte beyond the 2 GiB
// data limit, so that readers, which take no lock, are never blocked (LockFileEx with
// LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY; an open-file-description lock, which
// belongs to this open of the file, not to the process). False with LastError 33 when
// another open of the file holds it.
bool LockWriter(OsFile file);
void UnlockWriter(OsFile file);

// What tells one file from another and one state of it from the next.
struct FileIdentity {
    uint64_t volume;  // volume serial; st_dev
    uint64_t index;   // file index; st_ino
    uint64_t size;
    uint64_t lastWriteTime;  // FILETIME, UTC
    uint32_t links;          // hard links
};
// GetFileInformationByHandle; fstat.
bool GetFileIdentity(OsFile file, FileIdentity* identity);
// The identity of the file the path names now (symbolic links followed).
bool GetPathIdentity(const char* path, FileIdentity* identity);
// Sets the last-write time (a FILETIME value: 100 ns units since 1601-01-01 UTC).
bool SetFileTime(OsFile file, uint64_t lastWriteTime);
uint32_t GetFileSize(OsFile file);  // low 32 bits; 0xFFFFFFFF on failure

bool DeleteFile(const char* path);                         // DeleteFileA
bool SetFileAttributes(const char* path, uint32_t attrs);  // SetFileAttributesA
// MoveFileExA with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: renames `from` to
// `to`, replacing a file that stands there, as one step.
bool ReplaceFile(const char* from, const char* to);
// Puts `replacement` in the place of `replaced` as one step, so that the path names either
// file, complete, at every moment; the new file keeps what belonged to the old one. Win32:
// the old attributes and, where the process may set them, its owner, group and access list
// go on the replacement first (a read-only old file gives the attribute up just before, and
// takes it back should the rename fail), then one replacing MoveFileExA with write-through.
// Not ReplaceFileA, which would also keep the creation time, short name, streams and object
// ID: it takes several steps, and a crash between them can leave no file at the path. No
// rename replaces a file that is open, so the caller closes its own handles on it first;
// only while another holds it open does ReplaceFileA do the replacing. POSIX: the old
// permission bits, owner and group where the process may set them, then rename; the rename
// lasts through a crash once FlushFolderOf has written the folder back.
bool ReplaceKeepingAttributes(const char* replacement, const char* replaced);
// Writes back to the disk the folder entry of the file at `path` (fsync of its folder), so
// that a rename to it survives a crash. The Win32 backend has nothing to do: its replacing
// rename writes through. A flush in the fault hooks' counting.
bool FlushFolderOf(const char* path);
// The path of the file that `path` stands for, symbolic links followed (the Win32 backend
// gives the path as it is). False with LastError set, or 206 when it does not fit.
bool ResolveFinalPath(const char* path, char* out, uint32_t room);

// File attribute bits, MS-DOS numbering.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;

// ---- Looking a path up -----------------------------------------------------------------

struct FileInfo {
    uint64_t lastWriteTime;  // FILETIME, UTC
    uint64_t size;
    uint32_t attributes;
};
// FindFirstFileA + FindClose on the path (no wildcards are used by the library): true with
// the entry's data, false with LastError set.
bool FindFile(const char* path, FileInfo* info);
// FindFirstFileA/FindNextFileA on "<folder><prefix>*" (folder empty or ending in a
// separator): calls visit with each entry's name (the name alone) that begins with prefix,
// until visit returns false. False with LastError set when the folder cannot be read.
bool ForEachNameWithPrefix(const char* folder, const char* prefix,
                           bool (*visit)(void* context, const char* name), void* context);
// GetShortPathNameA: the length written (without the zero), or the room needed when the
// room is too small, or 0 on failure.
uint32_t GetShortPathName(const char* path, char* out, uint32_t room);

// ---- Read-only mapping -----------------------------------------------------------------

struct Mapping {
    const uint8_t* data;
    uint32_t size;
    intptr_t impl;  // the backend's own
};
// CreateFileMappingA (PAGE_READONLY | SEC_COMMIT) + MapViewOfFile (FILE_MAP_READ) of the
// whole file. False when either fails (also for an empty file).
bool MapFile(OsFile file, Mapping* mapping);
void UnmapFile(Mapping* mapping);

// ---- Drives and volumes ----------------------------------------------------------------

constexpr uint32_t kDriveUnknown = 0;
constexpr uint32_t kDriveNoRoot = 1;
constexpr uint32_t kDriveRemovable = 2;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kDriveRemote = 4;

// GetDriveTypeA on a root such as "A:\" or "A:/".
uint32_t GetDriveType(const char* root);
// GetDiskFreeSpaceA; every output is required.
bool GetDiskFreeSpace(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                      uint32_t* freeClusters, uint32_t* totalClusters);
// GetVolumeInformationA, the label only.
bool GetVolumeLabel(const char* root, char* label, uint32_t room);
bool SetVolumeLabel(const char* root, const char* label);  // SetVolumeLabelA
int CurrentDrive();                                        // _getdrive: 1 = A, 2 = B, ...

// SetErrorMode(SEM_FAILCRITICALERRORS) for the lifetime of the guard (no system boxes).
class CriticalErrorsOff {
public:
    CriticalErrorsOff();
    ~CriticalErrorsOff();
    CriticalErrorsOff(const CriticalErrorsOff&) = delete;
    CriticalErrorsOff& operator=(const CriticalErrorsOff&) = delete;

private:
    uint32_t saved_;
};

// ---- Time ------------------------------------------------------------------------------

// FileTimeToDosDateTime / DosDateTimeToFileTime: the FILETIME's fields taken as they are
// (no zone). FileTimeToDosDateTime fails for years outside 1980..2107.
bool FileTimeToDosDateTime(uint64_t fileTime, uint16_t* dosDate, uint16_t* dosTime);
bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, uint64_t* fileTime);
// FileTimeToLocalFileTime / LocalFileTimeToFileTime: shift by the zone's present bias (as
// Windows does: the offset in force now, not the one at that date).
bool FileTimeToLocalFileTime(uint64_t utc, uint64_t* local);
bool LocalFileTimeToFileTime(uint64_t local, uint64_t* utc);
uint64_t SystemTimeAsFileTime();  // GetSystemTimeAsFileTime

// ---- Memory ----------------------------------------------------------------------------

// calloc / free. Every allocation of the library goes through here (fault injection).
void* AllocZeroed(size_t size);
void Free(void* block);
// For std::unique_ptr of blocks from AllocZeroed.
struct FreeDeleter {
    void operator()(void* block) const { Free(block); }
};

// The LIST container's blocks: GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT) + GlobalLock,
// GlobalUnlock + GlobalReAlloc(GMEM_ZEROINIT) + GlobalLock, GlobalHandle + GlobalUnlock +
// GlobalFree. All take and give the locked address; null on failure (the old block then
// stays as it was).
void* GlobalBlockAlloc(size_t size);
void* GlobalBlockRealloc(void* block, size_t newSize);
void GlobalBlockFree(void* block);

// ---- Text ------------------------------------------------------------------------------

// CharNextA: the next character of a zero-terminated string (a double-byte character of
// the ANSI code page counts as one); at the terminating zero, stays there.
const char* CharNext(const char* s);
// CharPrevA: the character before `s` within the string that starts at `start`; at the
// start, stays there.
const char* CharPrev(const char* start, const char* s);
bool IsLeadByte(uint8_t byte);  // IsDBCSLeadByte
// lstrcmpA: the locale's case-sensitive comparison, <0, 0 or >0.
int CompareStringLocale(const char* a, const char* b);

// ---- Randomness ------------------------------------------------------------------------

// Unpredictable bytes from the system's cryptographic source. False when it fails.
bool RandomBytes(void* out, size_t count);

}  // namespace arclha::platform
