// arclha c [--type lha|zip|arc|pak] ARCHIVE: creates a new, empty archive (replacing any
// file of that name).
#include <cstdio>
#include <cstring>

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
    if (argc > 1) {
        std::fprintf(stderr, "arclha: adding files is not available in this build\n");
        return kExitUsage;
    }
    int32_t type = 0;
    for (const TypeName& known : kTypes) {
        if (std::strcmp(typeName, known.name) == 0) type = known.type;
    }
    if (type == 0) {
        std::fprintf(stderr, "arclha: unknown archive type '%s' (lha, zip, arc or pak)\n",
                     EscapeName(typeName).c_str());
        return kExitUsage;
    }
    const char* archivePath = argv[0];
    const int32_t r = ZipCreate(archivePath, type, nullptr, nullptr);
    if (r == ARCLHA_INVALID_PARAMETER && type != ARCLHA_TYPE_LHA) {
        std::fprintf(stderr, "arclha: %s: %s archives cannot be written by this build\n",
                     EscapeName(archivePath).c_str(), typeName);
        return kExitFailed;
    }
    if (r != ARCLHA_OK) {
        ReportFailure(archivePath, r);
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace tool
