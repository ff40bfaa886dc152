// Rewriting a header read from an archive for a change: the fields the change names are
// taken from the record, every other byte stays as the archive stored it.
#pragma once

#include <cstdint>

#include "core/entry_record.h"

namespace arclha {

// The fields of a header that a change names.
constexpr uint32_t kHeaderPath = 1;        // the name and the directory
constexpr uint32_t kHeaderTime = 2;        // every field that holds the entry's time
constexpr uint32_t kHeaderAttributes = 4;  // the MS-DOS attributes

// A stored header rewritten for a change.
struct RewrittenHeader {
    uint8_t* bytes;  // the caller's to free (platform::Free)
    uint32_t length;
    uint8_t level;  // a level-3 header comes back at level 2
    uint16_t extHeadersSize;
};

// record->rawHeader with the fields of `changes` taken from the record, and everything else
// kept: extended headers of every type (Unix permissions and owners, Windows times,
// comments, those no reader here knows), the OS byte, level-0 extension areas and level-1
// extra bytes. The header CRC is computed anew where the header has one, the method
// identifier and the level stay (level 3 becomes level 2, which has a writer).
// 0; 206 when the path does not fit the header's size fields or a level-3 header does not
// fit level 2; 87 for a file entry without a name; 8; 13 when the stored bytes are no
// header whose extended headers can be walked.
int32_t RewriteStoredHeader(const EntryRecord* record, uint32_t changes, RewrittenHeader* out);

}  // namespace arclha
