// Extracting an entry to a file: the exported ZipExtractFile, the preparation of its
// transfer, and the conversion of an entry's local DOS time to UTC.
#pragma once

#include <cstdint>

#include "codec/transfer.h"
#include "core/archive_state.h"
#include "core/entry_record.h"

namespace arclha {

// The most bytes one extraction writes.
constexpr int32_t kExtractOutputLimit = 0x7FFFFFF7;
constexpr uint16_t kOutputBufferSize = 32768;

// Checks the entry's method, positions the archive at its packed data, sets up the codec
// state and fills the job; afterwards the archive stands at the first byte the transfer
// reads. 0 or a code (-263 for a method the library does not carry out, 8, the seek's
// code). The caller releases job->codecState with FreeCodecState whatever the result.
int32_t PrepareExtractJob(ArchiveHandle* handle, const EntryRecord* entry, int32_t outputLimit,
                          const char* password, uint32_t computeCrc, TransferJob* job);

// The DOS date and time of the same moment in UTC as the given local DOS date and time;
// 1 January 1980 00:00 when the moment cannot be a DOS time.
void ToUtcDosTime(uint16_t dosDate, uint16_t dosTime, uint16_t* utcDate, uint16_t* utcTime);

// Builds the output path of an entry into out (kPathRoom characters): the destination
// directory as given, then with usePaths the entry's stored directory, then destName or the
// entry's name. What comes from the archive is placed below the destination whatever it
// holds: roots, drives and UNC prefixes are stripped, and empty, "." and ".." components
// (also those Windows would read as such) are dropped. 0, 206 when the path does not fit,
// or 123 when it names no file.
int32_t BuildExtractPath(const char* destDirectory, const EntryRecord* entry, const char* destName,
                         bool usePaths, char* out);

}  // namespace arclha
