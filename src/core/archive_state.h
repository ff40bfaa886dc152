// The library frame: the ArchiveHandle given to the host, the ArchiveState behind it, the
// host's ProgressBlock and the two process-wide settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "io/archive_file.h"

namespace arclha {

constexpr int kPathRoom = 272;  // 271 characters and the terminating zero

enum ArchiveType : int32_t {
    kTypeNone = 0,  // an archive being opened, before its type is known
    kTypeArc = 1,
    kTypePak = 2,
    kTypeZip = 3,
    kTypeLha = 4,
    kTypeNoTrailer = 5,
};

struct ArchiveFormat;

struct ArchiveState {
    ArchiveType archiveType;
    uint32_t headersChecked;
    uint16_t handleCount;
    uint16_t fileUsers;
    char path[kPathRoom];
    ArchiveFile* file;
    void* entryList;  // LIST_* handle of EntryRecord pointers
    uint16_t entryCount;
    uint32_t archiveStart;
    const char* archiveComment;  // none or the shared empty string
    uint32_t archiveExtraOffset;
    uint32_t archiveExtraLength;
    uint32_t modified;
    uint32_t extraTotal;
    uint32_t trailerRemoved;
    uint32_t trailerAdded;
    uint32_t dataEnd;
    uint16_t archiveDate;
    uint16_t archiveTime;
    uint32_t archiveSize;
    uint32_t spanAllowed;
    uint32_t spanned;
    uint16_t currentVolume;
    uint16_t directoryVolume;
    uint16_t lastVolume;
    uint32_t directoryOffset;
    uint8_t* copyBuffer;
    uint16_t copyBufferSize;
    // The scan met an entry whose packed data run past the end of the file: reading the
    // other entries works, changing the archive is refused with -258.
    uint32_t damaged;

    // What the file was when this handle last opened, created or wrote it; a writing call
    // that finds it otherwise (another handle or process wrote or replaced it) is refused.
    platform::FileIdentity seen;
    // A pack in place stopped part-way: the file is no valid archive until a pack completes.
    uint32_t packIncomplete;
    // The block that a failed move in place was copying when it stopped: its first
    // `resumeDone` bytes lie at `resumeTarget`, the chunk after them (`resumeChunkLength`
    // bytes, read but perhaps not written) in `resumeChunk`, the rest still at the source.
    // The next move of the same block goes on from there instead of reading bytes that the
    // stopped copy has already written over.
    uint32_t resumeSource;
    uint32_t resumeTarget;
    uint32_t resumeDone;
    uint8_t* resumeChunk;  // owned; none when no move is to be resumed
    uint16_t resumeChunkLength;
    // The file was grown beyond dataEnd to make room for what the next pack writes (set by
    // CommitArchiveEnd, cleared by a pack): a close without a pack gives that room back.
    uint32_t roomReserved;
    // The row of archiveType (formats/formats.h), bound when the archive is opened or
    // created; every question about the type goes to it.
    const ArchiveFormat* format;
    // The archive was found by searching a file that is no archive of its own (an unknown
    // stub, or any other file holding one), and bytes that are no end mark follow its last
    // entry: the archive is read, but a change, whose pack would drop those bytes, is
    // refused with -258.
    uint32_t foreignTail;
    // A new archive created over an existing file is written under a temporary name (its
    // `path` until then) and takes the place of the file at `replaces` at its first
    // successful pack or its close; empty for every other archive.
    char replaces[kPathRoom];
    // The stale temporaries of the archive were looked for, once, under the writer's lock.
    uint32_t temporariesSwept;
};

constexpr uint32_t kStatusOpening = 3;
constexpr uint32_t kStatusOpen = 0;
constexpr uint16_t kModeCreated = 6;

struct ArchiveHandle {
    ArchiveState* state;
    uint16_t mode;
    uint32_t status;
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
