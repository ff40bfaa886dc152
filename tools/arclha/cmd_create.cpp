// arclha c [--type lha|zip|arc|pak|arc-headers] ARCHIVE [PATH...]: creates a new archive
// (replacing any file of that name), adds the paths (folders are walked; on ZIP they become
// entries of their own) and packs it. A file the type cannot hold is named and skipped, and
// the exit status says so.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arclha.h"
#include "commands.h"
#include "messages.h"
#include "text.h"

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
    const char* typeName = "lha";
    if (argc >= 2 && std::strcmp(argv[0], "--type") == 0) {
        typeName = argv[1];
        argc -= 2;
        argv += 2;
    }
    if (argc < 1) return Usage();
    int32_t type = 0;
    for (const TypeName& known : kTypes) {
        if (std::strcmp(typeName, known.name) == 0) type = known.type;
    }
    if (type == 0) {
        std::fprintf(stderr,
                     "arclha: unknown archive type '%s' (lha, zip, arc, pak or arc-headers)\n",
                     EscapeName(typeName).c_str());
        return kExitUsage;
    }
    const char* archivePath = argv[0];
    const std::vector<std::string> paths(argv + 1, argv + argc);
    ArclhaProgressBlock block{};
    block.size = ARCLHA_PROGRESS_BLOCK_SIZE;
    ARCLHA_HANDLE handle = nullptr;
    int32_t r = ZipCreate(archivePath, type, &handle, &block);
    if (r != ARCLHA_OK) {
        ReportFailure(archivePath, r);
        return kExitFailed;
    }
    const int failures = AddPaths(handle, &block, 2, archivePath, paths, type == ARCLHA_TYPE_ZIP);
    r = ZipPack(handle);
    const int32_t closed = ZipClose(handle);
    if (r == ARCLHA_OK) r = closed;
    if (r != ARCLHA_OK) {
        ReportFailure(archivePath, r);
        return kExitFailed;
    }
    return failures == 0 ? kExitOk : kExitFailed;
}

}  // namespace tool
