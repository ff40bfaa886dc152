#include "core/volume.h"

#include <algorithm>
#include <cstring>

#include "arclha.h"
#include "core/entry_record.h"
#include "platform/platform.h"
#include "text/names.h"

namespace arclha {
namespace {

constexpr uint32_t kReserveStep = 0x20000;  // space reserved ahead of writes, at most
constexpr uint32_t kShortPathRoom = 269;
constexpr int kLabelLength = 11;

ArchiveState* StateOf(const ArchiveHandle* handle) {
    return handle != nullptr ? handle->state : nullptr;
}

bool SpanAllowed(const ArchiveHandle* handle) {
    const ArchiveState* state = StateOf(handle);
    return state != nullptr && state->spanAllowed != 0;
}

// The drive letter of the archive: the first character of its path, else the file's drive.
char ArchiveDriveLetter(const ArchiveHandle* handle, const ArchiveFile* file) {
    const ArchiveState* state = StateOf(handle);
    if (state != nullptr && state->path[0] != 0) return state->path[0];
    return char(file->driveNumber + 96);
}

uint32_t DriveFreeBytes(char letter, bool* ok) {
    char root[4] = {letter, ':', '/', 0};
    uint32_t freeBytes = 0;
    *ok = GetDriveSpace(root, &freeBytes, nullptr) == 0;
    return *ok ? freeBytes : 0;
}

// Grows the file on disk ahead of the data, as the ArchiveFile's own write-back does, so
// that the file system hands out space in few large steps. Failures only cost that.
void ReserveAhead(char letter, ArchiveFile* file) {
    bool ok = false;
    uint32_t freeBytes = DriveFreeBytes(letter, &ok);
    if (!ok || freeBytes == 0) return;
    int64_t newEnd = int64_t(file->physicalSize) + std::min(freeBytes, kReserveStep);
    if (newEnd > INT32_MAX) return;
    if (platform::SeekFile(file->osHandle, int32_t(newEnd), platform::kSeekBegin) !=
        int32_t(newEnd))
        return;
    if (platform::SetEndOfFile(file->osHandle)) file->physicalSize = int32_t(newEnd);
}

// Writes the buffer's n bytes at bufferBase, halving the piece whenever the disk takes
// nothing, so that a full disk is filled to within a few bytes. The bytes written, or -1
// for a write error other than disk full.
int64_t WritePieces(ArchiveFile* file, uint32_t n, uint32_t mode) {
    uint32_t written = 0;
    uint32_t piece = n;
    while (written < n && piece > 0) {
        if (mode == 1) {
            // Keep kRemovableKeepFree bytes of the reserved space free.
            uint32_t left =
                uint32_t(file->physicalSize) - uint32_t(file->bufferBase) - written - piece;
            if (left < kRemovableKeepFree)
                piece = piece > kRemovableKeepFree ? piece - kRemovableKeepFree : 0;
        }
        piece = std::min(piece, n - written);
        if (piece == 0) break;
        uint32_t done = 0;
        if (!platform::WriteFile(file->osHandle, file->buffer + written, piece, &done)) {
            if (platform::LastError() != ARCLHA_SYSTEM_DISK_FULL) return -1;
            done = 0;
        }
        if (done == 0)
            piece /= 2;
        else
            written += std::min(done, piece);
    }
    return written;
}

int32_t LabelFullDisk(ArchiveState* state) {
    char letter = state->path[0];
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
    // The lower-case letter of the same drive.
    char root[4] = {char(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter), ':', '\\',
                    0};
    char current[65] = {};
    if (!platform::GetVolumeLabel(root, current, sizeof(current))) {
        state->spanAllowed = 0;
        return SystemCode(ARCLHA_GENERAL_FAILURE);
    }
    char label[kLabelLength + 1] = {};
    BuildDiskLabel(state->path, label);
    if (!platform::SetVolumeLabel(root, label)) {
        state->spanAllowed = 0;
        return SystemCode(ARCLHA_GENERAL_FAILURE);
    }
    state->spanAllowed = 0;
    return ARCLHA_DISK_FULL;
}

}  // namespace

void BuildDiskLabel(const char* archivePath, char* label) {
    char shortPath[kShortPathRoom] = {};
    uint32_t length = platform::GetShortPathName(archivePath, shortPath, kShortPathRoom);
    const char* source = shortPath;
    if (length == 0 || length >= kShortPathRoom) source = archivePath;
    char name[kNameRoom] = {};
    SplitPath(source, nullptr, name, false);
    // Cut at 11 bytes without splitting a double-byte character.
    const char* end = name;
    for (const char* next = platform::CharNext(end); *end != 0 && next - name <= kLabelLength;
         next = platform::CharNext(end))
        end = next;
    size_t count = size_t(end - name);
    std::memcpy(label, name, count);
    label[count] = 0;
    // A label cannot hold a dot.
    if (char* dot = std::strchr(label, '.')) *dot = '#';
}

int32_t FlushRemovable(ArchiveHandle* handle, ArchiveFile** fileRef, uint32_t mode) {
    ArchiveFile* file = fileRef != nullptr ? *fileRef : nullptr;
    if (file == nullptr) return ARCLHA_INVALID_PARAMETER;
    if (!file->dirty) {
        file->bufferBase += file->bufferFill;
        file->bufferFill = 0;
        file->bufferPos = 0;
        return ARCLHA_OK;
    }
    uint32_t n = file->bufferFill;
    if (n == 0) return ARCLHA_OK;

    char letter = ArchiveDriveLetter(handle, file);
    if (file->removable) {
        if (file->bufferBase >= file->physicalSize) ReserveAhead(letter, file);
    } else {
        mode = 0;
    }
    if (mode == 1) {
        bool ok = false;
        if (DriveFreeBytes(letter, &ok) != 0 && ok) mode = 0;
    }

    int64_t written = 0;
    if (platform::SeekFile(file->osHandle, file->bufferBase, platform::kSeekBegin) ==
        file->bufferBase) {
        written = WritePieces(file, n, mode);
        if (written < 0) return ARCLHA_SEEK_FAILED;
    }

    file->bufferFill = 0;
    file->bufferPos = 0;
    file->bufferBase += int32_t(written);
    file->dirty = 0;
    if (uint32_t(written) == n) return ARCLHA_OK;

    // The disk is full: what did not fit is dropped; the archive ends where the disk did.
    SetArchiveFileLength(file, file->bufferBase, false);
    ArchiveState* state = StateOf(handle);
    if (state == nullptr) return ARCLHA_DISK_FULL;
    return LabelFullDisk(state);
}

int32_t VolumeWrite(ArchiveHandle* handle, ArchiveFile** fileRef, const void* data, uint16_t count,
                    uint32_t flushAfter) {
    if (fileRef == nullptr) return ARCLHA_INVALID_PARAMETER;
    if (!SpanAllowed(handle)) return WriteArchiveExact(*fileRef, data, count);
    if (*fileRef == nullptr || data == nullptr) return ARCLHA_INVALID_PARAMETER;
    if (count == 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t left = count;
    while (left > 0) {
        ArchiveFile* file = *fileRef;
        uint32_t room = uint32_t(file->bufferSize) - file->bufferPos;
        if (room == 0 && file->bufferSize > 0) {
            // A full buffer goes back through here too, not through the file's own
            // write-back, so that a full disk is handled whatever the write sizes.
            int32_t result = FlushRemovable(handle, fileRef, flushAfter);
            if (result != ARCLHA_OK) return result;
            file = *fileRef;
            room = uint32_t(file->bufferSize) - file->bufferPos;
        }
        uint32_t piece = room == 0 ? left : std::min(left, room);
        // A piece that fits the buffer is always taken; only the whole rest, handed over
        // when the buffer has no room, can fail on its way to the disk.
        const int32_t written = WriteArchiveExact(file, bytes, uint16_t(piece));
        if (written != ARCLHA_OK) return written;
        bytes += piece;
        left -= piece;
        if (left > 0 || flushAfter == 1) {
            int32_t result = FlushRemovable(handle, fileRef, flushAfter);
            if (result != ARCLHA_OK) return result;
        }
    }
    return ARCLHA_OK;
}

int32_t VolumeSeek(ArchiveHandle* handle, ArchiveFile** fileRef, uint16_t /*volume*/,
                   int32_t offset, uint32_t origin, int32_t* position) {
    if (fileRef == nullptr) return ARCLHA_INVALID_PARAMETER;
    ArchiveFile* file = *fileRef;
    if (SpanAllowed(handle) && file != nullptr && IsOutsideBufferWindow(file, offset, origin)) {
        // The write-back moves the position to the end of the buffer: a relative target is
        // taken from where the caller stood.
        if (origin == platform::kSeekCurrent) {
            int64_t target = int64_t(ArchiveFilePosition(file)) + offset;
            if (target < INT32_MIN || target > INT32_MAX) return ARCLHA_INVALID_DATA;
            offset = int32_t(target);
            origin = platform::kSeekBegin;
        }
        int32_t result = FlushRemovable(handle, fileRef, 0);
        if (result != ARCLHA_OK) return result;
    }
    return SeekArchiveFile(file, offset, origin, position);
}

int32_t VolumeSkip(ArchiveHandle* handle, ArchiveFile** fileRef, int32_t distance,
                   int32_t* position) {
    // One volume: a skip that reaches the end of the file goes no further than the end,
    // and one beyond it is refused like any seek beyond the data.
    uint16_t volume = StateOf(handle) != nullptr ? StateOf(handle)->currentVolume : 0;
    return VolumeSeek(handle, fileRef, volume, distance, platform::kSeekCurrent, position);
}

int32_t SelectVolume(ArchiveHandle* /*handle*/, ArchiveFile** /*file*/, uint16_t /*volume*/,
                     uint32_t /*mode*/) {
    return ARCLHA_OK;
}

}  // namespace arclha
