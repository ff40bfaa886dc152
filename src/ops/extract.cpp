#include "ops/extract.h"

#include <cstring>

#include "arclha.h"
#include "codec/codec_table.h"
#include "codec/zip_cipher.h"
#include "core/method_numbers.h"
#include "core/volume.h"
#include "formats/formats.h"
#include "lha/lha_time.h"
#include "platform/platform.h"
#include "text/names.h"

namespace arclha {
namespace {

constexpr size_t kMaxPathChars = kPathRoom - 1;
constexpr int32_t kNoFileName = 123;  // the system's "invalid name": the path names no file
constexpr int32_t kFileExists = 80;
constexpr int kTempAttempts = 8;
// "~" and 7 characters of 32 (35 random bits): short, so that a temporary name fits beside
// nearly every target the system accepts, and a valid 8.3 name, so that it needs no alias.
constexpr size_t kTempRandomChars = 7;
constexpr size_t kTempNameLength = 1 + kTempRandomChars;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// A path being assembled in a buffer of kPathRoom characters.
struct PathText {
    char* text;
    size_t length;
    bool overflow;
};

void Put(PathText* path, const char* s, size_t n) {
    if (path->overflow || path->length + n > kMaxPathChars) {
        path->overflow = true;
        return;
    }
    std::memcpy(path->text + path->length, s, n);
    path->length += n;
    path->text[path->length] = 0;
}

void PutBackslash(PathText* path) {
    if (path->length == 0 || path->overflow) return;
    if (*CharFromEnd(path->text, 1) == '\\') return;
    Put(path, "\\", 1);
}

const char* ComponentEnd(const char* s) {
    while (*s != 0 && !IsSeparator(*s)) s = platform::CharNext(s);
    return s;
}

const char* SkipSeparators(const char* s) {
    while (IsSeparator(*s)) ++s;
    return s;
}

// "." and "..", and what Windows reads as one of them: a component of dots and spaces only.
bool IsDotComponent(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (s[i] != '.' && s[i] != ' ') return false;
    return true;
}

// Appends the components of a stored directory or name below what the path holds, joined by
// backslashes: a UNC prefix, a root and drive designators are stripped, empty and dot
// components dropped, so that nothing the archive holds can lead out of the destination.
// With trailingSeparator the result ends with a backslash when anything was appended.
void PutStoredPath(PathText* path, const char* stored, bool trailingSeparator) {
    const char* p = stored;
    if (IsSeparator(p[0]) && IsSeparator(p[1])) {
        // \\server\share\ (also the \\?\ and \\.\ prefixes): skip server and share.
        p = SkipSeparators(p);
        for (int part = 0; part < 2 && *p != 0; ++part) p = SkipSeparators(ComponentEnd(p));
    }
    bool first = true;
    while (*p != 0) {
        p = SkipSeparators(p);
        if (*p == 0) break;
        const char* start = p;
        const char* end = ComponentEnd(p);
        p = end;
        if (first) {
            // A drive designator, also a drive-relative one ("C:x").
            while (end - start >= 2 && start[1] == ':') start += 2;
        }
        size_t n = size_t(end - start);
        if (n == 0 || IsDotComponent(start, n)) continue;
        if (!first) Put(path, "\\", 1);
        Put(path, start, n);
        first = false;
    }
    if (trailingSeparator && !first) Put(path, "\\", 1);
}

// Creates a temporary file for the output beside the target, in the same folder, so that
// the final rename stays on one volume: an unpredictable name that is free when chosen.
// 206 when no temporary name fits the library's buffers or the system's path limit.
int32_t CreateTempBeside(const char* target, char* temp, ArchiveFile** file) {
    const size_t folder = size_t(LastPathComponent(target) - target);
    if (folder + kTempNameLength > kMaxPathChars) return ARCLHA_PATH_TOO_LONG;
    // Lower case and digits only: names that differ only in case are one name on Windows.
    static const char kSymbols[] = "0123456789abcdefghijklmnopqrstuv";
    std::memcpy(temp, target, folder);
    char* name = temp + folder;
    name[0] = '~';
    name[kTempNameLength] = 0;
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        uint8_t random[kTempRandomChars];
        if (!platform::RandomBytes(random, sizeof(random)))
            return SystemCode(ARCLHA_GENERAL_FAILURE);
        for (size_t i = 0; i < kTempRandomChars; ++i) name[1 + i] = kSymbols[random[i] & 31];
        // The platform has no create-new call with default security: a name that is taken
        // is passed over, and the next one drawn.
        platform::FileInfo info{};
        if (platform::FindFile(temp, &info)) continue;
        return CreateArchiveFile(temp, 0, kOutputBufferSize, file);
    }
    return kFileExists;
}

// Releases the job's codec state when the call ends, on every path.
struct CodecStateGuard {
    TransferJob* job;
    uint32_t method;
    ~CodecStateGuard() { FreeCodecState(&job->codecState, method, 0); }
};

// Closes the output file (without writing back) and removes the file at path, the
// temporary file or the target written directly, unless it was kept.
struct OutputGuard {
    ArchiveFile* file = nullptr;
    const char* path = nullptr;
    int32_t Close() {
        int32_t result = ARCLHA_OK;
        if (file != nullptr) result = CloseArchiveFile(file, false);
        file = nullptr;
        return result;
    }
    ~OutputGuard() {
        Close();
        if (path != nullptr) platform::DeleteFile(path);
    }
};

// The decoder of the entry's method: by the identifier its header stores, or for an entry
// this handle wrote without one, by its method number. Null when the library has none.
const CodecType* DecoderOf(const EntryRecord* entry) {
    if (entry->methodId[0] != 0) return FindDecoder(entry->methodId);
    // An LHA entry this handle compressed: its digit names the window.
    if (entry->method == kMethodLh5 && (entry->methodDigit == 6 || entry->methodDigit == 7)) {
        return FindDecoder(entry->methodDigit == 6 ? "-lh6-" : "-lh7-");
    }
    return FindCodec(entry->method, false);
}

bool IsFolderEntry(const EntryRecord* entry) {
    return entry->methodId[0] != 0 ? (entry->methodId[3] | 0x20) == 'd'
                                   : entry->methodDigit == 'd' - '0';
}

// A level-2 entry gets the very second its header stores; the others their local DOS time
// in UTC, at DOS resolution.
void SetOutputTime(platform::OsFile file, const EntryRecord* entry) {
    // A time that cannot be set is not an error: the data are what counts.
    if (entry->hasUnixTime) {
        platform::SetFileTime(file, UnixTimeToFileTime(entry->unixTime));
        return;
    }
    uint16_t date = 0;
    uint16_t time = 0;
    ToUtcDosTime(entry->dosDate, entry->dosTime, &date, &time);
    uint64_t fileTime = 0;
    if (platform::DosDateTimeToFileTime(date, time, &fileTime))
        platform::SetFileTime(file, fileTime);
}

// The target must be a path the system's file calls take: a rename may take a longer one
// (Wine's does) and leave a file that can be neither finished nor removed. A read-only file
// is not replaced, whether written over or renamed over (which Wine would allow). 0, 5 or
// 206.
int32_t CheckExtractTarget(const char* target) {
    platform::FileInfo standing{};
    if (platform::FindFile(target, &standing)) {
        if (standing.attributes & platform::kAttrReadOnly) return ARCLHA_ACCESS_DENIED;
    } else if (platform::LastError() == ARCLHA_PATH_TOO_LONG) {
        return ARCLHA_PATH_TOO_LONG;
    }
    return ARCLHA_OK;
}

// The data go to a temporary file (its path into temp) that replaces the target only once
// they are checked. Where no temporary name fits, the target is written directly: it is
// replaced at once, and a failure removes it. 0 or a code, with nothing replaced.
int32_t OpenExtractOutput(const char* target, char* temp, OutputGuard* output) {
    int32_t result = CreateTempBeside(target, temp, &output->file);
    if (result == ARCLHA_OK) {
        output->path = temp;
    } else if (result == ARCLHA_PATH_TOO_LONG) {
        result = CreateArchiveFile(target, 0, kOutputBufferSize, &output->file);
        if (result != ARCLHA_OK) return result;
        output->path = target;
    }
    return result;
}

// After the transfer: the output must hold the entry's bytes (its CRC and its size) and be
// on the disk within the limits, with the entry's time; then it is closed. *timeAfterClose
// is set where the close itself touches the time (a removable medium gives reserved space
// back). 0 or the first code.
int32_t FinishExtractOutput(const EntryRecord* entry, const TransferJob& job, OutputGuard* output,
                            bool* timeAfterClose) {
    int32_t result = ARCLHA_OK;
    if (job.crc != entry->crc && entry->packedSize != 0) result = ARCLHA_DATA_ERROR;
    if (result == ARCLHA_OK && uint32_t(job.outputCount) != entry->originalSize)
        result = ARCLHA_DATA_ERROR;
    if (result == ARCLHA_OK) result = FlushArchiveFile(output->file);
    if (result == ARCLHA_OK) {
        int32_t limit = MaxExtractSize();
        if (limit != 0 && job.outputCount >= limit)
            result = ARCLHA_EXTRACT_LIMIT;
        else if (AbortSignal() != 0)
            result = ARCLHA_ABORTED_BY_SIGNAL;
        else if (output->file->removable)
            *timeAfterClose = true;
        else
            SetOutputTime(output->file->osHandle, entry);
    }
    int32_t closed = output->Close();
    return result != ARCLHA_OK ? result : closed;
}

// The closed, checked output becomes the target: its time where the close would have
// changed it, the rename over the target, and the attributes last, so that a read-only
// entry has been written and renamed first. A failure leaves no output.
int32_t PlaceExtractOutput(const EntryRecord* entry, const char* target, const char* temp,
                           bool timeAfterClose, OutputGuard* output) {
    if (timeAfterClose) {
        platform::OsFile file = platform::OpenFile(output->path, true);
        if (file != platform::kNoFile) {
            SetOutputTime(file, entry);
            platform::CloseFile(file);
        }
    }
    if (output->path != target) {
        if (!platform::ReplaceFile(temp, target)) return SystemCode(ARCLHA_GENERAL_FAILURE);
        output->path = target;  // the temporary file is the target now
    }
    if (entry->attributes != 0 && !platform::SetFileAttributes(target, entry->attributes))
        return SystemCode(ARCLHA_GENERAL_FAILURE);
    output->path = nullptr;  // done: keep the file
    return ARCLHA_OK;
}

}  // namespace

int32_t BuildExtractPath(const char* destDirectory, const EntryRecord* entry, const char* destName,
                         bool usePaths, char* out) {
    PathText path{out, 0, false};
    out[0] = 0;
    if (destDirectory != nullptr) {
        Put(&path, destDirectory, std::strlen(destDirectory));
        PutBackslash(&path);
    }
    if (usePaths && entry->directory != nullptr) PutStoredPath(&path, entry->directory, true);
    if (destName != nullptr)
        Put(&path, destName, std::strlen(destName));
    else
        PutStoredPath(&path, entry->name, false);
    if (path.overflow) {
        out[0] = 0;
        return ARCLHA_PATH_TOO_LONG;
    }
    if (*LastPathComponent(out) == 0) return kNoFileName;
    return ARCLHA_OK;
}

void ToUtcDosTime(uint16_t dosDate, uint16_t dosTime, uint16_t* utcDate, uint16_t* utcTime) {
    uint64_t local = 0;
    uint64_t utc = 0;
    uint16_t date = 0;
    uint16_t time = 0;
    if (platform::DosDateTimeToFileTime(dosDate, dosTime, &local) &&
        platform::LocalFileTimeToFileTime(local, &utc) &&
        platform::FileTimeToDosDateTime(utc, &date, &time)) {
        *utcDate = date;
        *utcTime = time;
        return;
    }
    *utcDate = 0x21;  // 1 January 1980
    *utcTime = 0;
}

int32_t PrepareExtractJob(ArchiveHandle* handle, const EntryRecord* entry, int32_t outputLimit,
                          const char* password, uint32_t computeCrc, TransferJob* job) {
    job->codecState = nullptr;
    ArchiveState* state = handle->state;
    const ArchiveFormat* format = state->format;
    const bool zipEntries = format != nullptr && format->zipEntries;
    const bool enciphered = entry->encrypted != 0 && zipEntries;
    if (!enciphered) password = nullptr;
    if (int32_t(entry->originalSize) < outputLimit) outputLimit = int32_t(entry->originalSize);

    int32_t offset = int32_t(entry->dataOffset);
    const int32_t sought =
        VolumeSeek(handle, &state->file, entry->dataVolume, offset, platform::kSeekBegin, nullptr);
    if (sought != ARCLHA_OK) return sought;

    std::memset(job, 0, sizeof(*job));
    const CodecType* decoder = DecoderOf(entry);
    if (decoder == nullptr) return ARCLHA_METHOD_NOT_SUPPORTED;
    job->codec = decoder->run;
    job->zipCrc = zipEntries ? 1 : 0;
    int32_t inputSize = int32_t(entry->packedSize);
    if (enciphered) {
        // The 12-byte encryption header tells whether the password fits, and sets up the
        // keys for the data after it.
        if (password == nullptr || entry->packedSize < kCipherHeaderSize)
            return ARCLHA_INVALID_PASSWORD;
        uint8_t header[kCipherHeaderSize];
        const int32_t r = ReadArchiveDataExact(handle, &state->file, header, kCipherHeaderSize);
        if (r != ARCLHA_OK) return r;
        if (CheckCipherHeader(job->keys, password, entry->crc, header) != ARCLHA_OK)
            return ARCLHA_INVALID_PASSWORD;
        inputSize -= int32_t(kCipherHeaderSize);
    }

    if (decoder->stateSize != nullptr) {
        job->codecState = platform::AllocZeroed(decoder->stateSize(decoder->param));
        if (job->codecState == nullptr) return ARCLHA_NO_MEMORY;
        if (decoder->init != nullptr) {
            const int32_t r = decoder->init(job->codecState, decoder->param);
            if (r != ARCLHA_OK) return r;
        }
    }
    job->computeCrc = computeCrc;
    job->password = password;
    job->inputSize = inputSize;
    job->outputLimit = outputLimit;
    return ARCLHA_OK;
}

}  // namespace arclha

using namespace arclha;

extern "C" int32_t ARCLHA_CALL ZipExtractFile(ARCLHA_HANDLE handleValue, const char* name,
                                              uint32_t index, const char* destDirectory,
                                              const char* destName, uint32_t usePaths,
                                              const char* password) {
    auto* handle = reinterpret_cast<ArchiveHandle*>(handleValue);
    if (handle == nullptr || handle->state == nullptr || handle->state->file == nullptr)
        return ARCLHA_INVALID_PARAMETER;
    ArchiveState* state = handle->state;
    uint16_t entryIndex = name != nullptr ? FindEntryByName(state, name) : uint16_t(index);
    if (entryIndex >= state->entryCount) return ARCLHA_INVALID_PARAMETER;
    const EntryRecord* entry = EntryAt(state, entryIndex);

    // The library creates no folders and no links: a folder entry (by its attribute, or a
    // "-lhd-" entry, which Unix and OS-9 tools write without the attribute) and a symbolic
    // link extract to nothing.
    if ((entry->attributes & platform::kAttrDirectory) != 0 || IsFolderEntry(entry) ||
        entry->isLink != 0)
        return ARCLHA_OK;
    // A size beyond 32 bits cannot be counted by the transfer, nor written as one file here.
    if (entry->sizeOver32 != 0) return ARCLHA_FILE_TOO_LARGE;

    char target[kPathRoom];
    int32_t result = BuildExtractPath(destDirectory, entry, destName, usePaths != 0, target);
    if (result != ARCLHA_OK) return result;
    // An entry of a method the library does not carry out is refused also when it holds
    // no data, so that it never gives a file.
    const CodecType* decoder = DecoderOf(entry);
    if (decoder == nullptr) return ARCLHA_METHOD_NOT_SUPPORTED;
    SetProgress(handle->progress, 100, 0);

    // Everything that needs no output is checked before anything is created, so that a
    // failure leaves the output path as it was.
    TransferJob job{};
    CodecStateGuard codecGuard{&job, entry->method};
    const bool hasData = int32_t(entry->packedSize) > 0;
    if (hasData) {
        result = PrepareExtractJob(handle, entry, kExtractOutputLimit, password, 1, &job);
        if (result != ARCLHA_OK) return result;
    }
    // The output must have the entry's size as well as its CRC. Stored data are as long as
    // what is stored; a decoder whose stream ends by itself gets one byte of room beyond
    // the size, so that data that decode to more show.
    if (decoder->stateSize == nullptr) {
        if (uint32_t(job.inputSize) != entry->originalSize) return ARCLHA_DATA_ERROR;
    } else if (!decoder->endsBySize && job.outputLimit >= 0 &&
               job.outputLimit < kExtractOutputLimit) {
        ++job.outputLimit;
    }

    result = CheckExtractTarget(target);
    if (result != ARCLHA_OK) return result;
    char temp[kPathRoom];
    OutputGuard output;
    result = OpenExtractOutput(target, temp, &output);
    if (result != ARCLHA_OK) return result;

    if (hasData) {
        TransferSource input = ArchiveSource(&state->file);
        TransferSink sink = FileSink(&output.file, WriteArchiveExact);
        result = RunTransfer(handle, &input, &sink, &job);
    }
    bool timeAfterClose = false;
    if (result == ARCLHA_OK) result = FinishExtractOutput(entry, job, &output, &timeAfterClose);
    if (result != ARCLHA_OK) return result;
    return PlaceExtractOutput(entry, target, temp, timeAfterClose, &output);
}
