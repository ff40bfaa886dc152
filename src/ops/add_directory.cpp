// Recording a folder in a ZIP archive as an entry of its own: no data, the folder's name
// and "/" as its stored path, the directory attribute and the folder's time.
#include <cstring>

#include "arclha.h"
#include "core/archive_writer.h"
#include "core/little_endian.h"
#include "formats/formats.h"
#include "io/archive_file.h"
#include "ops/add.h"
#include "ops/archive_end.h"
#include "ops/entry_writes.h"
#include "ops/writing_call.h"
#include "platform/platform.h"
#include "text/names.h"

namespace arclha {
namespace {

// In a WIN32_FIND_DATAA record (320 bytes): the attributes at 0, ftLastWriteTime at 20.
constexpr uint32_t kFindDataLastWrite = 20;

// The folder's last component with "/" after it ("C:\data\photos\" gives photos/); 87 when
// there is none (a bare drive or root).
int32_t FolderEntryPath(const char* folder, char* out, size_t room) {
    const char* end = folder + std::strlen(folder);
    // A separator at the end names the component before it.
    while (end > folder) {
        const char* last = platform::CharPrev(folder, end);
        if (*last != '\\' && *last != '/') break;
        end = last;
    }
    const char* start = LastPathComponent(folder, end);
    const size_t length = size_t(end - start);
    if (length == 0 || (length == 1 && *start == '.') ||
        (length == 2 && start[0] == '.' && start[1] == '.'))
        return ARCLHA_INVALID_PARAMETER;
    if (length + 2 > room) return ARCLHA_PATH_TOO_LONG;
    std::memcpy(out, start, length);
    out[length] = '/';
    out[length + 1] = 0;
    return ARCLHA_OK;
}

int32_t AddFolder(ArchiveHandle* handle, const char* folder, const void* findData) {
    ArchiveState* state = handle->state;
    uint32_t attributes = 0;
    uint64_t lastWrite = 0;
    bool local = false;
    if (findData != nullptr) {
        const auto* data = static_cast<const uint8_t*>(findData);
        attributes = GetLe32(data);
        lastWrite = uint64_t(GetLe32(data + kFindDataLastWrite)) |
                    (uint64_t(GetLe32(data + kFindDataLastWrite + 4)) << 32);
    } else {
        platform::FileInfo info{};
        if (platform::FindFile(folder, &info)) {
            attributes = info.attributes;
            lastWrite = info.lastWriteTime;
        } else {
            // A folder that does not exist is recorded as made now.
            attributes = platform::kAttrDirectory;
            platform::FileTimeToLocalFileTime(platform::SystemTimeAsFileTime(), &lastWrite);
            local = true;
        }
    }
    if ((attributes & platform::kAttrDirectory) == 0) return ARCLHA_INVALID_PARAMETER;
    uint16_t dosDate = 0x21;
    uint16_t dosTime = 0;
    uint64_t localTime = lastWrite;
    if ((local || platform::FileTimeToLocalFileTime(lastWrite, &localTime)) &&
        !platform::FileTimeToDosDateTime(localTime, &dosDate, &dosTime)) {
        // No DOS form: 1 January 1980.
        dosDate = 0x21;
        dosTime = 0;
    }
    char directory[kPathRoom];
    int32_t r = FolderEntryPath(folder, directory, sizeof directory);
    if (r != ARCLHA_OK) return r;

    EntryRecordPtr record(AllocEntryRecord());
    if (!record) return ARCLHA_NO_MEMORY;
    InitEntryRecord(record.get(), 1, 1, "", 255);
    if (SetRecordDirectory(record.get(), directory) != ARCLHA_OK) return ARCLHA_NO_MEMORY;
    record->method = 0;
    record->attributes = uint16_t(platform::kAttrDirectory);
    record->dosDate = dosDate;
    record->dosTime = dosTime;
    r = CheckEntryHeader(state, record.get());
    if (r != ARCLHA_OK) return r;
    EntryRecord* added = record.get();
    if (InsertEntry(state, kNoEntry, added) != ARCLHA_OK) return ARCLHA_NO_MEMORY;
    record.release();  // the table owns it now

    // As with a file: on failure the file is put back as it was.
    const int32_t formerLength = state->file->logicalSize;
    const uint16_t formerVolume = state->currentVolume;
    Overwritten saved;
    r = SaveOverwritten(state->file, state->dataEnd, EntryHeaderLength(state, added), &saved);
    if (r == ARCLHA_OK) r = SeekArchiveTo(state->file, int32_t(state->dataEnd));
    if (r == ARCLHA_OK) r = WriteEntryHeader(handle, &state->file, added, 0);
    if (r == ARCLHA_OK) {
        added->dataOffset = uint32_t(ArchiveFilePosition(state->file));
        r = WriteBackArchiveFile(state->file);
    }
    if (r == ARCLHA_OK)
        r = CommitArchiveEnd(handle, &state->file, 0,
                             int32_t(TrailerRecordSize(state, added) & 0xFFFF), 0);
    if (r != ARCLHA_OK) {
        RollBack(handle, formerLength, formerVolume, saved);
        RemoveEntry(state, uint16_t(state->entryCount - 1));
    }
    return r;
}

}  // namespace
}  // namespace arclha

extern "C" int32_t ARCLHA_CALL ZipAddDirEntry(ARCLHA_HANDLE host, const char* folder,
                                              const char* unused, uint32_t reserved,
                                              const void* findData) {
    using namespace arclha;
    if (folder == nullptr || folder[0] == 0) return ARCLHA_INVALID_PARAMETER;
    if (unused != nullptr && unused[0] != 0) return ARCLHA_INVALID_PARAMETER;
    if (reserved != 0) return ARCLHA_INVALID_PARAMETER;
    ArchiveHandle* handle = reinterpret_cast<ArchiveHandle*>(host);
    const auto checks = [&] {
        // Only formats that record folders take them; the others ignore the call.
        const ArchiveFormat* format = handle->state->format;
        return (format == nullptr || !format->folderEntries) ? kNothingToWrite : ARCLHA_OK;
    };
    return RunChange(handle, checks, [&] {
        const int32_t r = CheckLocalHeaders(handle);
        return r != ARCLHA_OK ? r : AddFolder(handle, folder, findData);
    });
}
