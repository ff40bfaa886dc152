/*
 * Names, creates, locks and sweeps up the temporary files beside an archive. CreateTemporaryFile
 * tries random names until one is new, then locks the file. RemoveStaleTemporaries passes names
 * from the archive's folder to RemoveIfStale, which deletes a file only if it could take that same
 * lock, so a writer must hold its lock for as long as it needs the file.
 */
#include "core/temporaries.h"

#include <cstring>

#include "arclha.h"
#include "core/archive_state.h"
#include "platform/platform.h"
#include "text/names.h"

namespace arclha {
namespace {

constexpr char kMarker[] = ".~";
constexpr char kSuffix[] = ".tmp";
constexpr size_t kRandomDigits = 8;
// 2 + 8 + 4 = 14 characters; each sizeof also counts a terminator, hence the two subtractions.
constexpr size_t kTemporaryTail = sizeof kMarker - 1 + kRandomDigits + sizeof kSuffix - 1;
constexpr int kTemporaryAttempts = 8;
constexpr int32_t kFileExists = 80;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// What the sweep of one archive's folder needs: the folder as written, and the archive's
// name, which every one of its temporaries begins with.
struct Sweep {
    char folder[kPathRoom];
    size_t nameLength;
};

bool RemoveIfStale(void* context, const char* name) {
    const Sweep* sweep = static_cast<const Sweep*>(context);
    const size_t length = std::strlen(name);
    // For a five-character archive name, only names of exactly 19 characters go on. This also
    // keeps the fixed-offset reads below inside the name.
    if (length != sweep->nameLength + kTemporaryTail) return true;
    const char* tail = name + sweep->nameLength;
    if (std::memcmp(tail, kMarker, sizeof kMarker - 1) != 0) return true;
    for (size_t i = 0; i < kRandomDigits; ++i)
        if (!IsHexDigit(tail[sizeof kMarker - 1 + i])) return true;
    if (std::strcmp(tail + sizeof kMarker - 1 + kRandomDigits, kSuffix) != 0) return true;

    char path[kPathRoom];
    const size_t folderLength = std::strlen(sweep->folder);
    if (folderLength + length >= sizeof path) return true;
    std::memcpy(path, sweep->folder, folderLength);
    std::memcpy(path + folderLength, name, length + 1);
    const platform::OsFile file = platform::OpenFile(path, true);
    if (file == platform::kNoFile) return true;
    // A live writer holds its temporary's lock from creation to rename.
    const bool stale = platform::LockWriter(file);
    if (stale) platform::UnlockWriter(file);
    // Closed before the delete, because Windows can refuse to delete a file that is still open.
    platform::CloseFile(file);
    if (stale) platform::DeleteFile(path);
    return true;
}

}  // namespace

bool MakeTemporaryPath(const char* archive, char* out, size_t room) {
    static const char kHex[] = "0123456789abcdef";
    const size_t length = std::strlen(archive);
    // The terminator has to fit in room as well, so an equal length fails there, while the system
    // limit may be reached exactly.
    if (length + kTemporaryTail >= room || length + kTemporaryTail > platform::kMaxPathChars)
        return false;
    uint8_t random[kRandomDigits / 2];
    if (!platform::RandomBytes(random, sizeof random)) return false;
    std::memcpy(out, archive, length);
    char* s = out + length;
    std::memcpy(s, kMarker, sizeof kMarker - 1);
    s += sizeof kMarker - 1;
    // Four random bytes give the eight digits, high half first: 0xA7 becomes a7.
    for (uint8_t byte : random) {
        *s++ = kHex[byte >> 4];
        *s++ = kHex[byte & 15];
    }
    std::memcpy(s, kSuffix, sizeof kSuffix);
    return true;
}

int32_t CreateTemporaryFile(const char* archive, uint16_t bufferSize, char* path, size_t room,
                            ArchiveFile** out) {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        if (!MakeTemporaryPath(archive, path, room)) return kNoTemporary;
        const int32_t r = CreatePrivateArchiveFile(path, bufferSize, out);
        // Only a taken name is worth another draw; other failures end the loop at once with their
        // code.
        if (r == kFileExists) continue;
        if (r != ARCLHA_OK) return r;
        // Nobody else knows the name yet: the lock cannot be held by another.
        platform::LockWriter((*out)->osHandle);
        return ARCLHA_OK;
    }
    return kFileExists;
}

void RemoveStaleTemporaries(const char* archive) {
    Sweep sweep{};
    const char* name = LastPathComponent(archive);
    // The folder part keeps its trailing separator, so RemoveIfStale can join folder and name by
    // plain copying.
    const size_t folderLength = size_t(name - archive);
    if (folderLength >= sizeof sweep.folder) return;
    std::memcpy(sweep.folder, archive, folderLength);
    sweep.nameLength = std::strlen(name);
    char prefix[kPathRoom];
    if (sweep.nameLength + sizeof kMarker > sizeof prefix) return;
    std::memcpy(prefix, name, sweep.nameLength);
    std::memcpy(prefix + sweep.nameLength, kMarker, sizeof kMarker);
    platform::ForEachNameWithPrefix(sweep.folder, prefix, RemoveIfStale, &sweep);
}

}  // namespace arclha
