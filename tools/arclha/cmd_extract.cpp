// arclha x ARCHIVE [NAMES] [-w DIR] [-f]: extracts with the stored paths, creating the
// folders the entries need below DIR (the library creates none). arclha e: the same without
// paths, every entry straight into DIR. A file that exists is kept and named, unless -f.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "archive.h"
#include "arguments.h"
#include "commands.h"
#include "messages.h"
#include "names.h"
#include "progress.h"
#include "text.h"

namespace tool {
namespace {

namespace fs = std::filesystem;

struct Options {
    const char* archive = nullptr;
    const char* directory = nullptr;  // -w DIR; none: the current folder
    bool overwrite = false;           // -f: existing files are replaced
    std::vector<std::string> names;
};

// kExitOk, or the exit status of bad arguments (the usage printed).
int ParseOptions(int argc, char** argv, Options* options) {
    Arguments args;
    const int status = ParseArguments(
        argc, argv, {{"-w", nullptr, &options->directory}, {"-f", &options->overwrite}}, &args);
    options->archive = args.archive;
    options->names = std::move(args.rest);
    return status;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Bytes of the character at s, in the system's code page as the library steps through it.
size_t CharLength(const char* s) {
    static const bool localeSet = std::setlocale(LC_CTYPE, "") != nullptr;
    (void)localeSet;
    int n = std::mblen(s, MB_CUR_MAX);
    return n > 1 ? size_t(n) : 1;
}

bool IsDotsAndSpaces(const std::string& s) {
    return s.find_first_not_of(". ") == std::string::npos;
}

// The components of a stored path as the library places them below the destination: a
// UNC prefix, roots and drive designators stripped; empty, "." and ".." components (and
// others of dots and spaces only) dropped.
std::vector<std::string> SafeComponents(const std::string& stored) {
    std::vector<std::string> parts;
    const char* p = stored.c_str();
    auto componentEnd = [](const char* s) {
        while (*s != 0 && !IsSeparator(*s)) s += CharLength(s);
        return s;
    };
    auto skipSeparators = [](const char* s) {
        while (IsSeparator(*s)) ++s;
        return s;
    };
    if (IsSeparator(p[0]) && IsSeparator(p[1])) {
        p = skipSeparators(p);
        for (int part = 0; part < 2 && *p != 0; ++part) p = skipSeparators(componentEnd(p));
    }
    while (*(p = skipSeparators(p)) != 0) {
        const char* start = p;
        const char* end = componentEnd(p);
        p = end;
        if (parts.empty()) {
            while (end - start >= 2 && start[1] == ':') start += 2;
        }
        std::string part(start, end);
        if (!part.empty() && !IsDotsAndSpaces(part)) parts.push_back(part);
    }
    return parts;
}

// Creates the folders below base, one component at a time, never through a link, so that
// nothing is created outside base. 0, or a message on failure.
const char* CreateFolders(fs::path folder, const std::vector<std::string>& parts, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        folder /= fs::path(parts[i]);
        std::error_code error;
        fs::file_status status = fs::symlink_status(folder, error);
        if (fs::is_symlink(status)) return "refusing to extract through a link";
        if (fs::is_directory(status)) continue;
        if (fs::exists(status)) return "a file stands where a folder is needed";
        if (!fs::create_directory(folder, error) && !fs::is_directory(folder))
            return "cannot create the folder";
    }
    return nullptr;
}

// The destination itself is the user's: it is made when missing. False (reported) when it
// cannot be.
bool MakeDestination(const char* directory, const fs::path& base) {
    std::error_code error;
    fs::create_directories(base, error);
    std::error_code ignored;
    if (fs::is_directory(base, ignored)) return true;
    ReportProblem("cannot create the folder " + Quoted(directory),
                  error ? error.message() : "a file of that name exists");
    return false;
}

// Extracts entry i: the folders it needs below base first, then its data. False (reported)
// on failure and for a file that exists (kept without -f); a folder entry without paths is
// passed over.
bool ExtractEntry(ARCLHA_HANDLE handle, uint16_t i, const EntryInfo& entry, const Options& options,
                  const fs::path& base, bool usePaths, ProgressBar* bar) {
    const std::string path = entry.Path();
    const std::string cannot =
        "cannot extract " + QuotedEntry(path) + " from " + Quoted(options.archive);
    const std::string shown = EscapeName(ShownPath(path).c_str());
    std::vector<std::string> folders = SafeComponents(usePaths ? entry.directory : "");
    const std::vector<std::string> nameParts = SafeComponents(entry.name);
    const bool isDirectory = entry.IsFolder();
    if (isDirectory && !usePaths) return true;
    // A name may hold parts of its own ("dir/file" in old headers).
    if (usePaths && !nameParts.empty())
        folders.insert(folders.end(), nameParts.begin(), nameParts.end() - 1);
    if (!isDirectory && nameParts.empty()) {
        ReportFailure(cannot, 123);
        return false;
    }
    if (isDirectory && usePaths) folders.insert(folders.end(), nameParts.begin(), nameParts.end());
    if (const char* problem = CreateFolders(base, folders, folders.size())) {
        ReportProblem(cannot, problem);
        return false;
    }
    if (isDirectory) return true;
    fs::path target = options.directory != nullptr ? base : fs::path();
    for (const std::string& folder : folders) target /= fs::path(folder);
    target /= fs::path(nameParts.back());
    std::error_code error;
    if (!options.overwrite && fs::exists(fs::symlink_status(target, error))) {
        ReportProblem(Quoted(target.string()) + " exists", "skipped (-f overwrites)");
        return false;
    }

    if (entry.originalSize > kProgressThreshold) bar->Start(shown);
    const char* destName = usePaths ? nullptr : nameParts.back().c_str();
    const int32_t r =
        ZipExtractFile(handle, nullptr, i, options.directory, destName, usePaths ? 1 : 0, nullptr);
    bar->Stop();
    if (r != ARCLHA_OK) {
        ReportFailure(cannot, r);
        return false;
    }
    Say(shown);
    return true;
}

int Extract(int argc, char** argv, bool usePaths) {
    Options options;
    if (const int status = ParseOptions(argc, argv, &options); status != kExitOk) return status;
    // On a terminal the library reports into the bar's block.
    ArclhaProgressBlock block{};
    block.size = ARCLHA_PROGRESS_BLOCK_SIZE;
    ProgressBar bar(&block, ProgressWanted());
    OpenedArchive archive;
    uint16_t count = 0;
    Selection selection;
    if (const int status =
            archive.OpenSelected(options.archive, options.names, true,
                                 bar.enabled() ? &block : nullptr, &count, &selection);
        status != kExitOk)
        return status;
    int32_t r = ARCLHA_OK;

    const fs::path base = options.directory != nullptr ? fs::path(options.directory) : ".";
    if (options.directory != nullptr && !MakeDestination(options.directory, base))
        return kExitFailed;
    int failures = 0;
    EntryInfo entry;
    for (uint16_t i = 0; i < count; ++i) {
        r = archive.ReadEntry(i, &entry);
        if (r != ARCLHA_OK) {
            ReportFailure("cannot read " + Quoted(options.archive), r);
            return kExitFailed;
        }
        if (!selection.wanted[i]) continue;
        if (!ExtractEntry(archive.handle(), i, entry, options, base, usePaths, &bar)) ++failures;
    }
    for (const std::string& name : selection.unmatched) {
        ReportProblem("cannot extract " + Quoted(name) + " from " + Quoted(options.archive),
                      "no such entry");
        ++failures;
    }
    if (ReportIfCutShort(options.archive, count, entry)) ++failures;
    return failures == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int ExtractCommand(int argc, char** argv) {
    return Extract(argc, argv, true);
}

int ExtractFlatCommand(int argc, char** argv) {
    return Extract(argc, argv, false);
}

}  // namespace tool
