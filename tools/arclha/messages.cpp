#include "messages.h"

#include <cstdio>
#include <string>

#include "arclha.h"
#include "text.h"

namespace tool {
namespace {

struct CodeMessage {
    int32_t code;
    const char* message;
};

constexpr CodeMessage kMessages[] = {
    {ARCLHA_OK, "success"},
    {ARCLHA_ENTRY_NOT_FOUND, "not found"},
    {3, "path not found"},
    {ARCLHA_ACCESS_DENIED, "access denied"},
    {ARCLHA_NO_MEMORY, "not enough memory"},
    {ARCLHA_INVALID_DATA, "invalid data (a position beyond the end of the file)"},
    {ARCLHA_WRITE_PROTECTED, "the medium is write-protected"},
    {ARCLHA_NOT_READY, "the drive is not ready"},
    {ARCLHA_DATA_ERROR, "data error (bad compressed data or CRC mismatch)"},
    {ARCLHA_SEEK_ERROR, "seek error"},
    {ARCLHA_NOT_DOS_DISK, "not a DOS disk"},
    {ARCLHA_WRITE_FAULT, "write fault"},
    {ARCLHA_READ_FAULT, "read fault"},
    {ARCLHA_GENERAL_FAILURE, "general failure of the device"},
    {32, "the file is in use by another process"},
    {ARCLHA_DISK_FULL, "the disk is full"},
    {ARCLHA_INVALID_PASSWORD, "invalid password"},
    {ARCLHA_INVALID_PARAMETER, "invalid parameter"},
    {ARCLHA_SYSTEM_DISK_FULL, "the disk is full"},
    {ARCLHA_PATH_TOO_LONG, "path or name too long"},
    {ARCLHA_OPERATION_ABORTED, "operation cancelled"},
    {ARCLHA_SEEK_FAILED, "seek failed"},
    {ARCLHA_BAD_ARCHIVE, "bad archive data"},
    {ARCLHA_NO_HANDLE, "no handle (not enough memory)"},
    {ARCLHA_METHOD_NOT_SUPPORTED, "compression method not supported"},
    {ARCLHA_CODEC_STALLED, "the codec made no progress"},
    {ARCLHA_NOT_AN_ARCHIVE, "not an LHA archive"},
    {ARCLHA_EXTRACT_LIMIT, "extract size limit reached"},
    {ARCLHA_ABORTED_BY_SIGNAL, "aborted by signal"},
};

}  // namespace

const char* ResultMessage(int32_t code) {
    for (const CodeMessage& entry : kMessages) {
        if (entry.code == code) return entry.message;
    }
    return code > 0 ? "system error" : "unknown error";
}

void ReportFailure(const char* subject, int32_t code) {
    // The subject may come from an archive: it is escaped like every name we print.
    const std::string shown = EscapeName(subject);
    std::fprintf(stderr, "arclha: %s: %s (%d)\n", shown.c_str(), ResultMessage(code), int(code));
}

}  // namespace tool
