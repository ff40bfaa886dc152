// arclha t ARCHIVE [NAMES]: checks every entry (or those named) by extracting it into a
// temporary folder (the library checks the CRC), and prints OK or the reason per entry.
#include <string>

#include "archive.h"
#include "arguments.h"
#include "commands.h"
#include "messages.h"
#include "names.h"
#include "progress.h"
#include "scratch.h"
#include "text.h"

namespace tool {
namespace {

constexpr char kCheckName[] = "entry.chk";

}  // namespace

int TestCommand(int argc, char** argv) {
    Arguments args;
    if (const int status = ParseArguments(argc, argv, {}, &args); status != kExitOk) return status;
    const char* archivePath = args.archive;
    // On a terminal the library reports into the bar's block.
    ArclhaProgressBlock block{};
    block.size = ARCLHA_PROGRESS_BLOCK_SIZE;
    ProgressBar bar(&block, ProgressWanted());
    OpenedArchive archive;
    uint16_t count = 0;
    Selection selection;
    if (const int status = archive.OpenSelected(
            archivePath, args.rest, false, bar.enabled() ? &block : nullptr, &count, &selection);
        status != kExitOk)
        return status;
    int32_t r = ARCLHA_OK;
    ScratchFolder scratch;
    if (scratch.path().empty()) {
        ReportProblem("cannot check " + Quoted(archivePath), "no temporary folder could be made");
        return kExitFailed;
    }
    const std::string folder = scratch.path().string();

    const ARCLHA_HANDLE handle = archive.handle();

    int failures = 0;
    int checked = 0;
    EntryInfo entry;
    for (uint16_t i = 0; i < count; ++i) {
        r = archive.ReadEntry(i, &entry);
        if (r != ARCLHA_OK) {
            ReportFailure("cannot read " + Quoted(archivePath), r);
            return kExitFailed;
        }
        if (!selection.wanted[i]) continue;
        ++checked;
        const std::string shown = EscapeName(ShownPath(entry.Path()).c_str());
        // Folders hold no data ("-lhd-" entries of some systems lack the directory bit).
        if (entry.IsFolder()) {
            Say("OK      " + shown);
            continue;
        }
        if (entry.originalSize > kProgressThreshold) bar.Start(shown);
        r = ZipExtractFile(handle, nullptr, i, folder.c_str(), kCheckName, 0, nullptr);
        bar.Stop();
        scratch.RemoveFile(kCheckName);
        if (r == ARCLHA_OK) {
            Say("OK      " + shown);
        } else {
            // The reason goes with the errors; the list on stdout stays one line an entry.
            Say("FAILED  " + shown);
            ReportFailure(QuotedEntry(entry.Path()) + " in " + Quoted(archivePath), r);
            ++failures;
        }
    }
    for (const std::string& name : selection.unmatched) {
        ReportProblem("cannot check " + Quoted(name) + " in " + Quoted(archivePath),
                      "no such entry");
    }
    const bool cut = ReportIfCutShort(archivePath, count, entry);
    if (failures != 0) {
        ReportProblem(Quoted(archivePath), std::to_string(failures) + " of " +
                                               std::to_string(checked) +
                                               " entries failed the check");
        return kExitFailed;
    }
    if (!selection.unmatched.empty() || cut) return kExitFailed;
    Say(std::to_string(checked) + " entries OK");
    return kExitOk;
}

}  // namespace tool
