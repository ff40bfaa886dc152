// Adding a file: a first header at the archive's end, the data through the encoder (or
// stored when that does not make them smaller), the final header over the first, and the
// commit of the new end. A failure leaves the archive file byte for byte as it was.
#include "ops/add.h"

#include <cstring>
#include <memory>

#include "arclha.h"
#include "codec/codec_table.h"
#include "codec/transfer.h"
#include "codec/zip_cipher.h"
#include "core/archive_writer.h"
#include "core/method_numbers.h"
#include "core/volume.h"
#include "formats/formats.h"
#include "io/archive_file.h"
#include "ops/archive_end.h"
#include "ops/entry_writes.h"
#include "ops/writing_call.h"
#include "platform/platform.h"
#include "text/names.h"

namespace arclha {
namespace {

constexpr int32_t kAddOutputLimit = 0x7FFFFFF7;
constexpr uint16_t kSourceBufferSize = 32768;
constexpr int32_t kFileTooLarge = 223;
// Room the first pass may take beyond the source's size before the stored re-pass.
constexpr uint64_t kHeaderRoom = 4096;

struct SourceFile {
    ArchiveFile* file = nullptr;
    ~SourceFile() {
        if (file != nullptr) CloseArchiveFile(file, false);
    }
};

bool SameFile(const char* sourcePath, const ArchiveState* state) {
    if (CompareNames(sourcePath, state->path, -1, true) == 0) return true;
    // The same file under another spelling of its path (a link, a relative path).
    platform::FileIdentity source{};
    return platform::GetPathIdentity(sourcePath, &source) && source.volume == state->seen.volume &&
           source.index == state->seen.index;
}

int32_t RunPass(ArchiveHandle* handle, SourceFile* source, EntryRecord* record, uint32_t method,
                int32_t outputLimit, TransferJob* job) {
    const CodecType* type = FindCodec(method, true);
    if (type == nullptr) return ARCLHA_METHOD_NOT_SUPPORTED;
    CodecState codec;
    const int32_t r = codec.Start(type, record->methodDigit);
    if (r != ARCLHA_OK) return r;
    std::memset(job, 0, sizeof *job);
    job->codec = type->run;
    job->codecState = codec.get();
    job->computeCrc = 1;
    job->crcOfInput = 1;
    const ArchiveFormat* format = handle->state->format;
    job->zipCrc = format != nullptr && format->zipEntries ? 1 : 0;
    job->inputSize = int32_t(record->originalSize);
    job->outputLimit = outputLimit;
    SetProgress(handle->progress, 100, 0);
    TransferSource input = FileSource(&source->file);
    TransferSink output = ArchiveSink(&handle->state->file);
    return RunTransfer(handle, &input, &output, job);
}

// The encoder's method number of the record: the -lh5- family's digit picks the window.
uint32_t EncoderMethod(const EntryRecord* record) {
    if (record->method != kMethodLh5) return record->method;
    if (record->methodDigit == 6) return kMethodLh6;
    if (record->methodDigit == 7) return kMethodLh7;
    return kMethodLh5;
}

// The data pass: compressed, then stored again when that did not make them smaller.
int32_t WriteData(ArchiveHandle* handle, SourceFile* source, EntryRecord* record) {
    ArchiveState* state = handle->state;
    TransferJob job;
    // The store codec takes every room as filled: the limit is what cuts it.
    const int32_t limit =
        record->method == kMethodStored ? int32_t(record->originalSize) : kAddOutputLimit;
    int32_t r = RunPass(handle, source, record, EncoderMethod(record), limit, &job);
    if (r != ARCLHA_OK) return r;
    // An enciphered entry's packed data begin with its 12-byte encryption header.
    const uint32_t cipherHeader = record->encrypted != 0 ? kCipherHeaderSize : 0;
    record->packedSize = uint32_t(job.outputCount) + cipherHeader;
    if (record->method != kMethodStored && job.outputCount >= int32_t(record->originalSize)) {
        record->method = kMethodStored;
        record->methodDigit = 0;
        record->packedSize = record->originalSize + cipherHeader;
        r = SeekArchiveTo(source->file, 0);
        if (r == ARCLHA_OK)
            r = SeekArchiveTo(state->file, int32_t(record->dataOffset + cipherHeader));
        if (r == ARCLHA_OK)
            r = RunPass(handle, source, record, kMethodStored, int32_t(record->originalSize), &job);
        if (r != ARCLHA_OK) return r;
    }
    record->crc = job.crc;
    return ARCLHA_OK;
}

// The last step of an add: in an archive that was opened, the data and the final header
// reach the disk before the one byte that makes the entry part of it, so that not even a
// power failure can reveal an entry whose bytes never arrived. An archive this handle
// created is written back to the disk by its pack (one created over a file is no reader's
// until then), which spares each add the wait. Leaves the file at `end`.
int32_t RevealNewEntry(ArchiveHandle* handle, EntryRecord* record, int32_t end) {
    ArchiveState* state = handle->state;
    if (handle->mode != kModeCreated && !platform::FlushFile(state->file->osHandle))
        return SystemCode(ARCLHA_WRITE_FAULT);
    int32_t r = RevealEntryHeader(handle, &state->file, record);
    if (r == ARCLHA_OK) r = WriteBackArchiveFile(state->file);
    if (r == ARCLHA_OK) r = SeekArchiveTo(state->file, end);
    return r;
}

}  // namespace

int32_t ValidateMethod(const ArchiveFormat* format, uint32_t method) {
    if (format == nullptr || method == 0) return ARCLHA_INVALID_PARAMETER;
    for (const uint32_t* accepted = format->methods; accepted != nullptr && *accepted != 0;
         ++accepted)
        if (*accepted == method) return ARCLHA_OK;
    return ARCLHA_INVALID_PARAMETER;
}

uint32_t DefaultMethod(const ArchiveFormat* format) {
    return format != nullptr ? format->defaultMethod : kMethodDefault;
}

void ToLocalDosTime(uint16_t dosDate, uint16_t dosTime, uint16_t* localDate, uint16_t* localTime) {
    uint64_t utc = 0;
    uint64_t local = 0;
    if (!platform::DosDateTimeToFileTime(dosDate, dosTime, &utc) ||
        !platform::FileTimeToLocalFileTime(utc, &local) ||
        !platform::FileTimeToDosDateTime(local, localDate, localTime)) {
        *localDate = 0x21;
        *localTime = 0;
    }
}

namespace {

// The record's sizes, time, attributes and volume from the source file as the system
// lists it. 0 or a code (223 for a source longer than 32 bits can count).
int32_t DescribeSource(const ArchiveState* state, const char* sourcePath, bool enciphered,
                       EntryRecord* record) {
    platform::FileInfo info{};
    if (!platform::FindFile(sourcePath, &info)) return SystemCode(ARCLHA_ACCESS_DENIED);
    // The sizes of an entry are 32-bit: a longer file would be stored cut short.
    if (info.size > UINT32_MAX) return kFileTooLarge;
    uint16_t utcDate = 0;
    uint16_t utcTime = 0;
    if (!platform::FileTimeToDosDateTime(info.lastWriteTime, &utcDate, &utcTime))
        return SystemCode(ARCLHA_INVALID_PARAMETER);
    if (utcDate == 0xFFFF && utcTime == 0xFFFF) utcDate = utcTime = 0;
    ToLocalDosTime(utcDate, utcTime, &record->dosDate, &record->dosTime);
    // A level-2 header keeps the source's time to the second (a DOS time has 2 s steps).
    constexpr uint64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 as a FILETIME
    const uint64_t seconds = (info.lastWriteTime - kUnixEpoch) / 10000000u;
    if (record->headerLevel == 2 && info.lastWriteTime >= kUnixEpoch && seconds <= UINT32_MAX) {
        record->unixTime = uint32_t(seconds);
        record->hasUnixTime = 1;
    }
    record->attributes = uint16_t(info.attributes);
    record->originalSize = uint32_t(info.size);
    record->encrypted = enciphered ? 1 : 0;
    record->headerVolume = state->currentVolume;
    return ARCLHA_OK;
}

// The method the entry is written with: stored when it is empty, the row's default for
// method 1, and refused unless the library has its encoder. 0 or -263.
int32_t ChooseMethod(const ArchiveFormat* format, EntryRecord* record) {
    if (record->originalSize == 0) {
        record->method = kMethodStored;
    } else if (record->method == kMethodDefault) {
        record->method = DefaultMethod(format);
    }
    const bool lha = format != nullptr && format->archiveType == kTypeLha;
    if (lha && (record->method == kMethodLh6 || record->method == kMethodLh7)) {
        // Written as the family's method 15 with its digit, as a reader finds it.
        record->methodDigit = record->method == kMethodLh6 ? 6 : 7;
        record->method = kMethodLh5;
        return ARCLHA_OK;
    }
    if (record->method != kMethodStored && record->method != kMethodLh5)
        return ARCLHA_METHOD_NOT_SUPPORTED;
    if (record->method == kMethodLh5) record->methodDigit = 5;
    return ARCLHA_OK;
}

}  // namespace

int32_t WriteNewEntry(ArchiveHandle* handle, EntryRecord* record, const char* sourcePath,
                      const char* password, const void* extra, uint16_t extraLength,
                      bool* skipped) {
    ArchiveState* state = handle->state;
    *skipped = false;
    const ArchiveFormat* format = state->format;
    if (format == nullptr || !format->zipEntries) password = nullptr;
    if (SameFile(sourcePath, state)) {
        *skipped = true;
        return ARCLHA_OK;
    }
    {
        const int32_t checked = CheckLocalHeaders(handle);
        if (checked != ARCLHA_OK) return checked;
    }

    SourceFile source;
    int32_t r = OpenArchiveFile(sourcePath, 0, kSourceBufferSize, &source.file);
    if (r != ARCLHA_OK) return r;
    r = DescribeSource(state, sourcePath, password != nullptr, record);
    if (r == ARCLHA_OK) r = ChooseMethod(state->format, record);
    if (r != ARCLHA_OK) return r;
    // A header that could not be read back is refused before anything is written.
    r = CheckEntryHeader(state, record);
    if (r != ARCLHA_OK) return r;

    const int32_t formerLength = state->file->logicalSize;
    const uint16_t formerVolume = state->currentVolume;
    Overwritten saved;
    const uint64_t reach =
        kHeaderRoom + extraLength + uint64_t(record->originalSize) + record->originalSize / 8;
    r = SaveOverwritten(state->file, state->dataEnd, reach, &saved);
    if (r == ARCLHA_OK) r = SeekArchiveTo(state->file, int32_t(state->dataEnd));
    // Until its data and final header are in the file the entry stays hidden from a reader's
    // scan, which stops at its header as at the archive's end: killed at any moment, the add
    // leaves the archive as it was or with the entry whole.
    const uint32_t hidden = HidesNewHeaders(state) ? kHeaderHidden : 0;
    if (r == ARCLHA_OK)
        r = WriteEntryHeader(handle, &state->file, record,
                             (extra == nullptr ? kHeaderCopyExtra : 0) | hidden);
    if (r == ARCLHA_OK && extra != nullptr && extraLength > 0)
        r = WriteExtraData(handle, record, extra, extraLength, 0);
    if (r == ARCLHA_OK) {
        record->dataOffset = uint32_t(ArchiveFilePosition(state->file));
        record->dataVolume = state->currentVolume;
        // A provisional encryption header keeps the data's place; the final one, with the
        // CRC, is written when the data are enciphered.
        uint32_t keys[3] = {};
        if (record->encrypted != 0) r = WriteCipherHeader(handle, &state->file, keys, password, 0);
        keys[0] = keys[1] = keys[2] = 0;
        if (r == ARCLHA_OK) r = WriteData(handle, &source, record);
    }
    int32_t end = 0;
    if (r == ARCLHA_OK) {
        end = ArchiveFilePosition(state->file);
        record->headerPending = 1;
        r = SeekArchiveTo(state->file, int32_t(record->headerOffset));
    }
    if (r == ARCLHA_OK) r = WriteEntryHeader(handle, &state->file, record, hidden);
    if (r == ARCLHA_OK && record->encrypted != 0)
        r = EncipherEntryData(handle, &state->file, record, password, 0);
    if (r == ARCLHA_OK) r = SeekArchiveTo(state->file, end);
    // A compressed pass that was stored again left its longer output behind the entry.
    if (r == ARCLHA_OK) r = RestoreBeyond(state->file, end, formerLength, saved);
    // The entry counts once its bytes are in the file.
    if (r == ARCLHA_OK) r = WriteBackArchiveFile(state->file);
    if (r == ARCLHA_OK && hidden != 0) r = RevealNewEntry(handle, record, end);
    if (r == ARCLHA_OK) {
        r = CommitArchiveEnd(handle, &state->file, extra != nullptr ? int32_t(extraLength) : 0,
                             int32_t(TrailerRecordSize(state, record) & 0xFFFF), 0);
    }
    if (r != ARCLHA_OK) RollBack(handle, formerLength, formerVolume, saved);
    return r;
}

namespace {

// The directory part of the archive path, without its drive and one leading backslash, with
// backslashes as separators, into `directory` (kPathRoom bytes). 0 or 206.
int32_t ArchiveDirectoryOf(const char* archivePath, char* directory) {
    if (archivePath == nullptr) return ARCLHA_OK;
    const char* start =
        (archivePath[0] != 0 && archivePath[1] == ':') ? archivePath + 2 : archivePath;
    const char* last = nullptr;
    for (const char* s = start; *s != 0; s = platform::CharNext(s))
        if (*s == '\\' || *s == '/') last = s;
    if (last == nullptr) return ARCLHA_OK;
    if (*start == '\\' || *start == '/') ++start;
    size_t length = size_t(last + 1 - start);
    if (last + 1 <= start) length = 0;
    if (length > size_t(kDirectoryRoom - 1)) return ARCLHA_PATH_TOO_LONG;
    std::memcpy(directory, start, length);
    for (char* s = directory; *s != 0; s = const_cast<char*>(platform::CharNext(s)))
        if (*s == '/') *s = '\\';
    return ARCLHA_OK;
}

// The name an entry gets from its source path when the host gives none: the last component
// (of the short form, where the format keeps short names and the system has one), into
// `name` (kPathRoom bytes, zero-filled).
void StoredNameOf(const ArchiveFormat* format, const char* sourcePath, char* name) {
    const char* from = sourcePath;
    char shortPath[kPathRoom];
    if (format->shortNames) {
        // The short form names the entry; without one, the long name does.
        const uint32_t n = platform::GetShortPathName(sourcePath, shortPath, sizeof shortPath);
        if (n > 0 && n < sizeof shortPath) from = shortPath;
    }
    const char* last = LastPathComponent(from);
    const size_t length = strnlen(last, kNameRoom - 1);
    std::memcpy(name, last, length);
}

// What ZipAddFileEx adds, once its arguments are checked.
struct NewEntry {
    const char* sourcePath;
    const char* storedName;
    const char* directory;
    uint32_t method;
    uint8_t level;
    const char* password;
    const void* extra;
    uint16_t extraLength;
};

// Appends the record to the table and writes the entry; the table stays true to the file
// when nothing was written (the source is the archive itself) or the write failed.
int32_t AddEntry(ArchiveHandle* handle, const NewEntry& entry) {
    ArchiveState* state = handle->state;
    EntryRecordPtr record(AllocEntryRecord());
    if (!record) return ARCLHA_NO_MEMORY;
    InitEntryRecord(record.get(), 1, 1, entry.storedName, entry.level);
    record->method = entry.method;
    if (entry.directory[0] != 0 && SetRecordDirectory(record.get(), entry.directory) != ARCLHA_OK)
        return ARCLHA_NO_MEMORY;
    EntryRecord* added = record.get();
    if (InsertEntry(state, kNoEntry, added) != ARCLHA_OK) return ARCLHA_NO_MEMORY;
    record.release();  // the table owns it now

    bool skipped = false;
    const int32_t r = WriteNewEntry(handle, added, entry.sourcePath, entry.password, entry.extra,
                                    entry.extraLength, &skipped);
    if (r != ARCLHA_OK || skipped) RemoveEntry(state, uint16_t(state->entryCount - 1));
    return r;
}

}  // namespace
}  // namespace arclha

extern "C" {

int32_t ARCLHA_CALL ZipAddFileEx(ARCLHA_HANDLE host, const char* sourcePath,
                                 const char* archivePath, const char* storedName, uint32_t method,
                                 const char* password, const void* extra, uint32_t extraLength,
                                 uint32_t headerLevel) {
    using namespace arclha;
    ArchiveHandle* handle = reinterpret_cast<ArchiveHandle*>(host);
    char directory[kPathRoom] = {};
    char name[kPathRoom] = {};
    NewEntry entry{sourcePath,
                   storedName,
                   directory,
                   method,
                   uint8_t(headerLevel & 0xFF),
                   password,
                   extra,
                   uint16_t(extraLength & 0xFFFF)};
    const auto checks = [&] {
        const ArchiveFormat* format = handle->state->format;
        if (sourcePath == nullptr) return ARCLHA_INVALID_PARAMETER;
        if (ValidateMethod(format, method) != ARCLHA_OK) return ARCLHA_INVALID_PARAMETER;
        // Levels above 2 have no writer; extra data between an LHA header and its data would
        // make the entry unreadable to every LHA reader.
        if (entry.level != 255 && entry.level > 2) return ARCLHA_INVALID_PARAMETER;
        if (extra == nullptr || entry.extraLength == 0) entry.extra = nullptr;
        if (format == nullptr) return ARCLHA_INVALID_PARAMETER;
        if (entry.extra != nullptr && format->extraPlace == ExtraPlace::kNone)
            return ARCLHA_INVALID_PARAMETER;
        const int32_t r = ArchiveDirectoryOf(archivePath, directory);
        if (r != ARCLHA_OK) return r;
        if (storedName == nullptr) {
            StoredNameOf(format, sourcePath, name);
            entry.storedName = name;
        }
        return ARCLHA_OK;
    };
    return RunChange(handle, checks, [&] { return AddEntry(handle, entry); });
}

int32_t ARCLHA_CALL ZipAddFile(ARCLHA_HANDLE handle, const char* sourcePath,
                               const char* archivePath, const char* storedName, uint32_t method,
                               const char* password, const void* extra, uint32_t extraLength) {
    return ZipAddFileEx(handle, sourcePath, archivePath, storedName, method, password, extra,
                        extraLength, 0xFFFFFFFFu);
}

}  // extern "C"
