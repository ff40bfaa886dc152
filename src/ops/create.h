// Creating a new archive, and the commit of one created over an existing file.
#pragma once

#include <cstdint>

#include "core/archive_state.h"

namespace arclha {

// An archive created over an existing file is written under a temporary name until it is
// complete: this puts it in the place of that file (the old file's permissions kept) and
// goes on with it under the archive's path. The caller holds the writer's lock, and the
// temporary holds a complete archive, written back. 0 (also when the archive was not created
// over a file), or a code with the old file in its place and the handle as before.
int32_t CommitCreatedArchive(ArchiveHandle* handle);

}  // namespace arclha
