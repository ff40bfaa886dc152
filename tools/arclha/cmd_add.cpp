// arclha a ARCHIVE PATH... [-h0|-h1|-h2] [-lh5|-lh6|-lh7]: adds files, and folders with everything
// below them, to an LHA archive (created when it does not exist), then packs it. Each file is
// stored under its path as given, without a root, drive, "." or ".." component; an entry of that
// path is replaced (the new one added, then the old one deleted). arclha u: the same, but a
// file whose entry is as new or newer is left out.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "archive.h"
#include "arclha.h"
#include "arguments.h"
#include "commands.h"
#include "messages.h"
#include "names.h"
#include "progress.h"
#include "text.h"

namespace tool {
namespace {

namespace fs = std::filesystem;

// The stored directory of a file: the folders of its path as given, separated by
// backslashes, with nothing that could lead outside the folder it is extracted into.
std::string StoredDirectory(const fs::path& path) {
    std::string directory;
    for (const fs::path& part : path.relative_path().parent_path()) {
        const std::string text = part.string();
        if (text.empty() || text == "." || text == ".." || text == "/" || text == "\\") continue;
        directory += text + "\\";
    }
    return directory;
}

// The file's last-write time as a local DOS stamp (date in the high half), as the library
// stores it; false when it has none.
bool FileDosStamp(const fs::path& path, uint32_t* stamp) {
    struct stat status {};
    if (stat(path.string().c_str(), &status) != 0) return false;
    const std::time_t t = status.st_mtime;
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &t) != 0) return false;
#else
    if (localtime_r(&t, &local) == nullptr) return false;
#endif
    if (local.tm_year < 80) return false;
    const uint32_t date = uint32_t(local.tm_year - 80) << 9 | uint32_t(local.tm_mon + 1) << 5 |
                          uint32_t(local.tm_mday);
    const uint32_t time =
        uint32_t(local.tm_hour) << 11 | uint32_t(local.tm_min) << 5 | uint32_t(local.tm_sec / 2);
    *stamp = date << 16 | time;
    return true;
}

// The entry's DOS stamp in the same form.
uint32_t EntryDosStamp(ARCLHA_HANDLE handle, uint16_t index) {
    uint8_t value[4] = {};
    ZipGetFileInfo(handle, nullptr, nullptr, index, ARCLHA_FILE_TIME_DATE, value, 4, nullptr);
    const uint32_t time = uint32_t(value[0] | value[1] << 8);
    const uint32_t date = uint32_t(value[2] | value[3] << 8);
    return date << 16 | time;
}

struct Adder {
    ARCLHA_HANDLE handle;
    ArclhaProgressBlock* block;
    uint32_t headerLevel;
    fs::path archive;
    bool recordFolders;  // folders become entries of their own (ZIP)
    bool onlyNewer;      // u: a file whose entry is as new is left out
    int failures = 0;
    uint32_t method = ARCLHA_METHOD_DEFAULT;  // ZipAddFileEx's method

    // The library refuses an entry beyond its table's limit as it refuses any allocation.
    static constexpr uint32_t kMostEntries = 64000;
    bool IsFull() const {
        uint8_t count[2] = {};
        return ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr) == ARCLHA_OK &&
               uint32_t(count[0] | (count[1] << 8)) >= kMostEntries;
    }

    std::string CannotAdd(const fs::path& path) const {
        return "cannot add " + Quoted(path.string()) + " to " + Quoted(archive.string());
    }

    void AddFile(const fs::path& path) {
        std::error_code ec;
        if (fs::equivalent(path, archive, ec)) {
            Say("skipped  " + EscapeName(path.string().c_str()) + " (the archive itself)");
            return;
        }
        const std::string directory = StoredDirectory(path);
        const std::string name = path.filename().string();
        const uintmax_t size = fs::file_size(path, ec);
        ProgressBar bar(block, ProgressWanted() && !ec && size > kProgressThreshold);
        bar.Start(directory + name);
        // The library takes only the directory part of the archive path.
        const std::string stored = directory + name;
        const std::string shown = EscapeName(ShownPath(stored).c_str());
        uint16_t old = 0;
        const bool replacing = FindByName(handle, stored, &old);
        uint32_t fileStamp = 0;
        if (replacing && onlyNewer && FileDosStamp(path, &fileStamp) &&
            fileStamp <= EntryDosStamp(handle, old)) {
            Say("kept     " + shown + " (not newer)");
            return;
        }
        const int32_t r = ZipAddFileEx(handle, path.string().c_str(), stored.c_str(), name.c_str(),
                                       method, nullptr, nullptr, 0, headerLevel);
        bar.Stop();
        if (r == ARCLHA_METHOD_NOT_SUPPORTED) {
            ReportProblem(Quoted(path.string()) + " not added to " + Quoted(archive.string()),
                          "skipped: this archive type holds only empty files");
            ++failures;
            return;
        }
        if (r == ARCLHA_NO_MEMORY && IsFull()) {
            ReportProblem(CannotAdd(path), "the archive holds as many entries as it can (" +
                                               std::to_string(kMostEntries) + ")");
            ++failures;
            return;
        }
        if (r != ARCLHA_OK) {
            ReportFailure(CannotAdd(path), r);
            ++failures;
            return;
        }
        if (replacing) {
            // The new entry went in after the old one, whose index stays.
            const int32_t deleted = ZipDeleteFile(handle, nullptr, old);
            if (deleted != ARCLHA_OK) {
                ReportFailure(
                    "cannot replace " + QuotedEntry(stored) + " in " + Quoted(archive.string()),
                    deleted);
                ++failures;
                return;
            }
        }
        Say((replacing ? "replaced " : "added    ") + shown);
    }

    void AddFolder(const fs::path& folder) {
        int32_t r = ZipAddDirEntry(handle, folder.string().c_str(), nullptr, 0, nullptr);
        // The library records the folder's own name; a folder below others keeps its path.
        const std::string stored = StoredDirectory(folder) + folder.filename().string();
        if (r == ARCLHA_OK && stored != folder.filename().string()) {
            uint8_t count[2] = {};
            r = ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr);
            const uint16_t last = uint16_t(count[0] | (count[1] << 8)) - 1;
            if (r == ARCLHA_OK)
                r = ZipSetFileInfo(handle, nullptr, nullptr, last, ARCLHA_FILE_DIRECTORY,
                                   stored.c_str(), uint32_t(stored.size() + 1));
        }
        if (r != ARCLHA_OK) {
            ReportFailure(CannotAdd(folder), r);
            ++failures;
            return;
        }
        Say("added    " + EscapeName(ShownPath(stored + "\\").c_str()));
    }

    void Add(const fs::path& path) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            if (recordFolders) AddFolder(path);
            std::vector<fs::path> files;
            for (auto it = fs::recursive_directory_iterator(path, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (it->is_regular_file(ec)) files.push_back(it->path());
                if (recordFolders && it->is_directory(ec)) files.push_back(it->path());
            }
            if (ec) {
                ReportProblem("cannot read the folder " + Quoted(path.string()), ec.message());
                ++failures;
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) {
                if (fs::is_directory(file, ec)) {
                    AddFolder(file);
                } else {
                    AddFile(file);
                }
            }
            return;
        }
        if (!fs::exists(path, ec)) {
            ReportProblem(CannotAdd(path), "no such file or folder");
            ++failures;
            return;
        }
        AddFile(path);
    }
};

}  // namespace

uint32_t MethodOption(const bool lh[3]) {
    return lh[2]   ? ARCLHA_METHOD_LH7
           : lh[1] ? ARCLHA_METHOD_LH6
           : lh[0] ? ARCLHA_METHOD_LH5
                   : ARCLHA_METHOD_DEFAULT;
}

int AddPaths(ARCLHA_HANDLE handle, ArclhaProgressBlock* block, uint32_t headerLevel,
             const char* archivePath, const std::vector<std::string>& paths, bool recordFolders,
             bool onlyNewer, uint32_t method) {
    Adder adder{handle, block, headerLevel, fs::path(archivePath), recordFolders, onlyNewer};
    adder.method = method;
    for (const std::string& path : paths) adder.Add(fs::path(path));
    return adder.failures;
}

namespace {

int Add(int argc, char** argv, bool onlyNewer) {
    bool level[3] = {};
    bool lh[3] = {};
    Arguments args;
    if (const int status = ParseArguments(argc, argv,
                                          {{"-h0", &level[0]},
                                           {"-h1", &level[1]},
                                           {"-h2", &level[2]},
                                           {"-lh5", &lh[0]},
                                           {"-lh6", &lh[1]},
                                           {"-lh7", &lh[2]}},
                                          &args);
        status != kExitOk)
        return status;
    // One header level and one method at most; level 2 and -lh5- when none is given.
    if (args.rest.empty() || level[0] + level[1] + level[2] > 1 || lh[0] + lh[1] + lh[2] > 1)
        return Usage();
    const uint32_t method = MethodOption(lh);
    const uint32_t headerLevel = level[0] ? 0 : level[1] ? 1 : 2;
    const char* archivePath = args.archive;
    const std::vector<std::string>& paths = args.rest;

    ArclhaProgressBlock block{};
    block.size = ARCLHA_PROGRESS_BLOCK_SIZE;
    ARCLHA_HANDLE handle = nullptr;
    std::error_code ec;
    const bool exists = fs::exists(archivePath, ec);
    int32_t r = exists ? ZipOpen(archivePath, &handle, ARCLHA_OPEN_READ_WRITE, &block)
                       : ZipCreate(archivePath, ARCLHA_TYPE_LHA, &handle, &block);
    if (r != ARCLHA_OK) {
        if (exists) {
            ReportOpenFailure(archivePath, r);
        } else {
            ReportFailure("cannot create " + Quoted(archivePath), r);
        }
        return kExitFailed;
    }
    HandleCloser closer{handle};
    if (exists && ReportIfCutShort(handle, archivePath)) {
        ReportProblem(Quoted(archivePath), "not changed");
        return kExitFailed;
    }
    const int failures =
        AddPaths(handle, &block, headerLevel, archivePath, paths, false, onlyNewer, method);
    uint16_t entries = 0;
    if (!exists && failures > 0 &&
        ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, &entries, sizeof entries, nullptr) ==
            ARCLHA_OK &&
        entries == 0) {
        // Nothing went in: the archive made for it is not left behind.
        closer.handle = nullptr;
        ZipClose(handle);
        fs::remove(archivePath, ec);
        return kExitFailed;
    }

    closer.handle = nullptr;
    if (PackAndClose(handle, &block, archivePath) != kExitOk) return kExitFailed;
    return failures == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int AddCommand(int argc, char** argv) {
    return Add(argc, argv, false);
}

int UpdateCommand(int argc, char** argv) {
    return Add(argc, argv, true);
}

}  // namespace tool
