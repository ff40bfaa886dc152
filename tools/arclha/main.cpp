// arclha: a command-line host of the library. It uses nothing but the public header.
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace tool {

int DeleteCommand(int argc, char** argv);  // cmd_delete.cpp
int CreateCommand(int argc, char** argv);  // cmd_create.cpp
int AddCommand(int argc, char** argv);     // cmd_add.cpp

namespace {

// Further commands slot in here, each in a file of its own.
constexpr Command kCommands[] = {
    {"l", "ARCHIVE", "list the entries of an archive", ListCommand},
    {"x", "ARCHIVE [NAMES] [-w DIR]", "extract with stored paths", ExtractCommand},
    {"e", "ARCHIVE [NAMES] [-w DIR]", "extract without paths", ExtractFlatCommand},
    {"t", "ARCHIVE", "check every entry", TestCommand},
    {"a", "ARCHIVE PATHS [-h0|-h1|-h2]", "add files and folders, then pack", AddCommand},
    {"d", "ARCHIVE NAMES", "delete entries and pack the archive", DeleteCommand},
    {"c", "[--type TYPE] ARCHIVE [PATHS]", "create an archive (lha zip arc pak arc-headers)",
     CreateCommand},
};

}  // namespace

int Usage() {
    std::fprintf(stderr, "usage: arclha COMMAND ARCHIVE [ARGUMENTS]\ncommands:\n");
    for (const Command& command : kCommands) {
        std::fprintf(stderr, "  %s %-24s %s\n", command.name, command.arguments, command.summary);
    }
    return kExitUsage;
}

}  // namespace tool

int main(int argc, char** argv) {
    if (argc < 2) return tool::Usage();
    for (const tool::Command& command : tool::kCommands) {
        if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "arclha: unknown command '%s'\n", argv[1]);
    return tool::Usage();
}
