// arclha l [-v] ARCHIVE: one line per entry and a total line; -v adds a column of the
// entries' attributes.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive.h"
#include "arguments.h"
#include "commands.h"
#include "messages.h"
#include "text.h"

namespace tool {
namespace {

const char kRule[] =
    "---------- ---------- ------ ----- ---------- -------- ---- --- --------------------";
const char kVerboseRule[] =
    "---------- ---------- ------ ----- ---------- -------- ---- --- ------ "
    "--------------------";

bool IsValidDosStamp(uint16_t dosDate, uint16_t dosTime) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const unsigned year = 1980u + (dosDate >> 9);
    const unsigned month = (dosDate >> 5) & 15u;
    const unsigned day = dosDate & 31u;
    if (month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1u : 0u)) return false;
    return (dosTime >> 11) <= 23 && ((dosTime >> 5) & 63u) <= 59 && (dosTime & 31u) <= 29;
}

// The Date and Time columns: a stored value that is no date (month 13, minute 61, ...) is
// shown as such, with its raw date and time words, rather than as numbers no clock shows.
std::string FormatStamp(uint16_t dosDate, uint16_t dosTime) {
    if (IsValidDosStamp(dosDate, dosTime)) {
        return FormatDosDate(dosDate) + " " + FormatDosTime(dosTime);
    }
    char text[32];
    std::snprintf(text, sizeof text, "invalid %04x %04x", unsigned(dosDate), unsigned(dosTime));
    return text;
}

void PrintEntry(const EntryInfo& entry, bool verbose) {
    const std::string path = EscapeName(entry.Path().c_str());
    const std::string attributes = verbose ? FormatAttributes(entry.attributes) + " " : "";
    std::printf(
        "%10" PRIu32 " %10" PRIu32 " %6s %5s %-19s %04" PRIx32 " %3u %s%s\n", entry.originalSize,
        entry.packedSize, FormatRatio(entry.packedSize, entry.originalSize).c_str(),
        MethodName(entry.methodId).c_str(), FormatStamp(entry.dosDate, entry.dosTime).c_str(),
        entry.crc & 0xFFFF, unsigned(entry.headerLevel), attributes.c_str(), path.c_str());
}

}  // namespace

int ListCommand(int argc, char** argv) {
    bool verbose = false;
    Arguments args;
    if (const int status = ParseArguments(argc, argv, {{"-v", &verbose}}, &args, 0);
        status != kExitOk)
        return status;
    const char* path = args.archive;
    OpenedArchive archive;
    int32_t r = archive.Open(path, 0);
    if (r != ARCLHA_OK) {
        ReportFailure("cannot open " + Quoted(path), r);
        return kExitFailed;
    }
    uint16_t count = 0;
    r = archive.EntryCount(&count);
    if (r != ARCLHA_OK) {
        ReportFailure("cannot read " + Quoted(path), r);
        return kExitFailed;
    }

    if (verbose) {
        std::printf(
            "  Original     Packed  Ratio Method Date      Time     CRC  Lvl Attr   Name\n%s\n",
            kVerboseRule);
    } else {
        std::printf("  Original     Packed  Ratio Method Date      Time     CRC  Lvl Name\n%s\n",
                    kRule);
    }
    uint64_t original = 0;
    uint64_t packed = 0;
    EntryInfo entry;
    for (uint16_t i = 0; i < count; ++i) {
        r = archive.ReadEntry(i, &entry);
        if (r != ARCLHA_OK) {
            ReportFailure("cannot read " + Quoted(path), r);
            return kExitFailed;
        }
        original += entry.originalSize;
        packed += entry.packedSize;
        PrintEntry(entry, verbose);
    }
    std::printf("%s\n%10" PRIu64 " %10" PRIu64 " %6s %u %s\n", verbose ? kVerboseRule : kRule,
                original, packed, FormatRatio(packed, original).c_str(), unsigned(count),
                count == 1 ? "file" : "files");

    r = archive.Close();
    if (r != ARCLHA_OK) {
        ReportFailure("cannot close " + Quoted(path), r);
        return kExitFailed;
    }
    if (std::fflush(stdout) != 0) {
        ReportProblem("cannot list " + Quoted(path), "writing to standard output failed");
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace tool
