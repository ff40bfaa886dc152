// arclha d ARCHIVE NAMES: deletes the named entries (names may be '*' and '?' patterns) and
// packs the archive. Every name must match an entry; otherwise nothing is changed.
#include <string>
#include <vector>

#include "archive.h"
#include "arclha.h"
#include "arguments.h"
#include "commands.h"
#include "messages.h"
#include "names.h"
#include "text.h"

namespace tool {

// Every check comes before the first ZipDeleteFile, so a cut-short archive or an unmatched name
// ends the command with no entry deleted.
int DeleteCommand(int argc, char** argv) {
    Arguments args;
    if (const int status = ParseArguments(argc, argv, {}, &args); status != kExitOk) return status;
    const char* archivePath = args.archive;
    if (args.rest.empty()) return Usage();
    ArclhaProgressBlock block{};
    block.size = ARCLHA_PROGRESS_BLOCK_SIZE;
    ARCLHA_HANDLE handle = nullptr;
    int32_t r = ZipOpen(archivePath, &handle, ARCLHA_OPEN_READ_WRITE, &block);
    if (r != ARCLHA_OK) {
        ReportOpenFailure(archivePath, r);
        return kExitFailed;
    }
    HandleCloser closer{handle};
    if (ReportIfCutShort(handle, archivePath)) {
        ReportProblem(Quoted(archivePath), "nothing deleted");
        return kExitFailed;
    }

    uint8_t countBytes[2] = {};
    r = ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, countBytes, 2, nullptr);
    // The count arrives low byte first: bytes 2 and 1 give 2 + 256 = 258.
    const uint16_t count = uint16_t(countBytes[0] | (countBytes[1] << 8));
    Selection selection;
    if (r == ARCLHA_OK) r = SelectEntries(handle, count, args.rest, false, &selection);
    if (r != ARCLHA_OK) {
        ReportFailure("cannot read " + Quoted(archivePath), r);
        return kExitFailed;
    }
    for (const std::string& name : selection.unmatched) {
        ReportProblem("cannot delete " + Quoted(name) + " from " + Quoted(archivePath),
                      "no such entry");
    }
    // Tested only after the loop above, so that all the unmatched names are reported, not just the
    // first.
    if (!selection.unmatched.empty()) {
        ReportProblem(Quoted(archivePath), "nothing deleted");
        return kExitFailed;
    }
    // From the last entry down, so that a deletion never moves an index still to come.
    std::vector<std::string> deleted;
    // The test comes before the decrement: a count of 3 visits 2, 1, 0, and a count of 0 visits
    // nothing. An unsigned index could not be tested for going below zero.
    for (uint16_t i = count; i-- > 0;) {
        if (!selection.wanted[i]) continue;
        std::string stored;
        // The path is read while index i still stands for this entry; both messages below need it.
        EntryPath(handle, i, &stored);
        r = ZipDeleteFile(handle, nullptr, i);
        if (r != ARCLHA_OK) {
            ReportFailure("cannot delete " + QuotedEntry(stored) + " from " + Quoted(archivePath),
                          r);
            return kExitFailed;
        }
        deleted.push_back(stored);
    }
    // The names were gathered from the last entry down, so walking them backwards prints them in
    // archive order.
    for (size_t n = deleted.size(); n-- > 0;)
        Say("deleted  " + EscapeName(ShownPath(deleted[n]).c_str()));

    // PackAndClose closes the handle even when the pack fails, so the closer must let go of it
    // first or it would be closed twice.
    closer.handle = nullptr;
    return PackAndClose(handle, &block, archivePath);
}

}  // namespace tool
