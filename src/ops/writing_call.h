// The opening and the end that every writing export shares: the handle must be one that may
// write, the call's own refusals come before anything is locked, and the work runs under
// the writer's lock once a pack in place that stopped part-way is complete.
#pragma once

#include <climits>
#include <cstdint>

#include "arclha.h"
#include "core/archive_state.h"
#include "core/archive_writer.h"
#include "ops/pack.h"

namespace arclha {

// 0 when the handle may change its archive: -258 for a damaged archive, 5 for one opened
// read-only, 87 for a null handle.
int32_t CheckWritableArchive(const ArchiveHandle* handle);

// Not a result code: what a call's checks answer when the call has nothing to write and
// succeeds without taking the lock.
constexpr int32_t kNothingToWrite = INT32_MIN + 2;  // apart from kUseInPlace and kNoJournal

// Runs `work` under the writer's lock: the lock's code when it cannot be had, else the
// result of work as the end of the write reports it.
template <typename Work>
int32_t RunLocked(ArchiveHandle* handle, Work&& work) {
    ArchiveWriteScope write(handle);
    if (write.begun() != ARCLHA_OK) return write.begun();
    return write.Finish(work());
}

// A changing call: CheckWritableArchive's refusal, then `checks` (the call's own refusals,
// which write nothing: 0, a code, or kNothingToWrite), then under the writer's lock a pack
// in place that stopped part-way is completed and `work` runs.
template <typename Checks, typename Work>
int32_t RunChange(ArchiveHandle* handle, Checks&& checks, Work&& work) {
    const int32_t refused = CheckWritableArchive(handle);
    if (refused != ARCLHA_OK) return refused;
    const int32_t checked = checks();
    if (checked == kNothingToWrite) return ARCLHA_OK;
    if (checked != ARCLHA_OK) return checked;
    return RunLocked(handle, [&] {
        const int32_t completed = CompleteInterruptedPack(handle);
        return completed != ARCLHA_OK ? completed : work();
    });
}

}  // namespace arclha
