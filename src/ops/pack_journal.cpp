// The journal file of a pack in place: the plan's growth, its path, and writing and reading
// the journal byte by byte, in the layout of pack_journal.h.
#include "ops/pack_journal.h"

#include <algorithm>
#include <cstring>

#include "arclha.h"
#include "codec/crc.h"
#include "core/little_endian.h"
#include "core/temporaries.h"
#include "platform/platform.h"

namespace arclha {
namespace {

constexpr uint8_t kMagic[8] = {'A', 'r', 'c', 'P', 'a', 'c', 'k', 0x1A};
constexpr uint16_t kVersion = 1;
constexpr char kJournalSuffix[] = ".~pk";
// Steps are encoded and read back through a buffer of this many bytes.
constexpr uint32_t kStreamRoom = kJournalStepSize * 2048;
// The most one write of the journal takes (a write takes at most 64 KiB).
constexpr uint32_t kWritePart = 61440;

// Head fields.
constexpr uint32_t kVersionAt = 8;
constexpr uint32_t kVolumeAt = 12;
constexpr uint32_t kIndexAt = 20;
constexpr uint32_t kStartAt = 28;
constexpr uint32_t kGrownAt = 32;
constexpr uint32_t kFinalAt = 36;
constexpr uint32_t kStepCountAt = 40;
constexpr uint32_t kLiteralAt = 44;
constexpr uint32_t kRoomAt = 48;
constexpr uint32_t kPlanCrcAt = 52;
constexpr uint32_t kHeadCrcAt = 56;
// Record fields.
constexpr uint32_t kSequenceAt = 0;
constexpr uint32_t kStepAt = 4;
constexpr uint32_t kOffsetAt = 8;
constexpr uint32_t kWindowStartAt = 12;
constexpr uint32_t kWindowLengthAt = 16;
constexpr uint32_t kRecordCrcAt = 20;

uint32_t CrcStart() {
    return 0xFFFFFFFFu;
}
uint32_t CrcEnd(uint32_t reg) {
    return ~reg;
}

void PutLe64(uint8_t* p, uint64_t v) {
    PutLe32(p, uint32_t(v));
    PutLe32(p + 4, uint32_t(v >> 32));
}
uint64_t GetLe64(const uint8_t* p) {
    return uint64_t(GetLe32(p)) | (uint64_t(GetLe32(p + 4)) << 32);
}

void EncodeStep(const MoveStep& step, uint8_t* out) {
    out[0] = uint8_t(step.kind);
    PutLe32(out + 1, step.target);
    PutLe32(out + 5, step.length);
    PutLe32(out + 9, step.source);
}

bool IsLiteral(MoveKind kind) {
    return kind == MoveKind::kHeader || kind == MoveKind::kTrailer;
}

// A step read back, or false when it names no kind or reaches outside the file or the
// literal bytes.
bool DecodeStep(const uint8_t* in, uint32_t grown, uint32_t literal, MoveStep* step) {
    const uint8_t kind = in[0];
    if (kind < uint8_t(MoveKind::kStage) || kind > uint8_t(MoveKind::kTrailer)) return false;
    step->kind = MoveKind(kind);
    step->target = GetLe32(in + 1);
    step->length = GetLe32(in + 5);
    step->source = GetLe32(in + 9);
    if (uint64_t(step->target) + step->length > grown) return false;
    const uint32_t sourceEnd = IsLiteral(step->kind) ? literal : grown;
    return uint64_t(step->source) + step->length <= sourceEnd;
}

uint64_t RecordSlotSize(const MovePlan& plan) {
    return kJournalRecordHead + uint64_t(plan.windowRoom);
}

uint64_t RecordsStart(uint32_t stepCount, uint32_t literalLength) {
    return kJournalHeadSize + uint64_t(stepCount) * kJournalStepSize + literalLength;
}

// Fills the 24 bytes in front of the window with the record and its CRC.
void EncodeRecordHead(const MoveRecord& record, uint8_t* image) {
    PutLe32(image + kSequenceAt, record.sequence);
    PutLe32(image + kStepAt, record.step);
    PutLe32(image + kOffsetAt, record.offset);
    PutLe32(image + kWindowStartAt, record.windowStart);
    PutLe32(image + kWindowLengthAt, record.windowLength);
    uint32_t crc = Crc32Update(CrcStart(), image, kRecordCrcAt);
    crc = Crc32Update(crc, image + kJournalRecordHead, record.windowLength);
    PutLe32(image + kRecordCrcAt, CrcEnd(crc));
}

int32_t WriteWhole(ArchiveFile* file, const uint8_t* bytes, uint32_t count) {
    for (uint32_t done = 0; done < count;) {
        const uint16_t part = uint16_t(std::min<uint32_t>(count - done, kWritePart));
        const int32_t r = WriteArchiveExact(file, bytes + done, part);
        if (r != ARCLHA_OK) return r;
        done += part;
    }
    return ARCLHA_OK;
}

// Writes the file back to the disk: a record counts only once it is there.
int32_t FlushToDisk(ArchiveFile* file) {
    const int32_t r = FlushArchiveFile(file);
    if (r != ARCLHA_OK) return r;
    return platform::FlushFile(file->osHandle) ? ARCLHA_OK : SystemCode(ARCLHA_WRITE_FAULT);
}

uint32_t PlanCrc(const MovePlan& plan) {
    uint32_t crc = CrcStart();
    uint8_t encoded[kJournalStepSize];
    for (uint32_t i = 0; i < plan.stepCount; ++i) {
        EncodeStep(plan.steps.get()[i], encoded);
        crc = Crc32Update(crc, encoded, sizeof encoded);
    }
    return CrcEnd(Crc32Update(crc, plan.literals.get(), plan.literalLength));
}

// Reads a record's head at `at` and checks it against the plan and its CRC, reading its
// window into `window`. False for a slot that holds no whole record.
bool ReadRecordAt(ArchiveFile* journal, const MovePlan& plan, uint64_t at, MoveRecord* record,
                  uint8_t* window, int32_t* failure) {
    const uint64_t length = uint64_t(journal->logicalSize);
    if (at + kJournalRecordHead > length) return false;
    uint8_t head[kJournalRecordHead];
    *failure = ReadArchiveAt(journal, int32_t(at), head, sizeof head);
    if (*failure != ARCLHA_OK) return false;
    record->sequence = GetLe32(head + kSequenceAt);
    record->step = GetLe32(head + kStepAt);
    record->offset = GetLe32(head + kOffsetAt);
    record->windowStart = GetLe32(head + kWindowStartAt);
    record->windowLength = GetLe32(head + kWindowLengthAt);
    if (record->sequence == 0 || record->windowLength > plan.windowRoom ||
        at + kJournalRecordHead + record->windowLength > length ||
        uint64_t(record->windowStart) + record->windowLength > plan.grownLength ||
        record->step > plan.stepCount)
        return false;
    if (record->step == plan.stepCount ? record->offset != 0
                                       : record->offset > plan.steps.get()[record->step].length)
        return false;
    for (uint32_t done = 0; done < record->windowLength;) {
        const uint32_t part = std::min(record->windowLength - done, kStreamRoom);
        *failure = ReadArchiveAt(journal, int32_t(at + kJournalRecordHead + done), window + done,
                                 uint16_t(part));
        if (*failure != ARCLHA_OK) return false;
        done += part;
    }
    uint32_t crc = Crc32Update(CrcStart(), head, kRecordCrcAt);
    crc = Crc32Update(crc, window, record->windowLength);
    return CrcEnd(crc) == GetLe32(head + kRecordCrcAt);
}

// The head read back into the plan's numbers, or false for a head that is not ours or not
// whole.
bool DecodeHead(const uint8_t* head, uint64_t journalLength, MovePlan* plan) {
    if (std::memcmp(head, kMagic, sizeof kMagic) != 0) return false;
    if (GetLe16(head + kVersionAt) != kVersion || GetLe16(head + kVersionAt + 2) != 0 ||
        GetLe32(head + kHeadCrcAt + 4) != 0)
        return false;
    if (CrcEnd(Crc32Update(CrcStart(), head, kHeadCrcAt)) != GetLe32(head + kHeadCrcAt))
        return false;
    plan->volume = GetLe64(head + kVolumeAt);
    plan->index = GetLe64(head + kIndexAt);
    plan->startLength = GetLe32(head + kStartAt);
    plan->grownLength = GetLe32(head + kGrownAt);
    plan->finalLength = GetLe32(head + kFinalAt);
    plan->stepCount = GetLe32(head + kStepCountAt);
    plan->literalLength = GetLe32(head + kLiteralAt);
    plan->windowRoom = GetLe32(head + kRoomAt);
    if (plan->windowRoom < kSmallWindowRoom || plan->windowRoom > kLargeWindowRoom ||
        (plan->windowRoom & (plan->windowRoom - 1)) != 0)
        return false;
    if (plan->grownLength > uint32_t(INT32_MAX) || plan->startLength > plan->grownLength ||
        plan->finalLength > plan->grownLength || plan->stepCount > kMaxMoveSteps)
        return false;
    // The first record must be there: it is written with the plan.
    return RecordsStart(plan->stepCount, plan->literalLength) + kJournalRecordHead <= journalLength;
}

}  // namespace

int32_t AddMoveStep(MovePlan* plan, MoveKind kind, uint32_t target, uint32_t length,
                    uint32_t source) {
    if (plan->stepCount == plan->stepRoom) {
        if (plan->stepRoom >= kMaxMoveSteps) return ARCLHA_NO_MEMORY;
        const uint32_t room = std::min(kMaxMoveSteps, std::max(64u, plan->stepRoom * 2));
        std::unique_ptr<MoveStep, platform::FreeDeleter> grown(
            static_cast<MoveStep*>(platform::AllocZeroed(size_t(room) * sizeof(MoveStep))));
        if (!grown) return ARCLHA_NO_MEMORY;
        if (plan->stepCount > 0)
            std::memcpy(grown.get(), plan->steps.get(), plan->stepCount * sizeof(MoveStep));
        plan->steps = std::move(grown);
        plan->stepRoom = room;
    }
    plan->steps.get()[plan->stepCount++] = MoveStep{kind, target, length, source};
    return ARCLHA_OK;
}

int32_t AddLiteralBytes(MovePlan* plan, const uint8_t* bytes, uint32_t length, uint32_t* offset) {
    const uint64_t needed = uint64_t(plan->literalLength) + length;
    if (needed > uint64_t(INT32_MAX)) return ARCLHA_NO_MEMORY;
    if (needed > plan->literalRoom) {
        const uint64_t room = std::min<uint64_t>(
            INT32_MAX,
            std::max<uint64_t>(needed, std::max<uint64_t>(4096, plan->literalRoom * 2u)));
        std::unique_ptr<uint8_t, platform::FreeDeleter> grown(
            static_cast<uint8_t*>(platform::AllocZeroed(size_t(room))));
        if (!grown) return ARCLHA_NO_MEMORY;
        if (plan->literalLength > 0)
            std::memcpy(grown.get(), plan->literals.get(), plan->literalLength);
        plan->literals = std::move(grown);
        plan->literalRoom = uint32_t(room);
    }
    *offset = plan->literalLength;
    if (length > 0) std::memcpy(plan->literals.get() + plan->literalLength, bytes, length);
    plan->literalLength += length;
    return ARCLHA_OK;
}

bool PlanWrites(const MovePlan& plan) {
    for (uint32_t i = 0; i < plan.stepCount; ++i) {
        const MoveStep& step = plan.steps.get()[i];
        if (step.length > 0 && (IsLiteral(step.kind) || step.source != step.target)) return true;
    }
    return false;
}

bool JournalPathFor(const char* archivePath, char* out, size_t room) {
    char resolved[kPathRoom];
    if (!platform::ResolveFinalPath(archivePath, resolved, sizeof resolved)) return false;
    const size_t length = std::strlen(resolved);
    const size_t total = length + sizeof kJournalSuffix - 1;
    if (total >= room || total > platform::kMaxPathChars) return false;
    std::memcpy(out, resolved, length);
    std::memcpy(out + length, kJournalSuffix, sizeof kJournalSuffix);
    return true;
}

namespace {

// Writes the whole journal into `journal`, and back to the disk.
int32_t WriteJournalFile(ArchiveFile* journal, const MovePlan& plan, const MoveRecord& first,
                         uint8_t* image) {
    std::unique_ptr<uint8_t, platform::FreeDeleter> stream(
        static_cast<uint8_t*>(platform::AllocZeroed(kStreamRoom)));
    if (!stream) return ARCLHA_NO_MEMORY;
    int32_t r = ARCLHA_OK;
    uint8_t* head = stream.get();
    std::memcpy(head, kMagic, sizeof kMagic);
    PutLe16(head + kVersionAt, kVersion);
    PutLe64(head + kVolumeAt, plan.volume);
    PutLe64(head + kIndexAt, plan.index);
    PutLe32(head + kStartAt, plan.startLength);
    PutLe32(head + kGrownAt, plan.grownLength);
    PutLe32(head + kFinalAt, plan.finalLength);
    PutLe32(head + kStepCountAt, plan.stepCount);
    PutLe32(head + kLiteralAt, plan.literalLength);
    PutLe32(head + kRoomAt, plan.windowRoom);
    PutLe32(head + kPlanCrcAt, PlanCrc(plan));
    PutLe32(head + kHeadCrcAt, CrcEnd(Crc32Update(CrcStart(), head, kHeadCrcAt)));

    // The head and the steps, packed into as few writes as the stream buffer allows.
    uint32_t fill = kJournalHeadSize;
    for (uint32_t i = 0; r == ARCLHA_OK && i < plan.stepCount; ++i) {
        if (fill + kJournalStepSize > kStreamRoom) {
            r = WriteWhole(journal, stream.get(), fill);
            fill = 0;
        }
        EncodeStep(plan.steps.get()[i], stream.get() + fill);
        fill += kJournalStepSize;
    }
    if (r == ARCLHA_OK) r = WriteWhole(journal, stream.get(), fill);
    if (r == ARCLHA_OK) r = WriteWhole(journal, plan.literals.get(), plan.literalLength);
    // The first slot is written whole, so that the second one starts at the file's end.
    EncodeRecordHead(first, image);
    if (r == ARCLHA_OK) r = WriteWhole(journal, image, uint32_t(RecordSlotSize(plan)));
    if (r == ARCLHA_OK) r = FlushToDisk(journal);
    return r;
}

}  // namespace

int32_t WriteMoveJournal(const char* path, const MovePlan& plan, const MoveRecord& first,
                         uint8_t* image, ArchiveFile** out) {
    *out = nullptr;
    // Another file at the name is left alone.
    if (platform::FindFile(path, nullptr)) return kNoJournal;
    // Written whole under a temporary name of the archive first, so that the journal's own
    // name never holds a journal cut short: what stands there is whole or not ours.
    char archive[kPathRoom];
    const size_t total = std::strlen(path);
    const size_t suffix = sizeof kJournalSuffix - 1;
    if (total < suffix || total >= sizeof archive ||
        std::strcmp(path + total - suffix, kJournalSuffix) != 0)
        return kNoJournal;
    const size_t length = total - suffix;
    std::memcpy(archive, path, length);
    archive[length] = 0;
    char temporary[kPathRoom];
    ArchiveFile* file = nullptr;
    // Unbuffered: every piece is one write of its own.
    if (CreateTemporaryFile(archive, 0, temporary, sizeof temporary, &file) != ARCLHA_OK)
        return kNoJournal;
    int32_t r = WriteJournalFile(file, plan, first, image);
    // Closed first: the system will not rename an open file everywhere.
    const int32_t closed = CloseArchiveFile(file, r == ARCLHA_OK);
    if (r == ARCLHA_OK) r = closed;
    if (r == ARCLHA_OK && !platform::ReplaceFile(temporary, path))
        r = SystemCode(ARCLHA_ACCESS_DENIED);
    if (r != ARCLHA_OK) {
        platform::DeleteFile(temporary);
        return kNoJournal;
    }
    // The journal stands now: from here on it is the move's, whatever happens. Its name must
    // last through a crash as well before the archive is touched.
    if (!platform::FlushFolderOf(path)) return SystemCode(ARCLHA_WRITE_FAULT);
    return OpenArchiveFile(path, kArchiveAccessWrite, 0, out);
}

int32_t WriteMoveRecord(ArchiveFile* journal, const MovePlan& plan, const MoveRecord& record,
                        uint8_t* image) {
    const uint64_t at = RecordsStart(plan.stepCount, plan.literalLength) +
                        RecordSlotSize(plan) * ((record.sequence - 1) % 2);
    if (at > uint64_t(INT32_MAX)) return ARCLHA_FILE_TOO_LARGE;
    EncodeRecordHead(record, image);
    int32_t r = SeekArchiveTo(journal, int32_t(at));
    if (r == ARCLHA_OK) r = WriteWhole(journal, image, kJournalRecordHead + record.windowLength);
    if (r == ARCLHA_OK) r = FlushToDisk(journal);
    return r;
}

int32_t ReadMoveJournal(ArchiveFile* journal, MovePlan* plan, MoveRecord* record, uint8_t* window,
                        uint32_t* literalBase) {
    const uint64_t length = uint64_t(std::max<int32_t>(journal->logicalSize, 0));
    if (length < kJournalHeadSize) return ARCLHA_BAD_ARCHIVE;
    uint8_t head[kJournalHeadSize];
    int32_t r = ReadArchiveAt(journal, 0, head, sizeof head);
    if (r != ARCLHA_OK) return r;
    if (!DecodeHead(head, length, plan)) return ARCLHA_BAD_ARCHIVE;

    plan->steps.reset(static_cast<MoveStep*>(
        platform::AllocZeroed(std::max<size_t>(plan->stepCount, 1) * sizeof(MoveStep))));
    std::unique_ptr<uint8_t, platform::FreeDeleter> stream(
        static_cast<uint8_t*>(platform::AllocZeroed(kStreamRoom)));
    if (!plan->steps || !stream) return ARCLHA_NO_MEMORY;
    plan->stepRoom = plan->stepCount;

    // The steps, each checked, and the literal bytes, left in the file, through the CRC.
    uint32_t crc = CrcStart();
    const uint32_t perRead = kStreamRoom / kJournalStepSize;
    for (uint32_t i = 0; i < plan->stepCount; i += perRead) {
        const uint32_t count = std::min(perRead, plan->stepCount - i);
        const uint64_t at = kJournalHeadSize + uint64_t(i) * kJournalStepSize;
        r = ReadArchiveAt(journal, int32_t(at), stream.get(), uint16_t(count * kJournalStepSize));
        if (r != ARCLHA_OK) return r;
        crc = Crc32Update(crc, stream.get(), count * kJournalStepSize);
        for (uint32_t j = 0; j < count; ++j) {
            if (!DecodeStep(stream.get() + j * kJournalStepSize, plan->grownLength,
                            plan->literalLength, &plan->steps.get()[i + j]))
                return ARCLHA_BAD_ARCHIVE;
        }
    }
    *literalBase = kJournalHeadSize + plan->stepCount * kJournalStepSize;
    for (uint32_t done = 0; done < plan->literalLength;) {
        const uint32_t count = std::min(kStreamRoom, plan->literalLength - done);
        r = ReadArchiveAt(journal, int32_t(*literalBase + done), stream.get(), uint16_t(count));
        if (r != ARCLHA_OK) return r;
        crc = Crc32Update(crc, stream.get(), count);
        done += count;
    }
    if (CrcEnd(crc) != GetLe32(head + kPlanCrcAt)) return ARCLHA_BAD_ARCHIVE;

    // The newer of the two records that are whole; the window of the chosen one is read last.
    const uint64_t slots = RecordsStart(plan->stepCount, plan->literalLength);
    MoveRecord found[2] = {};
    bool whole[2] = {};
    for (int slot = 0; slot < 2; ++slot) {
        whole[slot] = ReadRecordAt(journal, *plan, slots + RecordSlotSize(*plan) * uint64_t(slot),
                                   &found[slot], window, &r);
        if (r != ARCLHA_OK) return r;
    }
    if (!whole[0] && !whole[1]) return ARCLHA_BAD_ARCHIVE;
    if (whole[0] && whole[1] && found[0].sequence == found[1].sequence) return ARCLHA_BAD_ARCHIVE;
    const int newest = !whole[1] || (whole[0] && found[0].sequence > found[1].sequence) ? 0 : 1;
    if (!ReadRecordAt(journal, *plan, slots + RecordSlotSize(*plan) * uint64_t(newest), record,
                      window, &r))
        return r != ARCLHA_OK ? r : ARCLHA_BAD_ARCHIVE;
    return ARCLHA_OK;
}

bool JournalBelongs(const MovePlan& plan, const MoveRecord& record,
                    const platform::FileIdentity& archive) {
    if (archive.volume != plan.volume || archive.index != plan.index) return false;
    if (record.step == plan.stepCount)
        return archive.size == plan.grownLength || archive.size == plan.finalLength;
    return archive.size == plan.startLength || archive.size == plan.grownLength;
}

}  // namespace arclha
