// The journal of a pack in place: the whole move, known before its first byte is moved,
// written beside the archive ("<archive>.~pk") and flushed before the archive is touched, so
// that an open after a crash can finish the move instead of finding entries half moved.
//
// A plan is a list of steps, each putting `length` bytes at `target` in the archive: copied
// from `source` in the archive (an entry's data; a staged copy beyond everything else), or
// taken from the plan's literal bytes (the headers and the trailer, as the writers made them
// before anything moved). Steps run in order; a source is always read as it stood when the
// pack began, or as a staging step wrote it.
//
// Progress is kept in two alternating records, each with a sequence number and a CRC, so
// that a record torn by a crash leaves the one before it in force. A record names the step
// and the offset in it from which a run goes on, and holds a copy of the archive's bytes
// from the lowest source byte still to be read on (its window). Until the next record, no
// write reaches a source byte that is still to be read beyond the window: a run from the
// record reads every byte it needs either from the window or from where the plan left it
// untouched, so that running again from it gives the same file however far the stopped run
// had come. A last record ("done") leaves only the cut to the final length.
//
// File layout, every number little-endian:
//   head (64 bytes): "ArcPack", 0x1A; version (2); 0 (2); the archive's volume (8) and file
//     index (8); its length on disk when the pack began (4), the length it is given before
//     the first move (4) and its final length (4); step count (4); literal bytes (4); window
//     room (4, a power of two from 32 KiB to 256 KiB); CRC-32 of steps and literal bytes (4);
//     CRC-32 of the head's first 56 bytes (4); 0 (4).
//   steps, 13 bytes each: kind (1), target (4), length (4), source (4).
//   the literal bytes.
//   two record slots of 24 + room bytes: sequence (4, from 1), step (4), offset in it (4),
//     window start (4), window length (4), CRC-32 of the 20 bytes before it and of the window
//     (4), the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/archive_file.h"
#include "ops/pack_internal.h"
#include "platform/platform.h"

namespace arclha {

enum class MoveKind : uint8_t {
    kStage = 1,      // an entry's data copied out of the way, beyond everything else
    kEntryData = 2,  // an entry's data into its place (reported as progress)
    kHeader = 3,     // literal bytes: an entry's header
    kTrailer = 4,    // literal bytes: the trailer
};

struct MoveStep {
    MoveKind kind;
    uint32_t target;
    uint32_t length;
    uint32_t source;  // an archive offset, or an offset into the literal bytes
};

struct MovePlan {
    uint64_t volume;  // the archive's identity (platform::FileIdentity)
    uint64_t index;
    uint32_t startLength;  // on disk when the pack began
    uint32_t grownLength;  // set before the first move; no step reaches past it
    uint32_t finalLength;
    uint32_t windowRoom;  // the most a record's window holds
    std::unique_ptr<MoveStep, platform::FreeDeleter> steps;
    uint32_t stepCount;
    uint32_t stepRoom;
    std::unique_ptr<uint8_t, platform::FreeDeleter> literals;
    uint32_t literalLength;
    uint32_t literalRoom;
};

// One progress record.
struct MoveRecord {
    uint32_t sequence;
    uint32_t step;
    uint32_t offset;
    uint32_t windowStart;
    uint32_t windowLength;
};

constexpr uint32_t kJournalHeadSize = 64;
constexpr uint32_t kJournalStepSize = 13;
constexpr uint32_t kJournalRecordHead = 24;
// The room of a record's window: on removable media, where the journal's room is scarce, as
// much as one copy chunk; elsewhere eight times that, for eight times fewer records (each
// written back to the disk with the archive) where the entries move by a few bytes only.
constexpr uint32_t kSmallWindowRoom = 32768;
constexpr uint32_t kLargeWindowRoom = 262144;
// Three steps for each entry (staging, header, data) and the trailer.
constexpr uint32_t kMaxMoveSteps = 3 * 65536 + 16;
// Not a result code: no journal could be made (its path does not fit, no room, another file
// at its name); nothing was changed, and the pack goes on without one.
constexpr int32_t kNoJournal = INT32_MIN + 1;

// 0 or 8.
int32_t AddMoveStep(MovePlan* plan, MoveKind kind, uint32_t target, uint32_t length,
                    uint32_t source);
// Appends bytes to the literal bytes; *offset receives where they start. 0 or 8.
int32_t AddLiteralBytes(MovePlan* plan, const uint8_t* bytes, uint32_t length, uint32_t* offset);
// True when a step of the plan writes anything (else a pack only cuts the end).
bool PlanWrites(const MovePlan& plan);

// The journal's path for the archive at `archivePath` (the file a symbolic link names, and
// ".~pk"). False when it does not fit `room` or the longest path the system takes.
bool JournalPathFor(const char* archivePath, char* out, size_t room);

// ---- The journal file (pack_journal.cpp) ------------------------------------------------

// A record's image is kJournalRecordHead bytes that the writers fill, then its window.
//
// Writes the journal: the plan and the first record (its image of kJournalRecordHead +
// windowRoom bytes, written whole) into a private temporary file of the archive,
// written back to the disk and then renamed to `path`, so that a journal at its own name is
// always whole, and the folder written back; *out receives it opened again. kNoJournal when
// no journal stands (a file is already at the path, or the temporary could not be made,
// written or renamed: it is then removed); 0; or the code of the folder's write-back or of
// opening the journal that now stands.
int32_t WriteMoveJournal(const char* path, const MovePlan& plan, const MoveRecord& first,
                         uint8_t* image, ArchiveFile** out);
// Writes a record into its slot (chosen by its sequence) and flushes the journal.
int32_t WriteMoveRecord(ArchiveFile* journal, const MovePlan& plan, const MoveRecord& record,
                        uint8_t* image);
// Reads and checks a journal: head, steps (each within the grown length, literal steps
// within the literal bytes), the CRCs, and the newest whole record, whose window goes into
// `window` (kLargeWindowRoom bytes). The literal bytes stay in the file; *literalBase is
// where they start. 0; -258 for a journal that is not whole and consistent; or a read's code.
int32_t ReadMoveJournal(ArchiveFile* journal, MovePlan* plan, MoveRecord* record, uint8_t* window,
                        uint32_t* literalBase);
// The journal describes the archive as it now is: the same file, and a length that the pack
// can leave at this record (its start or grown length before the last record, its grown or
// final length after it).
bool JournalBelongs(const MovePlan& plan, const MoveRecord& record,
                    const platform::FileIdentity& archive);

// ---- Running a plan (pack_journal_run.cpp) ----------------------------------------------

// Writes the journal, grows the archive, runs the plan (with progress and cancel through the
// ProgressBlock, when given, for `total` bytes of entry data), cuts the archive to its final
// length, writes it back to the disk and removes the journal. kNoJournal when no journal
// could be made and nothing was changed; otherwise 0 or a code. *changed is false when the
// archive is as before and no journal remains (the move stopped before its first write);
// otherwise the journal, when one remains, describes how to finish.
int32_t RunJournaledMove(ArchiveFile* archive, const char* journalPath, const MovePlan& plan,
                         uint8_t* progress, uint32_t total, bool* changed);

enum class JournalFound : uint8_t {
    kNone,      // no file at the journal's path
    kForeign,   // a file that is not this archive's journal: left alone
    kFinished,  // the journal's move was completed and the journal removed
};
// Completes the move that the journal beside an open archive describes, when it belongs to
// it; the caller holds the archive's writer's lock. 0 (see *found), or the code of a read or
// write (the journal then stays, to be taken up again).
int32_t FinishJournalOf(ArchiveFile* archive, const char* journalPath, JournalFound* found);

// For ZipOpen, before the archive is scanned: completes a pack in place that a crash
// interrupted, from its journal, and removes the journal. A journal of another file, or one
// not whole, is left alone. 0 when there is nothing to finish or it was finished; 33 when
// another writer holds the archive; the system's code for opening the archive with write
// access when the journal belongs to it but it cannot be written (it is half moved then, and
// must not be read as it stands); or the code of a read or write.
int32_t FinishInterruptedPack(const char* archivePath);

// ---- Planning (pack_journal_plan.cpp) ---------------------------------------------------

// The pack in place with a journal: captures every header and the trailer, plans the moves
// and runs them. kNoJournal when no journal can be made (the records are then as before);
// otherwise 0 or a code (the archive is then not yet packed; its records describe it packed,
// and the next pack completes it from the journal).
int32_t PackInPlaceWithJournal(ArchiveHandle* handle, PackOrder* order);

}  // namespace arclha
