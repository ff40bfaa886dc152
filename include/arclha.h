/*
 * arclha: LHA archive access (and ZIP, ARC/PAK archive writing) for host applications.
 *
 * Every function runs on the caller's thread, inside the call. Zip* functions return a
 * signed 32-bit result code: 0 for success, a positive Windows error number, or one of the
 * negative library codes below. On 32-bit Windows every export uses the stdcall convention
 * and is exported under its decorated name (_LIST_Malloc@8, ...); the 64-bit DLL exports
 * plain names (LIST_Malloc, ...).
 *
 * Usable from C and C++.
 */
#ifndef ARCLHA_H
#define ARCLHA_H

#include <stdint.h>

/* The tables below are aligned by hand. */
/* clang-format off */

#if defined(_WIN32) && !defined(_WIN64)
#define ARCLHA_CALL __stdcall
#else
#define ARCLHA_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------------------- */

#define ARCLHA_OK 0
#define ARCLHA_ENTRY_NOT_FOUND 2      /* no such entry (ZipDeleteFile); no such file (the system) */
#define ARCLHA_ACCESS_DENIED 5        /* opening failed and the system gave no code */
#define ARCLHA_NO_MEMORY 8            /* an allocation failed */
#define ARCLHA_INVALID_DATA 13        /* a seek beyond the end of the data */
#define ARCLHA_WRITE_PROTECTED 19     /* medium errors passed on from the system ... */
#define ARCLHA_NOT_READY 21
#define ARCLHA_DATA_ERROR 23          /* bad compressed data or a CRC mismatch */
#define ARCLHA_SEEK_ERROR 25          /* the file length could not be set, a short block copy */
#define ARCLHA_NOT_DOS_DISK 26
#define ARCLHA_WRITE_FAULT 29
#define ARCLHA_LOCK_VIOLATION 33      /* another writer holds the archive, or changed it */
#define ARCLHA_READ_FAULT 30
#define ARCLHA_GENERAL_FAILURE 31
#define ARCLHA_DISK_FULL 39           /* a ZIP archive filled its removable disk */
#define ARCLHA_INVALID_PASSWORD 86
#define ARCLHA_INVALID_PARAMETER 87
#define ARCLHA_SYSTEM_DISK_FULL 112   /* the system's own disk-full code, passed on */
#define ARCLHA_PATH_TOO_LONG 206      /* a path or name does not fit its buffer */
#define ARCLHA_FILE_TOO_LARGE 223     /* a file of 2 GiB or more, or that would grow past it */
#define ARCLHA_OPERATION_ABORTED 995  /* the ProgressBlock's cancel field was set */
#define ARCLHA_SEEK_FAILED (-1)
#define ARCLHA_BAD_ARCHIVE (-258)
#define ARCLHA_NO_HANDLE (-262)
#define ARCLHA_METHOD_NOT_SUPPORTED (-263)
#define ARCLHA_CODEC_STALLED (-265)
#define ARCLHA_NOT_AN_ARCHIVE (-266)
#define ARCLHA_EXTRACT_LIMIT (-270)
#define ARCLHA_ABORTED_BY_SIGNAL (-271)

/* ---- ProgressBlock -------------------------------------------------------------------
 * 36 bytes owned by the host. The library uses a block only when `size` is 36; it writes
 * `total` and `done` and reads `cancel` (nonzero stops the operation with
 * ARCLHA_OPERATION_ABORTED). */
typedef struct ArclhaProgressBlock {
    uint32_t size;   /* must be 36 */
    uint32_t total;  /* written by the library */
    uint32_t done;   /* written by the library */
    uint32_t cancel; /* read by the library between chunks */
    uint32_t reserved[5];
} ArclhaProgressBlock;

#define ARCLHA_PROGRESS_BLOCK_SIZE 36

/* ---- Entry information record (ZipGetFileInfo class 18) ------------------------------
 * A packed little-endian record; its total length is the length of the directory + 302.
 * Read the fields at these byte offsets. */
#define ARCLHA_INFO_TOTAL_LENGTH 0    /* 2 bytes */
#define ARCLHA_INFO_NAME 2            /* 260 bytes, zero-terminated */
#define ARCLHA_INFO_ORIGINAL_SIZE 262 /* 4 */
#define ARCLHA_INFO_METHOD 266        /* 4 */
#define ARCLHA_INFO_METHOD_DIGIT 270  /* 4 */
#define ARCLHA_INFO_ENCRYPTED 274     /* 1 */
#define ARCLHA_INFO_DOS_DATE 275      /* 2 */
#define ARCLHA_INFO_DOS_TIME 277      /* 2 */
#define ARCLHA_INFO_CRC 279           /* 4 */
#define ARCLHA_INFO_PACKED_SIZE 283   /* 4 */
#define ARCLHA_INFO_ATTRIBUTES 287    /* 2 */
#define ARCLHA_INFO_HEADER_VOLUME 289 /* 2 */
#define ARCLHA_INFO_HEADER_OFFSET 291 /* 4 */
#define ARCLHA_INFO_DATA_VOLUME 295   /* 2 */
#define ARCLHA_INFO_DATA_OFFSET 297   /* 4 */
#define ARCLHA_INFO_DIRECTORY 301     /* length + 1, zero-terminated */
#define ARCLHA_INFO_FIXED_SIZE 302    /* record length without the directory's characters */

/* ---- Archive handles ------------------------------------------------------------------
 * An open archive, owned by the host from ZipOpen (or ZipCreate) until ZipClose. Separate
 * handles, also on the same path, are independent. */
typedef struct ArclhaArchive* ARCLHA_HANDLE;

/* ZipOpen mode bit: open the archive for reading and writing (otherwise read-only). */
#define ARCLHA_OPEN_READ_WRITE 2

/* Opens an existing LHA archive (also behind a self-extractor stub) and reads its entry
 * table. On failure *outHandle is null. ARCLHA_INVALID_PARAMETER null path or outHandle,
 * ARCLHA_PATH_TOO_LONG a path of more than 259 characters, ARCLHA_NOT_AN_ARCHIVE not an LHA
 * archive, ARCLHA_BAD_ARCHIVE bad header data, ARCLHA_NO_MEMORY or ARCLHA_NO_HANDLE no
 * memory, or the system's code for the file. An archive whose pack in place was stopped
 * part-way (its journal stands beside it, see ZipPack) is first finished, in every mode:
 * ARCLHA_LOCK_VIOLATION while another writer holds it (a pack in place under way), or the
 * system's code of opening it for writing (ARCLHA_ACCESS_DENIED, ARCLHA_WRITE_PROTECTED,
 * 32 for a sharing violation, ...) when it cannot be finished here. progress may be null. */
int32_t ARCLHA_CALL ZipOpen(const char* path, ARCLHA_HANDLE* outHandle, uint32_t mode,
                            ArclhaProgressBlock* progress);
/* Closes the handle (it must not be used afterwards) and returns the result of writing
 * back and closing the archive file; the handle is freed whatever that result. It writes no
 * trailer and applies no pending change: after adding to, deleting from or changing an
 * archive, call ZipPack first: until then a ZIP or ARC/PAK archive has no central
 * directory or trailer, and deletions and changed entry information live in the handle
 * only. Two closes do write: after a pack in place that failed part-way, the close packs
 * once more and returns that pack's code (ARCLHA_OK only for a valid archive); and a new
 * archive that ZipCreate made over an existing file is packed (when changed) and put in
 * that file's place, or, when that fails, removed with the old file left as it was, the
 * failure's code returned. ARCLHA_INVALID_PARAMETER for a null handle. */
int32_t ARCLHA_CALL ZipClose(ARCLHA_HANDLE handle);

/* ---- Queries -------------------------------------------------------------------------
 * ZipGetInfo: one information class of the archive. buffer may be null (a size query);
 * *outSize (when outSize is given) receives the size of the value. */
#define ARCLHA_ARCHIVE_TYPE 0           /* 4: the archive type (ARCLHA_TYPE_LHA when opened) */
#define ARCLHA_ARCHIVE_ENTRY_COUNT 1    /* 2: number of entries */
#define ARCLHA_ARCHIVE_ORIGINAL_TOTAL 2 /* 4: sum of the original sizes (modulo 2^32) */
#define ARCLHA_ARCHIVE_PACKED_TOTAL 3   /* 4: sum of the packed sizes (modulo 2^32) */
#define ARCLHA_ARCHIVE_COMMENT 5        /* string length: the archive comment */
#define ARCLHA_ARCHIVE_RESERVED 6       /* 4: always 0 */
#define ARCLHA_ARCHIVE_EXTRA 13         /* the archive-level extra data block */

int32_t ARCLHA_CALL ZipGetInfo(ARCLHA_HANDLE handle, int32_t infoClass, void* buffer,
                               uint16_t bufferSize, uint16_t* outSize);

/* ZipGetFileInfo: one information class of one entry, chosen by directory and name (joined
 * with one backslash), by name (its stored path), or by index when both are null. buffer is
 * required; bufferSize 0 is a size query. The size reported is given after each class. */
#define ARCLHA_FILE_ORIGINAL_SIZE 2   /* 4 */
#define ARCLHA_FILE_PACKED_SIZE 3     /* 4 */
#define ARCLHA_FILE_COMMENT 5         /* length + 1 */
#define ARCLHA_FILE_NAME 7            /* length + 1: the name without its directory */
#define ARCLHA_FILE_DIRECTORY 8       /* length + 1: the directory, separator at its end */
#define ARCLHA_FILE_TIME_DATE 9       /* 4: DOS time, then DOS date (16 bits each) */
#define ARCLHA_FILE_METHOD 10         /* 4: 0 stored, 15 the "-lh5-" family */
#define ARCLHA_FILE_ENCRYPTED 11      /* 1 */
#define ARCLHA_FILE_INDEX 12          /* 2: the entry's index */
#define ARCLHA_FILE_EXTRA 13          /* the entry's extra data block (none for LHA) */
#define ARCLHA_FILE_HEADER_VOLUME 15  /* 2 */
#define ARCLHA_FILE_DATA_VOLUME 16    /* 2 */
#define ARCLHA_FILE_DATA_OFFSET 17    /* 4 */
#define ARCLHA_FILE_RECORD 18         /* 0: the entry information record (above) */
#define ARCLHA_FILE_HAS_DIRECTORY 19  /* 1: a level-0/1 stored name held a directory */
#define ARCLHA_FILE_HEADER_LEVEL 20   /* 1 */
#define ARCLHA_FILE_METHOD_ID 21      /* 6: the method identifier as stored ("-lh5-", "-lz5-",
                                         "-pm2-"), with its zero */
#define ARCLHA_FILE_OS_ID 22          /* 1: the header's operating-system byte ('M' MS-DOS,
                                         'U' Unix, 'w' Windows, ...); 0 when it has none */
#define ARCLHA_FILE_UNIX_TIME 23      /* 4: the time the header stores as seconds since 1970
                                         UTC (level 2, a Unix-time extended header); 0 when
                                         it stores none */

int32_t ARCLHA_CALL ZipGetFileInfo(ARCLHA_HANDLE handle, const char* name,
                                   const char* directory, uint16_t index, int32_t infoClass,
                                   void* buffer, uint16_t bufferSize, uint16_t* outSize);

/* ---- Extracting ----------------------------------------------------------------------
 * ZipExtractFile: writes one entry to a file, chosen by its stored path (name) or, when
 * name is null, by index (its low 16 bits). The output path is destDirectory (a backslash is
 * added when it has none; null: the current folder), then with usePaths the entry's stored
 * directory, then destName or the entry's name. Whatever the archive holds stays below the
 * destination: roots, drives and UNC prefixes are stripped, ".", ".." and empty components
 * dropped. The library creates no folders: the ones the path needs must exist (else the
 * system's 3, path not found); a directory entry extracts to nothing and returns
 * ARCLHA_OK. The data are checked against the
 * entry's CRC and written to a temporary file beside the target, which replaces the target
 * only once they are; then the entry's time and attributes are set. A failure leaves the
 * target as it was and nothing else behind. password is used only for enciphered entries
 * of ZIP archives. ARCLHA_OK, or ARCLHA_INVALID_PARAMETER (null handle, name not found, index
 * out of range), ARCLHA_PATH_TOO_LONG (the output path has more than 259 characters), the
 * system's 123 (the path names no file), ARCLHA_METHOD_NOT_SUPPORTED (a method the library
 * has no decoder for), ARCLHA_FILE_TOO_LARGE (a size that does not fit 32 bits),
 * ARCLHA_DATA_ERROR (bad data or CRC), ARCLHA_INVALID_PASSWORD (an enciphered entry without
 * its password), ARCLHA_EXTRACT_LIMIT, ARCLHA_ABORTED_BY_SIGNAL, ARCLHA_OPERATION_ABORTED,
 * ARCLHA_NO_MEMORY, or the system's code for the output file. */
int32_t ARCLHA_CALL ZipExtractFile(ARCLHA_HANDLE handle, const char* name, uint32_t index,
                                   const char* destDirectory, const char* destName,
                                   uint32_t usePaths, const char* password);

/* ---- Creating, deleting, changing and packing -----------------------------------------
 * Deleting and changing only mark the archive: deleted entries and replaced copies stay in
 * the file as dead space until ZipPack rewrites it compactly (ZipClose does not pack). An
 * archive whose entries run past the end of its file is refused with ARCLHA_BAD_ARCHIVE by
 * all of these, one opened without ARCLHA_OPEN_READ_WRITE with ARCLHA_ACCESS_DENIED; a
 * header that could not be read back (a path too long for its header level,
 * ARCLHA_PATH_TOO_LONG; a level above 2, ARCLHA_INVALID_PARAMETER) is refused before
 * anything is written.
 * Writers never meet: each of these calls holds an exclusive lock on the archive file for
 * its duration (readers take none and are never blocked) and first checks that the file is
 * still what this handle last saw. When another handle or process holds the lock, or has
 * written, packed or replaced the file since, the call returns ARCLHA_LOCK_VIOLATION and
 * changes nothing; reopen the archive to go on. A call returns ARCLHA_OK only once its bytes
 * are in the file. */

/* Archive types of ZipCreate. */
#define ARCLHA_TYPE_ARC 1
#define ARCLHA_TYPE_PAK 2
#define ARCLHA_TYPE_ZIP 3
#define ARCLHA_TYPE_LHA 4
#define ARCLHA_TYPE_NO_TRAILER 5

/* Methods of ZipAddFile(Ex). 16 and 17 are LHA methods; an entry written with them reads
 * back as method 15 with the digit 6 or 7. */
#define ARCLHA_METHOD_DEFAULT 1 /* the archive type's default (LHA: -lh5-) */
#define ARCLHA_METHOD_LH5 15    /* "-lh5-": 8 KiB window */
#define ARCLHA_METHOD_LH6 16    /* "-lh6-": 32 KiB window */
#define ARCLHA_METHOD_LH7 17    /* "-lh7-": 64 KiB window */

/* Creates a new, empty archive of the type, replacing any file of that name. With outHandle
 * the archive stays open for adding (*outHandle is null on failure); without it the file is
 * finished and closed. ARCLHA_INVALID_PARAMETER for a type that is none of ARCLHA_TYPE_* or
 * a null path (nothing is touched), ARCLHA_PATH_TOO_LONG, ARCLHA_NO_HANDLE or
 * ARCLHA_NO_MEMORY no memory, or the system's code. After a media error
 * (ARCLHA_WRITE_PROTECTED, ARCLHA_NOT_READY, ARCLHA_NOT_DOS_DISK, ARCLHA_WRITE_FAULT,
 * ARCLHA_READ_FAULT, ARCLHA_GENERAL_FAILURE) the file is left as it stands. */
int32_t ARCLHA_CALL ZipCreate(const char* path, int32_t type, ARCLHA_HANDLE* outHandle,
                              ArclhaProgressBlock* progress);
/* Adds a file from disk as a new entry after the last one (an entry of the same name is not
 * replaced). sourcePath: the file to add. archivePath: may be null; only its directory part
 * is used, as the entry's directory (drive, file name and one leading backslash dropped:
 * "\docs\x" gives "docs\"). storedName: the entry's name, or null for the file-name part
 * of sourcePath. method: 1 (the archive type's default) or one the type accepts (LHA: 15
 * "-lh5-", 16 "-lh6-", 17 "-lh7-"; 1 means 15); data that the method does not make smaller,
 * and empty files, are stored ("-lh0-").
 * password: used by ZIP archives only. extra, extraLength: an extra data block (low 16 bits
 * of the length count); refused with ARCLHA_INVALID_PARAMETER on LHA archives, whose
 * readers would not expect it. headerLevel (ZipAddFileEx): 0, 1 or 2 (low byte; 255 = 0);
 * above 2, ARCLHA_INVALID_PARAMETER.
 * Archive types ARCLHA_TYPE_ARC, ARCLHA_TYPE_PAK, ARCLHA_TYPE_ZIP and ARCLHA_TYPE_NO_TRAILER
 * take only empty files: a non-empty file gives ARCLHA_METHOD_NOT_SUPPORTED.
 * ARCLHA_OK, or ARCLHA_INVALID_PARAMETER (null source, a method the archive type does not
 * take), ARCLHA_NO_MEMORY, ARCLHA_METHOD_NOT_SUPPORTED, ARCLHA_FILE_TOO_LARGE (a source of
 * 4 GiB or more, or an archive that would pass 2 GiB), ARCLHA_PATH_TOO_LONG,
 * ARCLHA_LOCK_VIOLATION, ARCLHA_EXTRACT_LIMIT (the maximum extract size was reached by the
 * packed output), ARCLHA_ABORTED_BY_SIGNAL (the abort signal), ARCLHA_OPERATION_ABORTED
 * (cancelled through the ProgressBlock), or the system's code for the source or the
 * archive. On failure the archive file is byte for byte as before and the entry count
 * unchanged. When sourcePath is the archive itself, nothing is added and the result is
 * ARCLHA_OK. ZipPack completes the archive. */
int32_t ARCLHA_CALL ZipAddFile(ARCLHA_HANDLE handle, const char* sourcePath,
                               const char* archivePath, const char* storedName, uint32_t method,
                               const char* password, const void* extra, uint32_t extraLength);
int32_t ARCLHA_CALL ZipAddFileEx(ARCLHA_HANDLE handle, const char* sourcePath,
                                 const char* archivePath, const char* storedName,
                                 uint32_t method, const char* password, const void* extra,
                                 uint32_t extraLength, uint32_t headerLevel);
/* Records a folder in a ZIP archive as an entry without data: its last component and "/"
 * ("C:\\data\\photos" and "C:\\data\\photos\\" both give photos/), the directory
 * attribute, and the folder's last-write time (the present time when the folder does not
 * exist; 1 January 1980 when the time has no DOS form). unused must be null or empty and
 * reserved 0. findData: null, or a WIN32_FIND_DATAA record (320 bytes) describing the
 * folder, used instead of looking it up. On archives of other types nothing happens and the
 * result is ARCLHA_OK. ARCLHA_OK, or ARCLHA_INVALID_PARAMETER (no folder path, unused or
 * reserved set, a path that names a file or has no last component), ARCLHA_NO_MEMORY,
 * ARCLHA_LOCK_VIOLATION, or the code of a write; on failure the archive file is as before. */
int32_t ARCLHA_CALL ZipAddDirEntry(ARCLHA_HANDLE handle, const char* folder, const char* unused,
                                   uint32_t reserved, const void* findData);
/* Deletes the entry named by its stored path (ignoring case) or, when name is null, by
 * index. ARCLHA_OK, or ARCLHA_ENTRY_NOT_FOUND when there is no such entry. Nothing is
 * written to the file. */
int32_t ARCLHA_CALL ZipDeleteFile(ARCLHA_HANDLE handle, const char* name, uint16_t index);
/* Changes one piece of an entry's information; the entry is chosen as by ZipGetFileInfo.
 * Classes: ARCLHA_FILE_COMMENT (length bytes of text), ARCLHA_FILE_NAME (a zero-terminated
 * name), ARCLHA_FILE_DIRECTORY (a zero-terminated directory; a backslash is added at its end
 * when it has none), ARCLHA_FILE_TIME_DATE (2 bytes DOS time, then 2 bytes DOS date; length 2
 * or 3 sets the time only), ARCLHA_FILE_EXTRA (length bytes; ignored for LHA archives) and
 * ARCLHA_FILE_ATTRIBUTES (exactly 2 bytes). length counts its low 16 bits; 0 changes nothing.
 * A name or directory that no longer fits the entry's header writes the entry anew at the
 * end of the data. ARCLHA_OK, ARCLHA_INVALID_PARAMETER (no such entry, null buffer, unknown
 * class, attributes not 2 bytes), ARCLHA_PATH_TOO_LONG, ARCLHA_NO_MEMORY, or the code of a
 * write. On failure the entry and the file's length are as they were. */
#define ARCLHA_FILE_ATTRIBUTES 14     /* ZipSetFileInfo only: 2 bytes of attributes */
int32_t ARCLHA_CALL ZipSetFileInfo(ARCLHA_HANDLE handle, const char* name,
                                   const char* directory, uint16_t index, int32_t infoClass,
                                   const void* buffer, uint32_t length);
/* Rewrites a changed archive compactly: every entry in file order without dead space,
 * headers rewritten where needed, the trailer after the last entry. Two ways:
 * - Into a copy, where the archive's drive is not removable, the file has a single link and
 *   the drive has room for the packed result: the packed archive (a self-extractor's stub
 *   included) is written into a new private file in the archive's folder (the folder of the
 *   file a symbolic link points to), written back to the disk, and then put in the
 *   archive's place in one step, keeping the old file's attributes and permissions. At
 *   every moment the path names the old archive or the new one, complete, also when the
 *   process or the machine stops. On failure or cancel the copy is removed and the archive
 *   and the handle are exactly as before the call.
 * - In place, on removable drives, for a file with more than one hard link (every name keeps
 *   seeing the archive), when the drive has no room for a copy, and when nothing needs
 *   moving (only dead space or reserved room at the end, which is cut off). Before the first
 *   byte moves, the whole move is written to a journal beside the file ("<archive>.~pk",
 *   private: the entries' headers, 26 bytes an entry and two records of up to 32 KiB each on
 *   removable media, 256 KiB elsewhere) and written back to the disk; should the process or
 *   the machine stop part-way, the next ZipOpen of the archive (by this path or a symbolic
 *   link to it) finishes the move from the journal and removes it. Where no journal can be
 *   made (a disk without room for it, such as a full removable disk; a path that with ".~pk"
 *   passes 259 characters; another file at the journal's name; an archive that may span
 *   disks), the entries are moved without one, and only then can a crash part-way leave a
 *   damaged archive behind. A failure leaves the archive not yet packed: the next ZipPack,
 *   or ZipClose, completes it, and ZipClose returns the code of that pack.
 * ARCLHA_OK (also when nothing changed), ARCLHA_LOCK_VIOLATION (see above),
 * ARCLHA_OPERATION_ABORTED when the ProgressBlock's cancel field is set, ARCLHA_NO_MEMORY,
 * or the code of a write, seek, length change, write-back or rename. */
int32_t ARCLHA_CALL ZipPack(ARCLHA_HANDLE handle);

/* ---- Process-wide settings ---------------------------------------------------------- */

/* 0: no limit; otherwise a transfer stops with ARCLHA_EXTRACT_LIMIT once its output reaches
 * this many bytes (compared as signed 32-bit numbers). */
void ARCLHA_CALL LHA_SetMaxExtractSize(int32_t value);
/* Nonzero: every running transfer stops with ARCLHA_ABORTED_BY_SIGNAL after its current
 * chunk. */
void ARCLHA_CALL LHA_SetAbortSignal(uint32_t value);

/* ---- LIST_*: a growable array of fixed-size items ------------------------------------
 * A list handle is the address of its first item; items are addressed directly as
 * handle + i * itemSize. Functions that may grow the list take the address of the
 * caller's handle variable and store the new handle there. */

#define ARCLHA_LIST_INT16 0
#define ARCLHA_LIST_INT32 1
#define ARCLHA_LIST_UINT32 2
#define ARCLHA_LIST_STRING_POINTER 4
#define ARCLHA_LIST_UINT16 5
#define ARCLHA_LIST_INLINE_STRING 8

/* A new empty list of items of itemSize bytes, with room for capacity items; capacity is
 * also its growth step (0: the list never grows past its room, which is none). The handle,
 * or null when there is no memory for it (or its size passes the address space). */
void* ARCLHA_CALL LIST_Malloc(uint32_t capacity, uint32_t itemSize);
/* Gives the list room for newCapacity items; the items are kept, new room is zero-filled,
 * the growth step stays. The new handle (the block may move: the old one must no longer be
 * used), or null with the list unchanged: an invalid handle, newCapacity below the count,
 * no memory. */
void* ARCLHA_CALL LIST_Realloc(void* list, uint32_t newCapacity);
/* Frees the list; its handle (and every copy of it) is no longer valid. 1, or 0 for an
 * invalid handle. */
int32_t ARCLHA_CALL LIST_Free(void* list);
/* 1 when list is a live list handle (not null and carrying the list's magic), else 0. */
int32_t ARCLHA_CALL LIST_IsValid(void* list);
/* The number of items in the list; 0 for an invalid handle. */
uint32_t ARCLHA_CALL LIST_GetCount(void* list);
/* Inserts a copy of the itemSize bytes at item (zeros when item is null; item may point
 * into the list itself) before item index; an index at or past the count appends. A full
 * list grows by its growth step, and *list receives the new handle. The new item's index,
 * or -1 with the list and *list unchanged: a null list address, an invalid handle, a list
 * that cannot grow (growth step 0, no memory) or already holds 2^31 - 1 items. */
int32_t ARCLHA_CALL LIST_Insert(void** list, const void* item, uint32_t index);
/* LIST_Insert at the end (index 0xFFFFFFFF): the new item's index, or -1. */
int32_t ARCLHA_CALL LIST_Append(void** list, const void* item);
/* Appends a zero-filled item (as LIST_Append with a null item). The new item's address,
 * or null when LIST_Append fails. */
void* ARCLHA_CALL LIST_New(void** list);
/* Removes item index; the items after it move down one place, the block keeps its size and
 * the current index does not move. 1, or 0 for an invalid handle or an index not below the
 * count. */
int32_t ARCLHA_CALL LIST_Delete(void* list, uint32_t index);
/* The walk through the items, by the list's current index:
 * LIST_GetFirstItem sets it to 0 and returns item 0; null for an invalid or empty list.
 * LIST_GetNextItem moves it one on and returns that item; null (the index stays) for an
 *   invalid or empty list or when it stands at the last item or past it.
 * LIST_GetCurrentItem returns the item at it; null for an invalid list or an index that a
 *   deletion left at or past the count.
 * LIST_SetCurrentItem sets it to index and returns that item; null (the index stays) for an
 *   invalid list or an index not below the count. */
void* ARCLHA_CALL LIST_GetFirstItem(void* list);
void* ARCLHA_CALL LIST_GetNextItem(void* list);
void* ARCLHA_CALL LIST_GetCurrentItem(void* list);
void* ARCLHA_CALL LIST_SetCurrentItem(void* list, uint32_t index);
/* Search by one field of the items: the field of the kind (ARCLHA_LIST_*; kinds 6 and 7 are
 * read as ARCLHA_LIST_UINT32) at byte fieldOffset of each item, which must lie inside the
 * item. key points to a number of the field's width, or is the string itself for the two
 * string kinds (which compare in the system's locale order, case-sensitive; a null string
 * comes first). resultIndex may be null.
 * LIST_LFind: the first item whose field equals the key; *resultIndex its index, or the
 *   count when none does.
 * LIST_BFind: a binary search of items sorted ascending by the field: an equal item and
 *   *resultIndex its index, or null and *resultIndex the index the key would be inserted at.
 * Both return the item, or null: for an invalid or empty list (*resultIndex 0), and for an
 * unknown kind, a field that does not lie inside the item, a null key of a number kind, or
 * no memory to compare an inline string that fills its item (*resultIndex untouched). */
void* ARCLHA_CALL LIST_LFind(void* list, uint32_t kind, uint32_t fieldOffset, const void* key,
                             uint32_t* resultIndex);
void* ARCLHA_CALL LIST_BFind(void* list, uint32_t kind, uint32_t fieldOffset, const void* key,
                             uint32_t* resultIndex);

#ifdef __cplusplus
}
#endif

/* clang-format on */

#endif /* ARCLHA_H */
