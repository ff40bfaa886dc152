// Temporary files beside an archive: a packed copy, a new archive created over an existing
// file. Each is named after its archive ("<archive>.~<8 hex digits>.tmp") and locked by the
// writer that made it, so that a writer of the archive can tell the leftovers of a killed
// process (unlocked) from the files of a live one (locked), and never touches the
// temporaries of another archive.
#pragma once

#include <cstddef>

#include "io/archive_file.h"

namespace arclha {

// A new temporary path for the archive at `archive`: its own path, ".~", eight random hex
// digits and ".tmp". False when it does not fit `room`, passes the longest path the system
// takes, or the random source fails.
bool MakeTemporaryPath(const char* archive, char* out, size_t room);

// Creates a private file at a new temporary path of the archive (a few names are tried) and
// takes its writer's lock. 0, 80 when every name tried exists, or the creation's code;
// kNoTemporary when no temporary path can be made for the archive.
constexpr int32_t kNoTemporary = -1;
int32_t CreateTemporaryFile(const char* archive, uint16_t bufferSize, char* path, size_t room,
                            ArchiveFile** out);

// Deletes the temporaries of the archive that no live writer holds: files named as
// MakeTemporaryPath names them whose lock can be taken. Failures are passed over.
void RemoveStaleTemporaries(const char* archive);

}  // namespace arclha
