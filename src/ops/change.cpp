// Deleting entries and changing their information: the EntryTable changes at once, what
// must be written now (a path that no longer fits its header, a longer extra block) is
// appended at dataEnd, and the rest waits for the next pack.
#include "ops/change.h"

#include <algorithm>
#include <cstring>

#include "arclha.h"
#include "core/archive_writer.h"
#include "core/name_index.h"
#include "core/volume.h"
#include "formats/formats.h"
#include "io/archive_file.h"
#include "lha/header_reader.h"
#include "lha/header_rewrite.h"
#include "ops/archive_end.h"
#include "ops/block_move.h"
#include "ops/entry_writes.h"
#include "ops/writing_call.h"
#include "platform/platform.h"
#include "text/names.h"

namespace arclha {
namespace {

constexpr size_t kMaxName = kNameRoom - 1;
constexpr size_t kMaxDirectory = kDirectoryRoom - 1;
// An ARC/PAK extended record's head in front of each extra block in the trailer.

ArchiveHandle* FromHost(ARCLHA_HANDLE handle) {
    return reinterpret_cast<ArchiveHandle*>(handle);
}

const char* TextOf(const char* text) {
    return text != nullptr ? text : kSharedEmpty;
}

bool OwnsText(const char* text) {
    return text != nullptr && text != kSharedEmpty;
}

void FreeText(const char* text) {
    if (OwnsText(text)) platform::Free(const_cast<char*>(text));
}

int32_t SeekTo(ArchiveFile* file, uint32_t target) {
    if (target > uint32_t(INT32_MAX)) return ARCLHA_INVALID_DATA;
    return SeekArchiveTo(file, int32_t(target));
}

// The header must be written again, and the archive packed, for the change to reach the
// file.
void MarkChanged(ArchiveState* state, EntryRecord* record) {
    record->headerPending = 1;
    state->modified = 1;
}

// A change is made on a copy of the record. A header read from the archive is rewritten
// with the copy's changed fields, keeping every byte the change does not name; one whose
// extended headers cannot be walked is let go, and the writer builds the header from the
// record as for an entry of its own (a level-3 one at level 2).
int32_t RewriteCopyHeader(EntryRecord* copy, uint32_t changes) {
    if (copy->rawHeader == nullptr) return ARCLHA_OK;
    RewrittenHeader rewritten{};
    const int32_t r = RewriteStoredHeader(copy, changes, &rewritten);
    if (r == ARCLHA_INVALID_DATA) {
        copy->rawHeader = nullptr;
        copy->rawHeaderLength = 0;
        if (copy->headerLevel > 2) copy->headerLevel = 2;
        return ARCLHA_OK;
    }
    if (r != ARCLHA_OK) return r;
    copy->rawHeader = rewritten.bytes;
    copy->rawHeaderLength = rewritten.length;
    copy->headerLevel = rewritten.level;
    copy->extHeadersSize = rewritten.extHeadersSize;
    return ARCLHA_OK;
}

// Puts the changed copy in the record's place; what only the record held is freed.
void AdoptCopy(EntryRecord* record, const EntryRecord& copy) {
    if (copy.directory != record->directory) FreeText(record->directory);
    if (copy.rawHeader != record->rawHeader) platform::Free(record->rawHeader);
    *record = copy;
}

// Lets a copy go that was not taken; the directory is the caller's.
void DropCopy(const EntryRecord* record, const EntryRecord& copy) {
    if (copy.rawHeader != record->rawHeader) platform::Free(copy.rawHeader);
}

// A change of the time or the attributes, made on the copy.
int32_t ChangeHeaderFields(ArchiveState* state, EntryRecord* record, EntryRecord* copy,
                           uint32_t changes) {
    const int32_t r = RewriteCopyHeader(copy, changes);
    if (r != ARCLHA_OK) return r;
    AdoptCopy(record, *copy);
    MarkChanged(state, record);
    return ARCLHA_OK;
}

// Text of a class-7 or class-8 buffer: up to its terminating zero, and never beyond the
// length the caller gave. 206 when it does not fit `out` (room characters and the zero).
int32_t TakeText(const void* buffer, uint16_t length, char* out, size_t room) {
    const char* text = static_cast<const char*>(buffer);
    const size_t n = strnlen(text, length);
    if (n > room) return ARCLHA_PATH_TOO_LONG;
    std::memcpy(out, text, n);
    out[n] = 0;
    return ARCLHA_OK;
}

int32_t ChangeExtraData(ArchiveHandle* handle, EntryRecord* record, const void* buffer,
                        uint16_t length) {
    ArchiveState* state = handle->state;
    const ArchiveFormat* format = state->format;
    if (format == nullptr) return ARCLHA_INVALID_PARAMETER;
    if (format->extraPlace == ExtraPlace::kNone) return ARCLHA_OK;
    {
        const int32_t checked = CheckLocalHeaders(handle);
        if (checked != ARCLHA_OK) return checked;
    }
    if (int32_t(length) <= int32_t(record->extraLength)) {
        int32_t r = SeekTo(state->file, record->extraOffset);
        if (r != ARCLHA_OK) return r;
        r = WriteArchiveExact(state->file, buffer, length);
        if (r == ARCLHA_OK) r = WriteBackArchiveFile(state->file);
        if (r != ARCLHA_OK) return r;
        const uint32_t shrink = record->extraLength - length;
        if (format->extraPlace == ExtraPlace::kHeader) record->headerPending = 1;
        record->extraLength = length;
        state->extraTotal -= shrink;
        state->trailerRemoved += shrink;
        state->trailerAdded -= shrink;
        state->modified = 1;
        return ARCLHA_OK;
    }

    EntryRecord copy = *record;
    int32_t r = ARCLHA_OK;
    if (format->extraPlace == ExtraPlace::kHeader) {
        // The new block goes where the new header's extra field will be, so that the header
        // written at dataEnd never covers it before it is copied.
        const int32_t formerLength = state->file->logicalSize;
        EntryRecord withoutExtra = copy;
        withoutExtra.extraLength = 0;
        const uint32_t at = state->dataEnd + format->headerLength(state, &withoutExtra);
        if (int64_t(at) > state->file->logicalSize)
            r = SetArchiveFileLength(state->file, int32_t(at), true);
        if (r == ARCLHA_OK) r = SeekTo(state->file, at);
        if (r == ARCLHA_OK) r = WriteExtraData(handle, &copy, buffer, length, 0);
        if (r == ARCLHA_OK) r = RewriteEntry(handle, record, &copy, 0);
        if (r != ARCLHA_OK) SetArchiveFileLength(state->file, formerLength, true);
    } else {
        r = WriteExtraData(handle, &copy, buffer, length, 1);
    }
    if (r == ARCLHA_OK) *record = copy;
    return r;
}

}  // namespace

int32_t SetEntryInfo(ArchiveHandle* handle, EntryRecord* record, int32_t infoClass,
                     const void* buffer, uint16_t length) {
    if (length == 0) return ARCLHA_OK;
    ArchiveState* state = handle->state;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    switch (infoClass) {
        case kInfoComment: {
            char* comment = static_cast<char*>(platform::AllocZeroed(size_t(length) + 1));
            if (comment == nullptr) return ARCLHA_NO_MEMORY;
            std::memcpy(comment, buffer, length);
            FreeText(record->comment);
            record->comment = comment;
            MarkChanged(state, record);
            return ARCLHA_OK;
        }
        case kInfoName: {
            char name[kPathRoom];
            const int32_t r = TakeText(buffer, length, name, kMaxName);
            if (r != ARCLHA_OK) return r;
            return ChangeEntryPath(handle, record, TextOf(record->directory), name);
        }
        case kInfoDirectory: {
            char directory[kPathRoom];
            int32_t r = TakeText(buffer, length, directory, kMaxDirectory);
            if (r != ARCLHA_OK) return r;
            // A directory is stored with its separator at its end.
            AppendBackslash(directory);
            if (strlen(directory) > kMaxDirectory) return ARCLHA_PATH_TOO_LONG;
            return ChangeEntryPath(handle, record, directory, record->name);
        }
        case kInfoTimeDate: {
            // At least the time's two bytes, or nothing is read beyond the caller's buffer.
            if (length < 2) return ARCLHA_INVALID_PARAMETER;
            EntryRecord copy = *record;
            copy.dosTime = GetLe16(bytes);
            if (length >= 4) copy.dosDate = GetLe16(bytes + 2);
            // A level-2 header then stores the new local time converted, not the old value.
            copy.hasUnixTime = 0;
            return ChangeHeaderFields(state, record, &copy, kHeaderTime);
        }
        case kInfoExtra:
            return ChangeExtraData(handle, record, buffer, length);
        case kInfoAttributes: {
            if (length != 2) return ARCLHA_INVALID_PARAMETER;
            EntryRecord copy = *record;
            copy.attributes = GetLe16(bytes);
            return ChangeHeaderFields(state, record, &copy, kHeaderAttributes);
        }
        default:
            return ARCLHA_INVALID_PARAMETER;
    }
}

int32_t ChangeEntryPath(ArchiveHandle* handle, EntryRecord* record, const char* directory,
                        const char* name) {
    ArchiveState* state = handle->state;
    const size_t newName = strlen(name);
    const size_t newDirectory = strlen(directory);
    if (newName > kMaxName || newDirectory > kMaxDirectory) return ARCLHA_PATH_TOO_LONG;
    const uint16_t oldLength =
        uint16_t(strnlen(record->name, sizeof record->name) + strlen(TextOf(record->directory)));
    const uint16_t newLength = uint16_t(newName + newDirectory);

    EntryRecord copy = *record;
    char* ownDirectory = nullptr;
    if (std::strcmp(directory, TextOf(record->directory)) != 0) {
        if (newDirectory == 0) {
            copy.directory = kSharedEmpty;
        } else {
            ownDirectory = static_cast<char*>(platform::AllocZeroed(newDirectory + 1));
            if (ownDirectory == nullptr) return ARCLHA_NO_MEMORY;
            std::memcpy(ownDirectory, directory, newDirectory);
            copy.directory = ownDirectory;
        }
    }
    copy.headerPending = 1;
    std::memset(copy.name, 0, sizeof copy.name);
    std::memcpy(copy.name, name, newName);

    // Refused before anything is written: a header that could not be read back.
    // A path that no longer fits its header waits for the pack like every other change:
    // a copy of the entry written now would stand beside the old one for a reader until the
    // pack, and a kill would leave both.
    int32_t r = RewriteCopyHeader(&copy, kHeaderPath);
    if (r == ARCLHA_OK) r = CheckEntryHeader(state, &copy);
    if (r == ARCLHA_OK) r = SeekTo(state->file, state->dataEnd);
    if (r == ARCLHA_OK) {
        const int32_t grown = int32_t(newLength) - int32_t(oldLength);
        r = CommitArchiveEnd(handle, &state->file, 0, std::max(0, grown), std::max(0, -grown));
    }
    if (r != ARCLHA_OK) {
        if (ownDirectory != nullptr) platform::Free(ownDirectory);
        DropCopy(record, copy);
        return r;
    }
    const uint32_t oldHash = HashStoredPath(record);
    AdoptCopy(record, copy);
    RenamedInNameIndex(state, record, oldHash);
    return ARCLHA_OK;
}

int32_t RewriteEntry(ArchiveHandle* handle, const EntryRecord* oldRecord, EntryRecord* newRecord,
                     uint32_t keepOld) {
    ArchiveState* state = handle->state;
    const int32_t formerLength = state->file->logicalSize;
    const uint16_t formerVolume = state->currentVolume;
    // What the copy covers inside the file (room reserved by earlier changes) is put back
    // when it fails, so that no half-written header is left where a reader looks next.
    Overwritten saved;
    const uint64_t reach = uint64_t(EntryHeaderLength(state, newRecord)) + newRecord->packedSize;
    int32_t r = SaveOverwritten(state->file, state->dataEnd, reach, &saved);
    if (r == ARCLHA_OK) r = SeekTo(state->file, state->dataEnd);
    if (r != ARCLHA_OK) return r;

    newRecord->headerPending = 1;
    r = WriteEntryHeader(handle, &state->file, newRecord, 1);
    if (r == ARCLHA_OK) r = MoveEntryData(handle, newRecord, &state->file);
    // The record may point at the new copy only once its bytes are in the file.
    if (r == ARCLHA_OK) r = WriteBackArchiveFile(state->file);
    if (r == ARCLHA_OK) {
        const uint32_t newExtra = newRecord->extraLength;
        const uint32_t oldExtra = keepOld != 0 ? 0 : oldRecord->extraLength;
        const uint32_t removed =
            keepOld != 0 ? 0
                         : (TrailerRecordSize(state, oldRecord) & 0xFFFF) + oldRecord->packedSize;
        r = CommitArchiveEnd(handle, &state->file, int32_t(newExtra - oldExtra),
                             int32_t(TrailerRecordSize(state, newRecord) & 0xFFFF),
                             int32_t(removed));
    }
    if (r != ARCLHA_OK) RollBack(handle, formerLength, formerVolume, saved);
    return r;
}

}  // namespace arclha

extern "C" {

int32_t ARCLHA_CALL ZipDeleteFile(ARCLHA_HANDLE host, const char* name, uint16_t index) {
    using namespace arclha;
    ArchiveHandle* handle = FromHost(host);
    return RunChange(
        handle, [] { return ARCLHA_OK; }, [&] { return DeleteEntry(handle, name, index); });
}

int32_t ARCLHA_CALL ZipSetFileInfo(ARCLHA_HANDLE host, const char* name, const char* directory,
                                   uint16_t index, int32_t infoClass, const void* buffer,
                                   uint32_t length) {
    using namespace arclha;
    ArchiveHandle* handle = FromHost(host);
    return RunChange(
        handle, [] { return ARCLHA_OK; },
        [&] {
            return SetFileInfoByPath(handle, name, directory, index, infoClass, buffer, length);
        });
}

}  // extern "C"

namespace arclha {

int32_t DeleteEntry(ArchiveHandle* handle, const char* name, uint16_t index) {
    ArchiveState* state = handle->state;
    if (name != nullptr) index = FindEntryByName(state, name);
    if (index >= state->entryCount) return ARCLHA_ENTRY_NOT_FOUND;
    const EntryRecord* record = EntryAt(state, index);
    state->trailerRemoved += (TrailerRecordSize(state, record) & 0xFFFF) + record->packedSize;
    state->extraTotal -= record->extraLength;
    state->modified = 1;
    return RemoveEntry(state, index);
}

int32_t SetFileInfoByPath(ArchiveHandle* handle, const char* name, const char* directory,
                          uint16_t index, int32_t infoClass, const void* buffer, uint32_t length) {
    ArchiveState* state = handle->state;
    if (directory != nullptr) {
        char path[kPathRoom];
        const size_t directoryLength = strlen(directory);
        const size_t nameLength = name != nullptr ? strlen(name) : 0;
        // Room for the directory, a backslash, the name and the zero.
        if (directoryLength + 1 + nameLength >= sizeof path) return ARCLHA_PATH_TOO_LONG;
        std::memcpy(path, directory, directoryLength + 1);
        AppendBackslash(path);
        if (name != nullptr) std::strcat(path, name);
        index = FindEntryByName(state, path);
    } else if (name != nullptr) {
        index = FindEntryByName(state, name);
    }
    if (index >= state->entryCount || buffer == nullptr) return ARCLHA_INVALID_PARAMETER;
    return SetEntryInfo(handle, EntryAt(state, index), infoClass, buffer, uint16_t(length));
}

}  // namespace arclha
