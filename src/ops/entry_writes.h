// What the calls that write entries (add, add directory, change) share: the bytes an entry
// is written over, kept and put back on failure, and the writer of extra data blocks.
#pragma once

#include <cstdint>
#include <memory>

#include "core/archive_state.h"
#include "core/entry_record.h"
#include "io/archive_file.h"
#include "platform/platform.h"

namespace arclha {

// What an add writes over, kept to be put back: bytes beyond dataEnd inside the file's
// former length (an archive's end byte, reserved room) that the new entry covers.
struct Overwritten {
    std::unique_ptr<uint8_t, void (*)(void*)> bytes{nullptr, platform::Free};
    uint32_t at = 0;
    uint32_t length = 0;
};
// Keeps up to `reach` bytes from `at` that lie inside the file. 0 or a code.
int32_t SaveOverwritten(ArchiveFile* file, uint32_t at, uint64_t reach, Overwritten* saved);
// After a write that ended at `end` but reached further: the file's former length (or end,
// when longer) and, beyond end, the bytes that stood there. The file is left at end. 0 or a
// code.
int32_t RestoreBeyond(ArchiveFile* file, int32_t end, int32_t formerLength,
                      const Overwritten& saved);
// Puts the file back: its former length, and the bytes that stood where the entry went.
void RollBack(ArchiveHandle* handle, int32_t formerLength, uint16_t formerVolume,
              const Overwritten& saved);

// Writes an extra data block and points the record's extraOffset, extraLength and
// extraVolume at it: with commit, appended at dataEnd and the archive end committed;
// without, at the archive file's position. On failure the record is unchanged.
int32_t WriteExtraData(ArchiveHandle* handle, EntryRecord* record, const void* data,
                       uint16_t length, uint32_t commit);

}  // namespace arclha
