// The writer's lock and the check that the file is what the handle last saw.
#include "core/archive_writer.h"

#include "arclha.h"
#include "core/temporaries.h"
#include "io/archive_file.h"
#include "platform/platform.h"

namespace arclha {
namespace {

constexpr int32_t kLockViolation = 33;

bool SameFile(const platform::FileIdentity& a, const platform::FileIdentity& b) {
    return a.volume == b.volume && a.index == b.index;
}

}  // namespace

void RememberArchiveFile(ArchiveState* state) {
    if (state->file == nullptr) return;
    platform::FileIdentity now{};
    if (platform::GetFileIdentity(state->file->osHandle, &now)) state->seen = now;
}

int32_t BeginArchiveWrite(ArchiveHandle* handle, ArchiveWrite* write) {
    write->handle = handle;
    write->locked = platform::kNoFile;
    ArchiveState* state = handle->state;
    if (state == nullptr || state->file == nullptr) return ARCLHA_OK;
    const platform::OsFile os = state->file->osHandle;
    // The temporary of an archive created over a file holds its lock from its creation to
    // its commit (a lock is taken once: Windows does not take it twice).
    const bool held = state->replaces[0] != 0;
    if (!held && !platform::LockWriter(os)) {
        const uint32_t code = platform::LastError();
        return int32_t(code != 0 ? code : uint32_t(kLockViolation));
    }
    // Another writer may have finished between our last call and this lock: the file must
    // be the one we hold, as we left it, and still be at our path.
    platform::FileIdentity now{};
    platform::FileIdentity atPath{};
    const bool same = platform::GetFileIdentity(os, &now) &&
                      platform::GetPathIdentity(state->path, &atPath) && SameFile(now, atPath) &&
                      SameFile(now, state->seen) && now.size == state->seen.size &&
                      now.lastWriteTime == state->seen.lastWriteTime;
    if (!same) {
        if (!held) platform::UnlockWriter(os);
        return kLockViolation;
    }
    write->locked = os;
    if (state->temporariesSwept == 0) {
        state->temporariesSwept = 1;
        // Temporaries are named after the file a link stands for, as the pack names its copy.
        const char* archive = state->replaces[0] != 0 ? state->replaces : state->path;
        char target[kPathRoom];
        if (platform::ResolveFinalPath(archive, target, sizeof target)) archive = target;
        RemoveStaleTemporaries(archive);
    }
    return ARCLHA_OK;
}

int32_t EndArchiveWrite(ArchiveWrite* write, int32_t result) {
    ArchiveState* state = write->handle->state;
    if (state != nullptr && state->file != nullptr) {
        if (state->file->dirty != 0) {
            const int32_t flushed = FlushArchiveFile(state->file);
            if (result == ARCLHA_OK) result = flushed;
        }
        RememberArchiveFile(state);
    }
    // A pack that replaced the file holds the lock on the new one; the old one's went with
    // it when it was closed. A created archive's temporary keeps its lock until its commit.
    if (write->locked != platform::kNoFile && state != nullptr && state->file != nullptr &&
        state->replaces[0] == 0)
        platform::UnlockWriter(state->file->osHandle);
    write->locked = platform::kNoFile;
    return result;
}

}  // namespace arclha
