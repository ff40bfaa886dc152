/*
 * Sends header and trailer work for an archive to the row of function pointers that matches its
 * archiveType. The row is looked up again on each call, so a changed archiveType takes effect at
 * once. Writing a header also relies on the record's headerOffset and headerPending, which decide
 * whether the header already in the file can be kept.
 */
#include "formats/formats.h"

#include "arclha.h"
#include "formats/arc.h"
#include "formats/zip.h"
#include "lha/header_writer.h"

namespace arclha {

const ArchiveFormat* FormatOf(int32_t archiveType) {
    static const ArchiveFormat* const kFormats[] = {&kArcFormat, &kPakFormat, &kZipFormat,
                                                    &kLhaFormat, &kArcNoTrailerFormat};
    // A format is found only when its row is in this list; the first row with the type wins.
    for (const ArchiveFormat* format : kFormats)
        if (format->archiveType == archiveType) return format;
    return nullptr;
}

int32_t CheckEntryHeader(const ArchiveState* state, const EntryRecord* record) {
    const ArchiveFormat* format = FormatOf(state->archiveType);
    return format != nullptr ? format->checkHeader(state, record) : ARCLHA_INVALID_PARAMETER;
}

uint32_t EntryHeaderLength(const ArchiveState* state, const EntryRecord* record) {
    const ArchiveFormat* format = FormatOf(state->archiveType);
    return format != nullptr ? format->headerLength(state, record) : 0;
}

uint32_t TrailerRecordSize(const ArchiveState* state, const EntryRecord* record) {
    const ArchiveFormat* format = FormatOf(state->archiveType);
    return format != nullptr ? format->trailerRecordSize(state, record) : 0;
}

int32_t WriteEntryHeader(ArchiveHandle* handle, ArchiveFile** file, EntryRecord* record,
                         uint32_t flags) {
    const ArchiveState* state = handle->state;
    const ArchiveFormat* format = FormatOf(state->archiveType);
    if (format == nullptr) return ARCLHA_INVALID_PARAMETER;
    const int32_t position = ArchiveFilePosition(*file);
    // Both conditions are needed: a pending header has to be written again even at its old place,
    // and a clean one is not yet present at a new place. An ARC record with headerOffset 100 and
    // the file at 100 just moves on to 129.
    if (record->headerPending == 0 && uint32_t(position) == record->headerOffset) {
        // The header there is the record's own: step over it.
        const uint32_t length = format->writtenLength != nullptr
                                    ? format->writtenLength(state, record)
                                    : format->headerLength(state, record);
        return SeekArchiveTo(*file, position + int32_t(length));
    }
    const int32_t result = format->writeHeader(handle, file, record, flags);
    if (result == ARCLHA_OK) record->headerPending = 0;
    return result;
}

bool HidesNewHeaders(const ArchiveState* state) {
    const ArchiveFormat* format = FormatOf(state->archiveType);
    return format != nullptr && format->revealHeader != nullptr;
}

int32_t RevealEntryHeader(ArchiveHandle* handle, ArchiveFile** file, EntryRecord* record) {
    const ArchiveFormat* format = FormatOf(handle->state->archiveType);
    if (format == nullptr || format->revealHeader == nullptr) return ARCLHA_OK;
    return format->revealHeader(file, record);
}

int32_t WriteArchiveTrailer(ArchiveHandle* handle, ArchiveFile** file,
                            EntryRecord* const* records) {
    const ArchiveFormat* format = FormatOf(handle->state->archiveType);
    return format != nullptr ? format->writeTrailer(handle, file, records)
                             : ARCLHA_INVALID_PARAMETER;
}

int32_t CheckLocalHeaders(ArchiveHandle* handle) {
    ArchiveState* state = handle->state;
    if (state->headersChecked != 0) return ARCLHA_OK;
    const ArchiveFormat* format = FormatOf(state->archiveType);
    // A format with its own check has to set headersChecked itself, as CheckZipLocalHeaders does.
    // The flag is set below only for types without a check, unknown types included.
    if (format != nullptr && format->checkLocalHeaders != nullptr)
        return format->checkLocalHeaders(handle);
    state->headersChecked = 1;
    return ARCLHA_OK;
}

}  // namespace arclha
