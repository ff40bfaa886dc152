// Running a pack's plan in place with its journal, and finishing one that a crash stopped.
// The same run serves both: a pack starts it at the first record, an open at the newest
// record the journal holds.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "arclha.h"
#include "core/archive_state.h"
#include "ops/pack_journal.h"

namespace arclha {
namespace {

constexpr uint32_t kChunk = 32768;
constexpr uint16_t kArchiveBuffer = 32768;
constexpr uint64_t kUnbounded = UINT64_MAX;
constexpr int32_t kFileNotFound = 2;
constexpr int32_t kPathNotFound = 3;

bool ReadsArchive(const MoveStep& step) {
    return (step.kind == MoveKind::kStage || step.kind == MoveKind::kEntryData) &&
           step.source != step.target;
}

bool IsLiteral(const MoveStep& step) {
    return step.kind == MoveKind::kHeader || step.kind == MoveKind::kTrailer;
}

// The source bytes that a run from (step, offset) still reads, as [start, end) of each step.
template <typename Visit>
void ForEachSourceAhead(const MovePlan& plan, uint32_t step, uint32_t offset, Visit visit) {
    for (uint32_t i = step; i < plan.stepCount; ++i) {
        const MoveStep& s = plan.steps.get()[i];
        const uint32_t skip = i == step ? offset : 0;
        if (ReadsArchive(s) && s.length > skip)
            visit(uint64_t(s.source) + skip, uint64_t(s.source) + s.length);
    }
}

// The window of a record at (step, offset): from the lowest source byte still to be read,
// at most a window's room, never over bytes a staging step is still to write (they are read
// where it writes them), and within the `readable` bytes of the file.
void WindowFor(const MovePlan& plan, uint32_t step, uint32_t offset, uint32_t readable,
               MoveRecord* record) {
    uint64_t lowest = kUnbounded;
    uint64_t end = std::min(plan.grownLength, readable);
    ForEachSourceAhead(plan, step, offset,
                       [&](uint64_t from, uint64_t) { lowest = std::min(lowest, from); });
    for (uint32_t i = step; i < plan.stepCount; ++i) {
        const MoveStep& s = plan.steps.get()[i];
        if (s.kind == MoveKind::kStage)
            end = std::min<uint64_t>(end, s.target + (i == step ? offset : 0));
    }
    if (lowest == kUnbounded || lowest >= end) {
        record->windowStart = 0;
        record->windowLength = 0;
        return;
    }
    record->windowStart = uint32_t(lowest);
    record->windowLength = uint32_t(std::min<uint64_t>(end - lowest, plan.windowRoom));
}

// How far the entries' places may be written while the record holds: up to the first source
// byte still to be read that its window does not hold.
uint64_t LimitFor(const MovePlan& plan, const MoveRecord& record) {
    const uint64_t windowEnd = uint64_t(record.windowStart) + record.windowLength;
    uint64_t limit = kUnbounded;
    ForEachSourceAhead(plan, record.step, record.offset, [&](uint64_t from, uint64_t to) {
        if (to <= windowEnd && from >= record.windowStart) return;
        if (from < record.windowStart) {
            limit = std::min(limit, from);
        } else {
            limit = std::min(limit, std::max(from, windowEnd));
        }
    });
    return limit;
}

struct MoveRun {
    ArchiveFile* archive;
    ArchiveFile* journal;
    const MovePlan* plan;
    uint32_t literalBase;
    MoveRecord record;  // the record in force
    uint8_t* image;     // its image; the window follows kJournalRecordHead bytes on
    uint8_t* spare;     // the next record's
    uint64_t limit;
    uint8_t* buffer;
    uint8_t* progress;
    uint32_t total;
    uint32_t done;
    bool wrote;  // a write into the archive was tried
};

// The buffers of a run: two record images and a copy chunk.
struct RunBuffers {
    std::unique_ptr<uint8_t, platform::FreeDeleter> images[2];
    std::unique_ptr<uint8_t, platform::FreeDeleter> chunk;

    bool Allocate() {
        for (auto& image : images)
            image.reset(static_cast<uint8_t*>(
                platform::AllocZeroed(kJournalRecordHead + kLargeWindowRoom)));
        chunk.reset(static_cast<uint8_t*>(platform::AllocZeroed(kChunk)));
        return images[0] && images[1] && chunk;
    }
};

// Reads source bytes as the plan's steps see them: from the window where it holds them,
// else from the archive.
int32_t ReadSource(const MoveRun& run, uint64_t from, uint32_t count, uint8_t* out) {
    const uint64_t windowStart = run.record.windowStart;
    const uint64_t windowEnd = windowStart + run.record.windowLength;
    while (count > 0) {
        uint32_t part = count;
        if (from >= windowStart && from < windowEnd) {
            part = uint32_t(std::min<uint64_t>(part, windowEnd - from));
            std::memcpy(out, run.image + kJournalRecordHead + (from - windowStart), part);
        } else {
            if (from < windowStart) part = uint32_t(std::min<uint64_t>(part, windowStart - from));
            part = std::min<uint32_t>(part, kChunk);
            const int32_t r = ReadArchiveAt(run.archive, int32_t(from), out, uint16_t(part));
            if (r != ARCLHA_OK) return r;
        }
        from += part;
        out += part;
        count -= part;
    }
    return ARCLHA_OK;
}

int32_t WriteAt(ArchiveFile* file, uint64_t at, const uint8_t* bytes, uint32_t count) {
    int32_t r = SeekArchiveTo(file, int32_t(at));
    if (r == ARCLHA_OK) r = WriteArchiveExact(file, bytes, uint16_t(count));
    if (r == ARCLHA_OK) r = FlushArchiveFile(file);
    // Bytes still buffered must never reach the disk later, over data not yet moved.
    if (r != ARCLHA_OK) DropArchiveBuffer(file);
    return r;
}

int32_t FlushToDisk(ArchiveFile* file) {
    const int32_t r = FlushArchiveFile(file);
    if (r != ARCLHA_OK) return r;
    return platform::FlushFile(file->osHandle) ? ARCLHA_OK : SystemCode(ARCLHA_WRITE_FAULT);
}

// Puts a new record in force at (step, offset): what the archive holds so far goes to the
// disk first, then the record with its window (read as the record in force sees the bytes).
int32_t NewRecord(MoveRun* run, uint32_t step, uint32_t offset) {
    int32_t r = FlushToDisk(run->archive);
    if (r != ARCLHA_OK) return r;
    MoveRecord next{run->record.sequence + 1, step, offset, 0, 0};
    WindowFor(*run->plan, step, offset, uint32_t(run->archive->logicalSize), &next);
    r = ReadSource(*run, next.windowStart, next.windowLength, run->spare + kJournalRecordHead);
    if (r == ARCLHA_OK) r = WriteMoveRecord(run->journal, *run->plan, next, run->spare);
    if (r != ARCLHA_OK) return r;
    std::swap(run->image, run->spare);
    run->record = next;
    run->limit = LimitFor(*run->plan, next);
    return ARCLHA_OK;
}

int32_t RunSteps(MoveRun* run) {
    const MovePlan& plan = *run->plan;
    uint32_t offset = run->record.offset;
    for (uint32_t i = run->record.step; i < plan.stepCount; ++i, offset = 0) {
        const MoveStep& step = plan.steps.get()[i];
        if (step.kind == MoveKind::kEntryData && run->progress != nullptr) {
            SetProgress(run->progress, run->total, run->done);
            if (ProgressCancelled(run->progress)) return ARCLHA_OPERATION_ABORTED;
        }
        if (!IsLiteral(step) && step.source == step.target) offset = step.length;  // in place
        while (offset < step.length) {
            uint32_t count = std::min(step.length - offset, kChunk);
            const uint64_t at = uint64_t(step.target) + offset;
            // A staging step writes beyond every source; the entries' places are bounded.
            if (step.kind != MoveKind::kStage && at + count > run->limit) {
                const int32_t r = NewRecord(run, i, offset);
                if (r != ARCLHA_OK) return r;
                if (at + count > run->limit) {
                    // A plan that would write over bytes it still reads, beyond what a
                    // window can hold: nothing of it is run further.
                    if (run->limit <= at) return ARCLHA_BAD_ARCHIVE;
                    count = uint32_t(run->limit - at);
                }
            }
            const int32_t read =
                IsLiteral(step)
                    ? ReadArchiveAt(run->journal, int32_t(run->literalBase + step.source + offset),
                                    run->buffer, uint16_t(count))
                    : ReadSource(*run, uint64_t(step.source) + offset, count, run->buffer);
            if (read != ARCLHA_OK) return read;
            run->wrote = true;
            const int32_t r = WriteAt(run->archive, at, run->buffer, count);
            if (r != ARCLHA_OK) return r;
            offset += count;
        }
        if (step.kind == MoveKind::kEntryData) run->done += step.length;
    }
    if (run->progress != nullptr) SetProgress(run->progress, run->total, run->total);
    // The last record reads nothing: the archive may be cut now.
    int32_t r = NewRecord(run, plan.stepCount, 0);
    if (r == ARCLHA_OK) run->wrote = true;
    if (r == ARCLHA_OK) r = SetArchiveFileLength(run->archive, int32_t(plan.finalLength), true);
    if (r == ARCLHA_OK) r = FlushToDisk(run->archive);
    return r;
}

// Closes the journal and, when the run ended well, removes it.
int32_t EndRun(ArchiveFile* journal, const char* journalPath, int32_t result) {
    CloseArchiveFile(journal, false);
    if (result == ARCLHA_OK && !platform::DeleteFile(journalPath))
        return SystemCode(ARCLHA_ACCESS_DENIED);
    return result;
}

}  // namespace

int32_t RunJournaledMove(ArchiveFile* archive, const char* journalPath, const MovePlan& plan,
                         uint8_t* progress, uint32_t total, bool* changed) {
    *changed = false;
    const int32_t formerLength = archive->logicalSize;
    if (plan.windowRoom < kSmallWindowRoom || plan.windowRoom > kLargeWindowRoom) return kNoJournal;
    RunBuffers buffers;
    if (!buffers.Allocate()) return kNoJournal;
    if (FlushArchiveFile(archive) != ARCLHA_OK) return kNoJournal;
    MoveRun run{archive,
                nullptr,
                &plan,
                kJournalHeadSize + plan.stepCount * kJournalStepSize,
                MoveRecord{},
                buffers.images[0].get(),
                buffers.images[1].get(),
                0,
                buffers.chunk.get(),
                progress,
                total,
                0,
                false};

    // The first record, read before anything is written.
    MoveRecord first{1, 0, 0, 0, 0};
    WindowFor(plan, 0, 0, uint32_t(archive->logicalSize), &first);
    int32_t r =
        ReadSource(run, first.windowStart, first.windowLength, run.image + kJournalRecordHead);
    if (r != ARCLHA_OK) return kNoJournal;
    ArchiveFile* journal = nullptr;
    r = WriteMoveJournal(journalPath, plan, first, run.image, &journal);
    if (r == kNoJournal) return r;
    if (r != ARCLHA_OK) {
        // Nothing has moved: a journal that stands is removed. One that cannot be is
        // finished by the next pack or open.
        if (!platform::DeleteFile(journalPath)) *changed = true;
        return r;
    }

    run.journal = journal;
    run.record = first;
    run.limit = LimitFor(plan, first);
    r = SetArchiveFileLength(archive, int32_t(plan.grownLength), true);
    if (r == ARCLHA_OK) r = RunSteps(&run);
    if (r != ARCLHA_OK) DropArchiveBuffer(archive);
    if (r != ARCLHA_OK && !run.wrote) {
        // Stopped before anything moved: the archive is given back its length and the
        // journal is removed, so that the handle's records describe the file as before.
        CloseArchiveFile(journal, false);
        *changed = SetArchiveFileLength(archive, formerLength, true) != ARCLHA_OK ||
                   !platform::DeleteFile(journalPath);
        return r;
    }
    *changed = true;
    return EndRun(journal, journalPath, r);
}

int32_t FinishJournalOf(ArchiveFile* archive, const char* journalPath, JournalFound* found) {
    *found = JournalFound::kNone;
    // Read first, with no more access than that: another file at the name is not touched.
    ArchiveFile* journal = nullptr;
    int32_t r = OpenArchiveFile(journalPath, 0, 0, &journal);
    if (r == kFileNotFound || r == kPathNotFound) return ARCLHA_OK;
    if (r != ARCLHA_OK) return r;

    RunBuffers buffers;
    MovePlan plan{};
    MoveRun run{archive, journal, &plan, 0, MoveRecord{}, nullptr, nullptr, 0,
                nullptr, nullptr, 0,     0, false};
    if (!buffers.Allocate()) r = ARCLHA_NO_MEMORY;
    if (r == ARCLHA_OK) {
        run.image = buffers.images[0].get();
        run.spare = buffers.images[1].get();
        run.buffer = buffers.chunk.get();
        r = ReadMoveJournal(journal, &plan, &run.record, run.image + kJournalRecordHead,
                            &run.literalBase);
    }
    platform::FileIdentity identity{};
    if (r == ARCLHA_OK && !platform::GetFileIdentity(archive->osHandle, &identity))
        r = SystemCode(ARCLHA_ACCESS_DENIED);
    if (r == ARCLHA_BAD_ARCHIVE ||
        (r == ARCLHA_OK && !JournalBelongs(plan, run.record, identity))) {
        CloseArchiveFile(journal, false);
        *found = JournalFound::kForeign;
        return ARCLHA_OK;
    }
    CloseArchiveFile(journal, false);
    // The archive's own journal: the run writes its records into it.
    if (r == ARCLHA_OK) r = OpenArchiveFile(journalPath, kArchiveAccessWrite, 0, &journal);
    if (r != ARCLHA_OK) return r;
    run.journal = journal;

    run.limit = LimitFor(plan, run.record);
    r = FlushArchiveFile(archive);
    // Stopped before the archive was grown: it is grown now, as the run expects.
    if (r == ARCLHA_OK && run.record.step < plan.stepCount)
        r = SetArchiveFileLength(archive, int32_t(plan.grownLength), true);
    if (r == ARCLHA_OK) r = RunSteps(&run);
    if (r != ARCLHA_OK) DropArchiveBuffer(archive);
    r = EndRun(journal, journalPath, r);
    if (r == ARCLHA_OK) *found = JournalFound::kFinished;
    return r;
}

int32_t FinishInterruptedPack(const char* archivePath) {
    if (archivePath == nullptr) return ARCLHA_INVALID_PARAMETER;
    char journalPath[kPathRoom];
    if (!JournalPathFor(archivePath, journalPath, sizeof journalPath)) return ARCLHA_OK;
    // The common case: no journal, and nothing more is asked of the system.
    if (!platform::FindFile(journalPath, nullptr)) return ARCLHA_OK;

    ArchiveFile* archive = nullptr;
    const int32_t writable =
        OpenArchiveFile(archivePath, kArchiveAccessWrite, kArchiveBuffer, &archive);
    if (writable != ARCLHA_OK) {
        // It cannot be written here: a journal of this archive means that it is half moved,
        // and must not be read as it stands. The open reports any other trouble itself.
        if (OpenArchiveFile(archivePath, 0, kArchiveBuffer, &archive) != ARCLHA_OK)
            return ARCLHA_OK;
        ArchiveFile* journal = nullptr;
        int32_t r = OpenArchiveFile(journalPath, 0, 0, &journal);
        bool belongs = r != ARCLHA_OK;  // an unreadable journal may well be this archive's
        if (r == ARCLHA_OK) {
            MovePlan plan{};
            MoveRecord record{};
            uint32_t literalBase = 0;
            std::unique_ptr<uint8_t, platform::FreeDeleter> window(
                static_cast<uint8_t*>(platform::AllocZeroed(kLargeWindowRoom)));
            platform::FileIdentity identity{};
            r = window ? ReadMoveJournal(journal, &plan, &record, window.get(), &literalBase)
                       : ARCLHA_NO_MEMORY;
            belongs = r != ARCLHA_BAD_ARCHIVE;
            if (r == ARCLHA_OK)
                belongs = platform::GetFileIdentity(archive->osHandle, &identity) &&
                          JournalBelongs(plan, record, identity);
            CloseArchiveFile(journal, false);
        }
        CloseArchiveFile(archive, false);
        return belongs ? writable : ARCLHA_OK;
    }

    int32_t r = ARCLHA_OK;
    if (platform::LockWriter(archive->osHandle)) {
        JournalFound found = JournalFound::kNone;
        r = FinishJournalOf(archive, journalPath, &found);
        platform::UnlockWriter(archive->osHandle);
    } else {
        // Another writer is at work on the archive, perhaps moving it in place right now.
        r = ARCLHA_LOCK_VIOLATION;
    }
    const int32_t closed = CloseArchiveFile(archive, r == ARCLHA_OK);
    return r != ARCLHA_OK ? r : closed;
}

}  // namespace arclha
