// arclha t ARCHIVE: checks every entry by extracting it into a temporary folder (the
// library checks the CRC), and prints OK or the reason per entry.
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "archive.h"
#include "arguments.h"
#include "commands.h"
#include "messages.h"
#include "progress.h"
#include "text.h"

namespace tool {
namespace {

namespace fs = std::filesystem;

// A folder of our own under the system's temporary folder, removed with its contents.
class ScratchFolder {
public:
    ScratchFolder() {
        std::random_device seed;
        std::error_code error;
        for (int attempt = 0; attempt < 8 && path_.empty(); ++attempt) {
            fs::path candidate = fs::temp_directory_path(error) /
                                 ("arclha-t-" + std::to_string(seed()) + std::to_string(seed()));
            if (!error && fs::create_directory(candidate, error)) path_ = candidate;
        }
    }
    ~ScratchFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        for (auto& item : fs::directory_iterator(path_, ignored))
            fs::permissions(item.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

constexpr char kCheckName[] = "entry.chk";

}  // namespace

int TestCommand(int argc, char** argv) {
    Arguments args;
    if (const int status = ParseArguments(argc, argv, {}, &args, 0); status != kExitOk)
        return status;
    const char* archivePath = args.archive;
    // On a terminal the library reports into the bar's block.
    ArclhaProgressBlock block{};
    block.size = ARCLHA_PROGRESS_BLOCK_SIZE;
    ProgressBar bar(&block, ProgressWanted());
    OpenedArchive archive;
    int32_t r = archive.Open(archivePath, 0, bar.enabled() ? &block : nullptr);
    if (r != ARCLHA_OK) {
        ReportFailure("cannot open " + Quoted(archivePath), r);
        return kExitFailed;
    }
    uint16_t count = 0;
    r = archive.EntryCount(&count);
    if (r != ARCLHA_OK) {
        ReportFailure("cannot read " + Quoted(archivePath), r);
        return kExitFailed;
    }
    ScratchFolder scratch;
    if (scratch.path().empty()) {
        ReportProblem("cannot check " + Quoted(archivePath), "no temporary folder could be made");
        return kExitFailed;
    }
    const std::string folder = scratch.path().string();

    const ARCLHA_HANDLE handle = archive.handle();

    int failures = 0;
    EntryInfo entry;
    for (uint16_t i = 0; i < count; ++i) {
        r = archive.ReadEntry(i, &entry);
        if (r != ARCLHA_OK) {
            ReportFailure("cannot read " + Quoted(archivePath), r);
            return kExitFailed;
        }
        const std::string shown = EscapeName(entry.Path().c_str());
        // Folders hold no data ("-lhd-" entries of some systems lack the directory bit).
        if ((entry.attributes & 0x10) != 0 || entry.methodDigit == 'd' - '0') {
            Say("OK      " + shown);
            continue;
        }
        if (entry.originalSize > kProgressThreshold) bar.Start(shown);
        r = ZipExtractFile(handle, nullptr, i, folder.c_str(), kCheckName, 0, nullptr);
        bar.Stop();
        std::error_code ignored;
        const fs::path checked = scratch.path() / kCheckName;
        fs::permissions(checked, fs::perms::owner_write, fs::perm_options::add, ignored);
        fs::remove(checked, ignored);
        if (r == ARCLHA_OK) {
            Say("OK      " + shown);
        } else {
            // The reason goes with the errors; the list on stdout stays one line an entry.
            Say("FAILED  " + shown);
            ReportFailure(Quoted(entry.Path()) + " in " + Quoted(archivePath), r);
            ++failures;
        }
    }
    if (failures != 0) {
        ReportProblem(Quoted(archivePath), std::to_string(failures) + " of " +
                                               std::to_string(count) + " entries failed the check");
        return kExitFailed;
    }
    Say(std::to_string(count) + " entries OK");
    return kExitOk;
}

}  // namespace tool
