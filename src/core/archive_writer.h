// The writer's side of an archive handle: every call that writes an archive holds the
// writer's lock on the file for its duration and first makes sure that the file is still
// what this handle last saw, so that two writers can never write over each other's work.
#pragma once

#include <cstdint>

#include "core/archive_state.h"

namespace arclha {

// One writing call in progress.
struct ArchiveWrite {
    ArchiveHandle* handle;
    platform::OsFile locked;  // the system file the lock is held on; kNoFile when none
};

// Takes the writer's lock and checks the file: 0, or 33 when another open of the file holds
// the lock or the file is no longer what the handle last saw (written, replaced, cut or
// removed by someone else). Nothing is changed on a refusal.
int32_t BeginArchiveWrite(ArchiveHandle* handle, ArchiveWrite* write);
// Writes back what the archive file still buffers, remembers the file as it now is and
// releases the lock. Gives `result`, or the write-back's code when result is 0.
int32_t EndArchiveWrite(ArchiveWrite* write, int32_t result);
// Remembers the file of the state as it now is (after an open, a create, a replacement).
void RememberArchiveFile(ArchiveState* state);

// Scope guard of a writing call: ends it on every path (with Finish on the main one).
class ArchiveWriteScope {
public:
    explicit ArchiveWriteScope(ArchiveHandle* handle)
        : write_{handle, platform::kNoFile}, begun_(BeginArchiveWrite(handle, &write_)) {}
    ~ArchiveWriteScope() {
        if (begun_ == 0 && !finished_) EndArchiveWrite(&write_, -1);
    }
    ArchiveWriteScope(const ArchiveWriteScope&) = delete;
    ArchiveWriteScope& operator=(const ArchiveWriteScope&) = delete;

    // 0 when the call may write.
    int32_t begun() const { return begun_; }
    int32_t Finish(int32_t result) {
        finished_ = true;
        return EndArchiveWrite(&write_, result);
    }

private:
    ArchiveWrite write_;
    int32_t begun_;
    bool finished_ = false;
};

}  // namespace arclha
