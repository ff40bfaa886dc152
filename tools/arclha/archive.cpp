/*
 * Wraps the library's open, query, pack and close calls for a command-line tool and turns failures
 * into messages and exit codes. OpenedArchive owns one handle: Open or OpenSelected fills it,
 * EntryCount and ReadEntry query it, and Close or the destructor gives it back. Numbers arrive
 * from the library as raw little-endian bytes and are put together by one helper. A separate check
 * compares the end of the last entry with the size of the file to find an archive that was cut
 * short.
 */
#include "archive.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "commands.h"
#include "messages.h"
#include "progress.h"
#include "text.h"

namespace tool {
namespace {

// Works byte by byte from the top, so neither alignment nor the machine's byte order matters: the
// bytes 34 12 with width 2 give 0x1234. The width must not exceed 4, or the high bytes are lost.
uint32_t Le(const uint8_t* p, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

// True when the bytes that follow the last entry (remaining of them in the file, the first
// `length` at bytes) are the start of a header that the file ends inside: its method
// identifier "-xxx-" at byte 2 and its size (byte 0 plus 2 at levels 0 and 1, the first two
// bytes at level 2) beyond the end. An end mark (0) or padding (0x1A) is no header.
bool IsCutHeader(const uint8_t* bytes, size_t length, uint64_t remaining) {
    // The length is tested first because bytes[0] means nothing when no byte was read; that case
    // counts as not cut.
    if (length == 0 || bytes[0] == 0 || bytes[0] == 0x1A) return false;
    // Too short to hold the closing dash at byte 6, so a start that is neither end mark nor
    // padding is taken for a cut header.
    if (length < 7) return true;
    if (bytes[2] != '-' || bytes[6] != '-') return false;
    // The identifier is there but the level at byte 20 is not, so the size cannot be worked out
    // and the header counts as cut.
    if (length <= 20) return true;
    // At level 0 with 0x20 in byte 0 the header takes 32 + 2 = 34 bytes; if only 30 remain, it is
    // cut.
    const uint64_t size = bytes[20] == 2 ? uint64_t(Le(bytes, 2)) : uint64_t(bytes[0]) + 2;
    return size > remaining;
}

}  // namespace

void ReportOpenFailure(const char* path, int32_t code) {
    std::error_code ec;
    // Asked first, so that a folder gets its own message whatever code the library returned. The
    // error_code form does not throw when the path cannot be examined; it answers false, and the
    // code decides.
    if (std::filesystem::is_directory(path, ec)) {
        ReportProblem("cannot open " + Quoted(path), "it is a folder, not an archive");
        return;
    }
    // A header that fails its checks or that the file ends inside fails the whole open; the
    // library cannot tell the two apart, so the message names both.
    if (code == ARCLHA_BAD_ARCHIVE) {
        ReportProblem("cannot open " + Quoted(path),
                      "bad archive data: a header is damaged or cut short");
        return;
    }
    ReportFailure("cannot open " + Quoted(path), code);
}

bool ReportIfCutShort(const char* path, uint16_t count, const EntryInfo& last) {
    // Without entries the contents of last mean nothing.
    if (count == 0) return false;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return false;
    // Widened before adding, because two 32-bit values can add up to more than 32 bits hold.
    const uint64_t end = uint64_t(last.dataOffset) + last.packedSize;
    bool cut = end > size;
    // An archive that stops exactly at the end of its last entry is accepted, even without an end
    // mark.
    if (!cut && end < size) {
        // What follows the last entry: an end mark, padding, or a header the file ends in.
        uint8_t tail[32] = {};
        // Stays 0 when the file cannot be opened or positioned, and IsCutHeader then answers
        // false: no verdict without evidence.
        size_t length = 0;
        if (std::FILE* file = std::fopen(path, "rb")) {
            if (std::fseek(file, long(end), SEEK_SET) == 0)
                length = std::fread(tail, 1, sizeof tail, file);
            std::fclose(file);
        }
        cut = IsCutHeader(tail, length, size - end);
    }
    if (!cut) return false;
    ReportProblem(Quoted(path), "the archive is cut short (truncated) after " +
                                    std::to_string(count) + (count == 1 ? " entry" : " entries"));
    return true;
}

// Fetches the count and the last entry's position and packed size, then leaves the decision to the
// other overload. A failed query gives false without a message, so false does not prove the
// archive complete.
bool ReportIfCutShort(ARCLHA_HANDLE handle, const char* path) {
    uint8_t value[4] = {};
    if (ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, value, 2, nullptr) != ARCLHA_OK)
        return false;
    const uint16_t count = uint16_t(Le(value, 2));
    if (count == 0) return false;
    // Only the two fields that the other overload reads are filled in.
    EntryInfo last;
    // Entries are numbered from 0, so with a count of 3 the last is 2. The zero test above keeps
    // this from wrapping to 65535.
    const uint16_t index = uint16_t(count - 1);
    if (ZipGetFileInfo(handle, nullptr, nullptr, index, ARCLHA_FILE_DATA_OFFSET, value, 4,
                       nullptr) != ARCLHA_OK)
        return false;
    last.dataOffset = Le(value, 4);
    if (ZipGetFileInfo(handle, nullptr, nullptr, index, ARCLHA_FILE_PACKED_SIZE, value, 4,
                       nullptr) != ARCLHA_OK)
        return false;
    last.packedSize = Le(value, 4);
    return ReportIfCutShort(path, count, last);
}

// Takes over the handle: it is closed whether packing worked or not, so the caller must not use or
// close it afterwards.
int PackAndClose(ARCLHA_HANDLE handle, ArclhaProgressBlock* block, const char* archivePath) {
    int32_t r = ARCLHA_OK;
    {
        // The inner block ends the bar's life before the archive is closed and before a message is
        // printed.
        ProgressBar bar(block, block != nullptr && ProgressWanted());
        bar.Start("packing");
        r = ZipPack(handle);
        bar.Stop();
    }
    const int32_t closed = ZipClose(handle);
    // A packing error is reported ahead of a closing error, and only one of them is shown.
    if (r != ARCLHA_OK) {
        ReportFailure("cannot pack " + Quoted(archivePath), r);
        return kExitFailed;
    }
    if (closed != ARCLHA_OK) {
        ReportFailure("cannot close " + Quoted(archivePath), closed);
        return kExitFailed;
    }
    return kExitOk;
}

OpenedArchive::~OpenedArchive() {
    // The result is lost here, so a caller who needs to know whether closing worked has to call
    // Close itself.
    Close();
}

int32_t OpenedArchive::Open(const char* path, uint32_t mode, ArclhaProgressBlock* progress) {
    // An object can be used for one archive after another; the result of closing the earlier one
    // is dropped.
    Close();
    return ZipOpen(path, &handle_, mode, progress);
}

int32_t OpenedArchive::Close() {
    if (handle_ == nullptr) return ARCLHA_OK;
    const int32_t result = ZipClose(handle_);
    // Cleared even when closing failed, so a later Close or the destructor does not pass the same
    // handle on again.
    handle_ = nullptr;
    return result;
}

// The count is set on failure too, from a buffer that starts at zero, so the return code has to be
// checked first.
int32_t OpenedArchive::EntryCount(uint16_t* count) const {
    uint8_t value[2] = {0, 0};
    const int32_t r = ZipGetInfo(handle_, ARCLHA_ARCHIVE_ENTRY_COUNT, value, 2, nullptr);
    *count = uint16_t(Le(value, 2));
    return r;
}

// Returns an exit code and has already reported any failure. When reading fails after the opening,
// the archive stays open until Close or the destructor.
int OpenedArchive::OpenSelected(const char* path, const std::vector<std::string>& names,
                                bool bareNames, ArclhaProgressBlock* progress, uint16_t* count,
                                Selection* selection) {
    int32_t r = Open(path, 0, progress);
    if (r != ARCLHA_OK) {
        ReportOpenFailure(path, r);
        return kExitFailed;
    }
    *count = 0;
    r = EntryCount(count);
    // Runs only when the count was read, so a failed query reaches the report below with its own
    // code.
    if (r == ARCLHA_OK) r = SelectEntries(handle_, *count, names, bareNames, selection);
    if (r != ARCLHA_OK) {
        ReportFailure("cannot read " + Quoted(path), r);
        return kExitFailed;
    }
    return kExitOk;
}

int32_t OpenedArchive::ReadEntry(uint16_t index, EntryInfo* info) {
    // The record is the directory's length + 302 bytes; the largest buffer a call can name
    // holds any of them.
    if (record_.empty()) record_.resize(0xFFFF);
    // Taken after the resize, which would otherwise leave the pointer at an old buffer. The buffer
    // is then kept for later calls.
    const uint8_t* r = record_.data();
    int32_t result = ZipGetFileInfo(handle_, nullptr, nullptr, index, ARCLHA_FILE_RECORD,
                                    record_.data(), uint16_t(record_.size()), nullptr);
    if (result != ARCLHA_OK) return result;
    const uint16_t total = uint16_t(Le(r + ARCLHA_INFO_TOTAL_LENGTH, 2));
    // The bound of 259 stops the scan if the name has no terminator.
    info->name.assign(reinterpret_cast<const char*>(r + ARCLHA_INFO_NAME),
                      strnlen(reinterpret_cast<const char*>(r + ARCLHA_INFO_NAME), 259));
    // A total of 310 leaves 8 bytes for the directory. A total below the fixed size counts as no
    // directory, which keeps the subtraction from wrapping into a huge bound.
    const size_t directoryLength = total >= ARCLHA_INFO_FIXED_SIZE ? total - 302u : 0u;
    info->directory.assign(
        reinterpret_cast<const char*>(r + ARCLHA_INFO_DIRECTORY),
        strnlen(reinterpret_cast<const char*>(r + ARCLHA_INFO_DIRECTORY), directoryLength));
    info->originalSize = Le(r + ARCLHA_INFO_ORIGINAL_SIZE, 4);
    info->method = Le(r + ARCLHA_INFO_METHOD, 4);
    info->methodDigit = Le(r + ARCLHA_INFO_METHOD_DIGIT, 4);
    info->encrypted = r[ARCLHA_INFO_ENCRYPTED];
    info->dosDate = uint16_t(Le(r + ARCLHA_INFO_DOS_DATE, 2));
    info->dosTime = uint16_t(Le(r + ARCLHA_INFO_DOS_TIME, 2));
    info->crc = Le(r + ARCLHA_INFO_CRC, 4);
    info->packedSize = Le(r + ARCLHA_INFO_PACKED_SIZE, 4);
    info->attributes = uint16_t(Le(r + ARCLHA_INFO_ATTRIBUTES, 2));
    info->dataOffset = Le(r + ARCLHA_INFO_DATA_OFFSET, 4);

    uint8_t level = 0;
    // The remaining values are asked for one by one. A failure at any of them returns its code and
    // leaves info partly filled.
    result = ZipGetFileInfo(handle_, nullptr, nullptr, index, ARCLHA_FILE_HEADER_LEVEL, &level, 1,
                            nullptr);
    info->headerLevel = level;
    if (result != ARCLHA_OK) return result;
    // The query gets all 6 bytes, of which at most 5 are used as text.
    char id[6] = {};
    result =
        ZipGetFileInfo(handle_, nullptr, nullptr, index, ARCLHA_FILE_METHOD_ID, id, 6, nullptr);
    info->methodId.assign(id, strnlen(id, 5));
    if (result != ARCLHA_OK) return result;
    result = ZipGetFileInfo(handle_, nullptr, nullptr, index, ARCLHA_FILE_OS_ID, &info->osId, 1,
                            nullptr);
    if (result != ARCLHA_OK) return result;
    uint8_t unixTime[4] = {};
    result = ZipGetFileInfo(handle_, nullptr, nullptr, index, ARCLHA_FILE_UNIX_TIME, unixTime, 4,
                            nullptr);
    info->unixTime = Le(unixTime, 4);
    return result;
}

}  // namespace tool
