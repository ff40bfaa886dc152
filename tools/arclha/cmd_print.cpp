// arclha p ARCHIVE [NAMES]: writes the contents of every entry (or those named) to
// standard output, one after the other, byte for byte and nothing else. Each entry goes
// through the library into a temporary folder first, so that only data that passed the
// CRC check reach the output.
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "archive.h"
#include "arguments.h"
#include "commands.h"
#include "messages.h"
#include "names.h"
#include "scratch.h"

namespace tool {
namespace {

constexpr char kPrintName[] = "entry.out";

// Copies the file to stdout. False when reading it or writing stdout failed.
bool CopyToOutput(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char chunk[1 << 15];
    bool ok = true;
    for (size_t n; ok && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        ok = std::fwrite(chunk, 1, n, stdout) == n;
    ok = ok && !std::ferror(file);
    std::fclose(file);
    return ok;
}

}  // namespace

int PrintCommand(int argc, char** argv) {
    Arguments args;
    if (const int status = ParseArguments(argc, argv, {}, &args); status != kExitOk) return status;
    const char* archivePath = args.archive;
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // no line ends made CR LF
#endif
    OpenedArchive archive;
    uint16_t count = 0;
    Selection selection;
    if (const int status =
            archive.OpenSelected(archivePath, args.rest, false, nullptr, &count, &selection);
        status != kExitOk)
        return status;
    int32_t r = ARCLHA_OK;
    ScratchFolder scratch;
    if (scratch.path().empty()) {
        ReportProblem("cannot print " + Quoted(archivePath), "no temporary folder could be made");
        return kExitFailed;
    }
    const std::string folder = scratch.path().string();
    const std::string copy = (scratch.path() / kPrintName).string();

    int failures = 0;
    EntryInfo entry;
    for (uint16_t i = 0; i < count; ++i) {
        r = archive.ReadEntry(i, &entry);
        if (r != ARCLHA_OK) {
            ReportFailure("cannot read " + Quoted(archivePath), r);
            return kExitFailed;
        }
        if (!selection.wanted[i]) continue;
        if (entry.IsFolder()) continue;
        r = ZipExtractFile(archive.handle(), nullptr, i, folder.c_str(), kPrintName, 0, nullptr);
        if (r != ARCLHA_OK) {
            ReportFailure(
                "cannot print " + QuotedEntry(entry.Path()) + " from " + Quoted(archivePath), r);
            ++failures;
        } else if (!CopyToOutput(copy)) {
            ReportProblem("cannot print " + QuotedEntry(entry.Path()),
                          "writing to standard output failed");
            return kExitFailed;
        }
        scratch.RemoveFile(kPrintName);
    }
    for (const std::string& name : selection.unmatched) {
        ReportProblem("cannot print " + Quoted(name) + " from " + Quoted(archivePath),
                      "no such entry");
        ++failures;
    }
    if (ReportIfCutShort(archivePath, count, entry)) ++failures;
    if (std::fflush(stdout) != 0) {
        ReportProblem("cannot print " + Quoted(archivePath), "writing to standard output failed");
        return kExitFailed;
    }
    return failures == 0 ? kExitOk : kExitFailed;
}

}  // namespace tool
