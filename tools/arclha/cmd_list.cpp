// arclha l [-v] ARCHIVE [NAMES]: one line per entry and a total line; -v adds a column of
// the entries' attributes. arclha v ARCHIVE [NAMES]: l -v with the OS the header names, and
// the time to the second where the header stores it so (else the DOS stamp's even seconds).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive.h"
#include "arguments.h"
#include "commands.h"
#include "messages.h"
#include "names.h"
#include "text.h"

namespace tool {
namespace {

// Each group of dashes is as wide as its field in PrintEntry's format: 10, 10, 6, 5, then 10 + 1 +
// 8 = 19 for the stamp, 4 and 3. A changed width has to change in the rules, in List's heading and
// in that format together.
const char kRule[] =
    "---------- ---------- ------ ----- ---------- -------- ---- --- --------------------";
const char kVerboseRule[] =
    "---------- ---------- ------ ----- ---------- -------- ---- --- ------ "
    "--------------------";
// The OS group stands before the attribute group because PrintEntry builds its extra text in that
// order.
const char kFullRule[] =
    "---------- ---------- ------ ----- ---------- -------- ---- --- ------ ------ "
    "--------------------";

// What a listing shows besides the common columns.
enum class Columns { kPlain, kAttributes, kFull };

// Unpacks the bit fields and checks each against the calendar. A date word of 0x2C5D gives year
// 1980 + 22 = 2002, month 2 and day 29, and is refused because February 2002 had 28 days. A zero
// date word fails too, its month being 0.
bool IsValidDosStamp(uint16_t dosDate, uint16_t dosTime) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const unsigned year = 1980u + (dosDate >> 9);
    const unsigned month = (dosDate >> 5) & 15u;
    const unsigned day = dosDate & 31u;
    // This has to come before the table lookup: the four month bits can hold 0 to 15, and
    // kDays[month - 1] has entries for 1 to 12 only.
    if (month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1u : 0u)) return false;
    // The seconds field counts steps of two, so 29 stands for 58 seconds; 30 and 31 fit the five
    // bits but are no time.
    return (dosTime >> 11) <= 23 && ((dosTime >> 5) & 63u) <= 59 && (dosTime & 31u) <= 29;
}

// The Date and Time columns: a stored value that is no date (month 13, minute 61, ...) is
// shown as such, with its raw date and time words, rather than as numbers no clock shows.
std::string FormatStamp(uint16_t dosDate, uint16_t dosTime) {
    if (IsValidDosStamp(dosDate, dosTime)) {
        return FormatDosDate(dosDate) + " " + FormatDosTime(dosTime);
    }
    char text[32];
    // The text takes 17 characters, so it fits the 19 of the stamp column and the columns after it
    // stay aligned.
    std::snprintf(text, sizeof text, "invalid %04x %04x", unsigned(dosDate), unsigned(dosTime));
    return text;
}

void PrintEntry(const EntryInfo& entry, Columns columns) {
    const std::string path = EscapeName(ShownPath(entry.Path()).c_str());
    const std::string ratio = FormatRatio(entry.packedSize, entry.originalSize);
    const std::string method = MethodName(entry.methodId);
    std::string stamp;
    // A Unix time of 0 counts as not stored. The stamp then stays empty and the DOS words are used
    // below, as they are if the formatted time comes back empty.
    if (columns == Columns::kFull && entry.unixTime != 0) stamp = FormatUnixTime(entry.unixTime);
    if (stamp.empty()) stamp = FormatStamp(entry.dosDate, entry.dosTime);
    std::string extra;
    if (columns == Columns::kFull) {
        char os[16];
        // The name is padded to 6 characters but not cut to 6; a longer one shifts the rest of its
        // line, and the buffer ends it at 15 characters including the padding and space.
        std::snprintf(os, sizeof os, "%-6s ", OsName(entry.osId).c_str());
        extra = os;
    }
    if (columns != Columns::kPlain) extra += FormatAttributes(entry.attributes) + " ";
    // The path comes last because its length varies. The mask keeps the CRC to the four hex digits
    // of its column.
    std::printf("%10" PRIu32 " %10" PRIu32 " %6s %5s %-19s %04" PRIx32 " %3u %s%s\n",
                entry.originalSize, entry.packedSize, ratio.c_str(), method.c_str(), stamp.c_str(),
                entry.crc & 0xFFFF, unsigned(entry.headerLevel), extra.c_str(), path.c_str());
}

int List(const char* path, const std::vector<std::string>& names, Columns columns) {
    OpenedArchive archive;
    uint16_t count = 0;
    Selection selection;
    if (const int status = archive.OpenSelected(path, names, false, nullptr, &count, &selection);
        status != kExitOk)
        return status;
    int32_t r = ARCLHA_OK;

    const char* rule = columns == Columns::kFull         ? kFullRule
                       : columns == Columns::kAttributes ? kVerboseRule
                                                         : kRule;
    const char* heading = columns == Columns::kFull         ? "OS     Attr   "
                          : columns == Columns::kAttributes ? "Attr   "
                                                            : "";
    std::printf("  Original     Packed  Ratio Method Date      Time     CRC  Lvl %sName\n%s\n",
                heading, rule);
    // The sums need 64 bits: two entries of 3 GiB each already exceed what the 32-bit sizes of a
    // single entry can hold.
    uint64_t original = 0;
    uint64_t packed = 0;
    unsigned listed = 0;
    EntryInfo entry;
    for (uint16_t i = 0; i < count; ++i) {
        // Entries that are not wanted are read as well, so after the loop the variable holds the
        // last entry of the archive and not the last one listed; ReportIfCutShort is given it
        // below.
        r = archive.ReadEntry(i, &entry);
        if (r != ARCLHA_OK) {
            ReportFailure("cannot read " + Quoted(path), r);
            return kExitFailed;
        }
        if (!selection.wanted[i]) continue;
        original += entry.originalSize;
        packed += entry.packedSize;
        ++listed;
        PrintEntry(entry, columns);
    }
    std::printf("%s\n%10" PRIu64 " %10" PRIu64 " %6s %u %s\n", rule, original, packed,
                FormatRatio(packed, original).c_str(), listed, listed == 1 ? "file" : "files");
    // From here on a fault only sets the status, so that the lines already printed keep their
    // total and the later checks still run.
    int status = kExitOk;
    for (const std::string& name : selection.unmatched) {
        ReportProblem("cannot list " + Quoted(name) + " in " + Quoted(path), "no such entry");
        status = kExitFailed;
    }
    if (ReportIfCutShort(path, count, entry)) status = kExitFailed;

    r = archive.Close();
    if (r != ARCLHA_OK) {
        ReportFailure("cannot close " + Quoted(path), r);
        return kExitFailed;
    }
    // Output is buffered, so a full disk may show only when the buffer is written out. Without
    // this check the command could return success for a listing that was lost.
    if (std::fflush(stdout) != 0) {
        ReportProblem("cannot list " + Quoted(path), "writing to standard output failed");
        return kExitFailed;
    }
    return status;
}

}  // namespace

int ListCommand(int argc, char** argv) {
    bool verbose = false;
    Arguments args;
    if (const int status = ParseArguments(argc, argv, {{"-v", &verbose}}, &args); status != kExitOk)
        return status;
    return List(args.archive, args.rest, verbose ? Columns::kAttributes : Columns::kPlain);
}

int FullListCommand(int argc, char** argv) {
    Arguments args;
    if (const int status = ParseArguments(argc, argv, {}, &args); status != kExitOk) return status;
    return List(args.archive, args.rest, Columns::kFull);
}

}  // namespace tool
