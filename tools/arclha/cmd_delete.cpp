// arclha d ARCHIVE NAMES: deletes the named entries and packs the archive. Every name must
// name an entry; otherwise nothing is changed.
#include <cstring>
#include <string>
#include <vector>

#include "archive.h"
#include "arclha.h"
#include "arguments.h"
#include "commands.h"
#include "messages.h"
#include "progress.h"
#include "text.h"

namespace tool {
namespace {

// Stored paths use backslashes; a name typed with slashes finds them too.
std::string WithBackslashes(std::string name) {
    for (char& c : name) {
        if (c == '/') c = '\\';
    }
    return name;
}

// The stored path that finds the entry, or an empty string when none does.
std::string EntryName(ARCLHA_HANDLE handle, const std::string& name) {
    uint8_t index[2];
    for (const std::string& candidate : {name, WithBackslashes(name)}) {
        if (ZipGetFileInfo(handle, candidate.c_str(), nullptr, 0, ARCLHA_FILE_INDEX, index,
                           sizeof index, nullptr) == ARCLHA_OK)
            return candidate;
    }
    return std::string();
}

}  // namespace

int DeleteCommand(int argc, char** argv) {
    Arguments args;
    if (const int status = ParseArguments(argc, argv, {}, &args); status != kExitOk) return status;
    const char* archivePath = args.archive;
    const std::vector<std::string>& wanted = args.rest;
    if (wanted.empty()) return Usage();
    ArclhaProgressBlock block{};
    block.size = ARCLHA_PROGRESS_BLOCK_SIZE;
    ARCLHA_HANDLE handle = nullptr;
    int32_t r = ZipOpen(archivePath, &handle, ARCLHA_OPEN_READ_WRITE, &block);
    if (r != ARCLHA_OK) {
        ReportFailure("cannot open " + Quoted(archivePath), r);
        return kExitFailed;
    }
    HandleCloser closer{handle};

    std::vector<std::string> names;
    bool missing = false;
    for (const std::string& name : wanted) {
        const std::string found = EntryName(handle, name);
        if (found.empty()) {
            ReportProblem("cannot delete " + Quoted(name) + " from " + Quoted(archivePath),
                          "no such entry");
            missing = true;
        }
        names.push_back(found);
    }
    if (missing) {
        ReportProblem(Quoted(archivePath), "nothing deleted");
        return kExitFailed;
    }
    for (const std::string& name : names) {
        r = ZipDeleteFile(handle, name.c_str(), 0);
        // A name given twice was deleted already.
        if (r == ARCLHA_ENTRY_NOT_FOUND) continue;
        if (r != ARCLHA_OK) {
            ReportFailure("cannot delete " + Quoted(name) + " from " + Quoted(archivePath), r);
            return kExitFailed;
        }
        Say("deleted  " + EscapeName(name.c_str()));
    }

    closer.handle = nullptr;
    return PackAndClose(handle, &block, archivePath);
}

}  // namespace tool
