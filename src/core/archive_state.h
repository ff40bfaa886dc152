// The library frame: the ArchiveHandle given to the host, the ArchiveState behind it, the
// host's ProgressBlock and the two process-wide settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/name_index.h"
#include "io/archive_file.h"

namespace arclha {

constexpr int kPathRoom = 272;  // 271 characters and the terminating zero

// The archive types a host names (ARCLHA_TYPE_* in arclha.h); each but kTypeNone has a row
// in the format table (formats/formats.h).
enum ArchiveType : int32_t {
    kTypeNone = 0,  // an archive being opened, before its type is known
    kTypeArc = 1,
    kTypePak = 2,
    kTypeZip = 3,
    kTypeLha = 4,
    kTypeNoTrailer = 5,  // ARC headers with no trailer of extended records
};

struct ArchiveFormat;

// Everything the library knows of one open archive. ZipOpen (ops/open_close.cpp) and
// ZipCreate (ops/create.cpp) each make one, zero-filled, for the handle they return;
// ZipClose frees it. Offsets and lengths are in bytes from the start of the archive file,
// 32-bit because the library keeps archives below 2 GiB. Flags are 0 or 1.
struct ArchiveState {
    // ---- What the archive is -----------------------------------------------------------
    // Set by InitArchiveState from the create's type; an open starts at kTypeNone and the
    // LHA reader (OpenLhaArchive, ScanLhaEntries) makes it kTypeLha, the only type read.
    ArchiveType archiveType;
    // The row of archiveType (formats/formats.h), bound when the archive is opened or
    // created; every question about the type goes to it.
    const ArchiveFormat* format;
    // The path the handle works on, as the host gave it (at most 271 characters). Set by
    // InitArchiveState; for a create over an existing file, the temporary's path until
    // CommitCreatedArchive puts `replaces` here.
    char path[kPathRoom];
    // A new archive created over an existing file is written under a temporary name (its
    // `path` until then) and takes the place of the file at `replaces` at its first
    // successful pack or its close; empty for every other archive.
    char replaces[kPathRoom];

    // ---- The file and who holds it -----------------------------------------------------
    // The buffered archive file; owned, closed by ReleaseArchiveFile (none after that). A
    // pack into a copy and the commit of a created archive put the new file here.
    ArchiveFile* file;
    // The handles bound to this state and the users of `file`: each 1 once the open or the
    // create succeeds (every handle has its own state), back to 0 at ZipClose, which frees
    // the state and closes the file when they reach 0.
    uint16_t handleCount;
    uint16_t fileUsers;
    // What the file was when this handle last opened, created or wrote it; a writing call
    // that finds it otherwise (another handle or process wrote or replaced it) is refused.
    // Set by RememberArchiveFile (core/archive_writer.cpp).
    platform::FileIdentity seen;
    // The stale temporaries of the archive were looked for, once, under the writer's lock
    // (BeginArchiveWrite).
    uint32_t temporariesSwept;

    // ---- The entries ---------------------------------------------------------------------
    // The EntryTable: a LIST_* handle of EntryRecord pointers in archive order, and how many
    // it holds (at most kMaxEntries). Kept by InsertEntry and RemoveEntry
    // (core/entry_record.cpp), filled by ScanLhaEntries at an open.
    void* entryList;
    uint16_t entryCount;
    // The stored paths hashed to table positions (core/name_index.h): built by the first
    // lookup by name, kept by InsertEntry, RemoveEntry and a change of path, freed with the
    // table. Mutable: a lookup, which changes nothing the host sees, may build it.
    mutable NameIndex nameIndex;
    // The first header of the archive: 0, or the length of the self-extractor stub in front
    // of it (OpenLhaArchive). A pack keeps the stub and writes the entries from here on.
    uint32_t archiveStart;
    // The end of the last entry's data: where an add or a change appends, and where a
    // close without a pack cuts an LHA file back (GiveBackReservedRoom). Set by
    // OpenLhaArchive (the position after the scan), by CommitArchiveEnd after each add or
    // change, and by every pack (the packed length, or archiveStart for an emptied LHA
    // archive); 0 after a create.
    uint32_t dataEnd;

    // ---- The archive file's stamp ----------------------------------------------------------
    // The file's last-write time (local DOS date and time) and its size in bytes, as
    // GetFileStamp found them at the open. A create and every pack set archiveSize to the
    // file's new length; nothing reads the date and time yet.
    uint16_t archiveDate;
    uint16_t archiveTime;
    uint32_t archiveSize;

    // ---- Archive-wide comment and extra data (ARC/PAK trailer, ARCLHA_ARCHIVE_* classes) --
    // The archive comment: none or the shared empty string (owned otherwise, freed by
    // FreeArchiveState). Nothing sets one yet, so it reads as empty.
    const char* archiveComment;
    // The archive's extra data block in the file (bytes; only the low 16 bits count). A
    // pack moves it (MoveBlock updates the offset); no call sets a length yet, so there is
    // no block.
    uint32_t archiveExtraOffset;
    uint32_t archiveExtraLength;

    // ---- What the next pack must do ------------------------------------------------------
    // The archive has been changed through this handle (set by a create, by CommitArchiveEnd
    // and by the changes of ops/change.cpp) and never cleared: a pack runs only once it is
    // set (or a pack in place stopped part-way), and then on every ZipPack, one with nothing
    // left to move only cutting the end; a close packs only an archive made over a file.
    uint32_t modified;
    // The format's local-header check has run (CheckLocalHeaders, before a writing call's
    // first change; the ZIP check only sets the flag); 1 from the start for a created archive.
    uint32_t headersChecked;
    // The bytes of every entry's extra data block together (ZIP local extra fields, ARC/PAK
    // extended records): grown by CommitArchiveEnd, shrunk by a smaller block or a delete.
    // While it is not 0 a pack moves in place (MustPackInPlace), the blocks put out of the way
    // first.
    uint32_t extraTotal;
    // How the trailer the next pack writes differs from the one in the file, in bytes:
    // trailerAdded counts what adds and changes put into it (their central records and extra
    // records; at a create, the empty archive's trailer), trailerRemoved what deletes and
    // changes take out of the archive (the records, and the packed data of a deleted entry).
    // CommitArchiveEnd and DeleteEntry count them, a pack sets both to 0. CommitArchiveEnd
    // keeps room after dataEnd for extraTotal and for their difference, when positive.
    uint32_t trailerAdded;
    uint32_t trailerRemoved;
    // The file was grown beyond dataEnd to make room for what the next pack writes (set by
    // CommitArchiveEnd, cleared by a pack): a close without a pack gives that room back.
    uint32_t roomReserved;
    // The pack's copy buffer, lent for the length of PackLocked (not owned; none and 0
    // otherwise) so that the copies it makes need no buffer of their own (CopyBufferFor).
    uint8_t* copyBuffer;
    uint16_t copyBufferSize;

    // ---- Archives that may not be changed --------------------------------------------------
    // The scan met an entry whose packed data run past the end of the file: reading the
    // other entries works, changing the archive is refused with ARCLHA_BAD_ARCHIVE.
    uint32_t damaged;
    // The archive was found by searching a file that is no archive of its own (an unknown
    // stub, or any other file holding one), and bytes that are no end mark follow its last
    // entry: the archive is read, but a change, whose pack would drop those bytes, is
    // refused with ARCLHA_BAD_ARCHIVE.
    uint32_t foreignTail;

    // ---- A pack in place that stopped part-way ---------------------------------------------
    // The file is no valid archive until a pack completes: set when a pack in place fails,
    // cleared when one succeeds. Every writing call and ZipClose pack first.
    uint32_t packIncomplete;
    // The block that a failed move in place was copying when it stopped: its first
    // `resumeDone` bytes lie at `resumeTarget`, the chunk after them (`resumeChunkLength`
    // bytes, read but perhaps not written) in `resumeChunk`, the rest still at the source.
    // The next move of the same block goes on from there instead of reading bytes that the
    // stopped copy has already written over. Set by MoveBlock (ops/pack.cpp).
    uint32_t resumeSource;
    uint32_t resumeTarget;
    uint32_t resumeDone;
    uint8_t* resumeChunk;  // owned; none when no move is to be resumed
    uint16_t resumeChunkLength;

    // ---- Disks of a spanned archive (core/volume.cpp) ---------------------------------------
    // A new archive on removable media may go on to a further disk when one fills: set by
    // InitArchiveState for a removable drive, cleared for every opened archive, for a
    // create of a type that does not span, and when a disk fills (LabelFullDisk).
    uint32_t spanAllowed;
    // The disk being written and the disk of the ZIP central directory (written into its
    // end record). No code changes them yet: both stay 0.
    uint16_t currentVolume;
    uint16_t directoryVolume;
    // Where the last ZIP central directory written begins (WriteZipDirectory).
    uint32_t directoryOffset;
    // Reserved for spanning: nothing sets or reads them.
    uint32_t spanned;
    uint16_t lastVolume;
};

// ArchiveHandle::status: opening from AllocArchiveHandle until the open or the create
// succeeds, then open; a close of a handle still opening releases no file.
constexpr uint32_t kStatusOpening = 3;
constexpr uint32_t kStatusOpen = 0;
// ArchiveHandle::mode of a handle ZipCreate made (the ARCLHA_OPEN_READ_WRITE bit is set).
constexpr uint16_t kModeCreated = 6;

// What the host holds (ARCLHA_HANDLE); made by AllocArchiveHandle and bound to its state by
// BindArchiveHandle.
struct ArchiveHandle {
    ArchiveState* state;
    uint16_t mode;      // ZipOpen's mode bits, or kModeCreated
    uint32_t status;    // kStatusOpening or kStatusOpen
    uint8_t* progress;  // the host's 36-byte ProgressBlock, or none
};

// The buffer a copy within the archive uses: the pack's, while a pack lends one, else one of
// its own of up to maxSize bytes held in *own. Null when there is no memory; *size receives
// the buffer's size.
uint8_t* CopyBufferFor(ArchiveState* state, uint32_t length, uint32_t maxSize,
                       std::unique_ptr<uint8_t, platform::FreeDeleter>* own, uint32_t* size);

// ---- ProgressBlock: read and written byte by byte at its fixed offsets ----------------

constexpr uint32_t kProgressSize = 36;
constexpr uint32_t kProgressTotal = 4;
constexpr uint32_t kProgressDone = 8;
constexpr uint32_t kProgressCancel = 12;

// The block when its size field is 36, else none.
uint8_t* AcceptProgressBlock(void* block);
void SetProgress(uint8_t* block, uint32_t total, uint32_t done);
bool ProgressCancelled(const uint8_t* block);

// ---- Process-wide settings -------------------------------------------------------------

int32_t MaxExtractSize();
uint32_t AbortSignal();

// ---- Frame operations ------------------------------------------------------------------

// A new handle (status 3, other fields zero), or null.
ArchiveHandle* AllocArchiveHandle();
void FreeArchiveHandle(ArchiveHandle* handle);
// A zero-filled state, or null.
ArchiveState* AllocArchiveState();
void BindArchiveHandle(ArchiveHandle* handle, ArchiveState* state, uint16_t mode,
                       uint8_t* progress);
// 0, or 206 when the path does not fit `path`.
int32_t InitArchiveState(ArchiveState* state, ArchiveFile* file, const char* path, ArchiveType type,
                         uint32_t headersChecked, uint32_t modified);
void FreeArchiveState(ArchiveState* state);
int32_t ReleaseArchiveFile(ArchiveHandle* handle);

}  // namespace arclha
