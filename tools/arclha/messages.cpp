/*
 * Turns result codes into text and prints what the host tells its user. ReportFailure looks its
 * code up through ResultMessage, while ReportProblem takes the reason in words; both write to
 * stderr whatever the quiet flag says. Say is the one printer here that obeys the flag. The
 * printers write their text unescaped, so callers pass names through Quoted or EscapeName first.
 */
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

// The library's own codes, and the system's that it passes on most often.
constexpr CodeMessage kMessages[] = {
    {ARCLHA_OK, "success"},
    {ARCLHA_ENTRY_NOT_FOUND, "no such file"},
    {3, "path not found"},
    {4, "too many open files"},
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
    {ARCLHA_LOCK_VIOLATION, "another program is writing the archive, or has changed it"},
    {ARCLHA_DISK_FULL, "the disk is full"},
    {80, "the file exists"},
    {ARCLHA_INVALID_PASSWORD, "invalid password"},
    {ARCLHA_INVALID_PARAMETER, "invalid parameter"},
    {ARCLHA_SYSTEM_DISK_FULL, "the disk is full"},
    {123, "the name is not a valid file name"},
    {183, "the file exists"},
    {ARCLHA_PATH_TOO_LONG, "path or name too long"},
    {ARCLHA_FILE_TOO_LARGE, "the file is too large (2 GiB or more)"},
    {267, "not a folder"},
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

// One flag for the whole process, without a lock; main sets it before it runs a command.
bool quiet = false;

}  // namespace

// The first match wins, so the order of the table decides should two codes be equal. The result
// points to a string literal, which the caller must not free.
const char* ResultMessage(int32_t code) {
    for (const CodeMessage& entry : kMessages) {
        if (entry.code == code) return entry.message;
    }
    // For a code missing from the table only the sign is left to go by; ReportFailure prints the
    // number as well, so such a failure can still be looked up.
    return code > 0 ? "system error" : "unknown error";
}

std::string Quoted(const std::string& name) {
    // The name may come from an archive: escaped, it cannot drive the terminal.
    std::string quoted(1, '\'');
    // Passing c_str() means that a name with a zero byte inside ends there.
    quoted += EscapeName(name.c_str());
    quoted += '\'';
    return quoted;
}

void ReportFailure(const std::string& what, int32_t code) {
    std::fprintf(stderr, "arclha: %s: %s (%d)\n", what.c_str(), ResultMessage(code), int(code));
}

void ReportProblem(const std::string& what, const std::string& reason) {
    std::fprintf(stderr, "arclha: %s: %s\n", what.c_str(), reason.c_str());
}

void SetQuiet(bool value) {
    quiet = value;
}

bool Quiet() {
    return quiet;
}

// Nothing is flushed here, so with stdout sent to a file these lines can come out later than
// errors printed after them.
void Say(const std::string& line) {
    if (!quiet) std::printf("%s\n", line.c_str());
}

}  // namespace tool
