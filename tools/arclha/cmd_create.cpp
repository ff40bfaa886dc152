// arclha c [--type lha|zip|arc|pak|arc-headers] [-lh6|-lh7] ARCHIVE [PATHS...]: creates a new
// archive (replacing any file of that name), adds the paths (folders are walked; on ZIP they become
// entries of their own) and packs it. A file the type cannot hold is named and skipped, and
// the exit status says so.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive.h"
#include "arclha.h"
#include "arguments.h"
#include "commands.h"
#include "messages.h"

namespace tool {
namespace {

struct TypeName {
    const char* name;
    int32_t type;
};

constexpr TypeName kTypes[] = {
    {"lha", ARCLHA_TYPE_LHA},
    {"zip", ARCLHA_TYPE_ZIP},
    {"arc", ARCLHA_TYPE_ARC},
    {"pak", ARCLHA_TYPE_PAK},
    {"arc-headers", ARCLHA_TYPE_NO_TRAILER},
};

}  // namespace

int CreateCommand(int argc, char** argv) {
    const char* typeName = nullptr;
    bool lh[3] = {};
    Arguments args;
    if (const int status = ParseArguments(
            argc, argv,
            {{"--type", nullptr, &typeName}, {"-lh5", &lh[0]}, {"-lh6", &lh[1]}, {"-lh7", &lh[2]}},
            &args);
        status != kExitOk)
        return status;
    if (typeName == nullptr) typeName = "lha";
    // The methods are LHA's: another type with one of them is a usage error.
    const int methods = lh[0] + lh[1] + lh[2];
    if (methods > 1 || (methods == 1 && std::strcmp(typeName, "lha") != 0)) return Usage();
    const char* archivePath = args.archive;
    const std::vector<std::string>& paths = args.rest;
    int32_t type = 0;
    for (const TypeName& known : kTypes) {
        if (std::strcmp(typeName, known.name) == 0) type = known.type;
    }
    if (type == 0) {
        ReportProblem("unknown archive type " + Quoted(typeName),
                      "the types are lha, zip, arc, pak and arc-headers");
        return Usage();
    }
    ArclhaProgressBlock block{};
    block.size = ARCLHA_PROGRESS_BLOCK_SIZE;
    ARCLHA_HANDLE handle = nullptr;
    int32_t r = ZipCreate(archivePath, type, &handle, &block);
    if (r != ARCLHA_OK) {
        ReportFailure("cannot create " + Quoted(archivePath), r);
        return kExitFailed;
    }
    const uint32_t method = MethodOption(lh);
    const int failures =
        AddPaths(handle, &block, 2, archivePath, paths, type == ARCLHA_TYPE_ZIP, false, method);
    if (PackAndClose(handle, nullptr, archivePath) != kExitOk) return kExitFailed;
    return failures == 0 ? kExitOk : kExitFailed;
}

}  // namespace tool
