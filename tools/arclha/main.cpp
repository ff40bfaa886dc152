// arclha: a command-line host of the library. It uses nothing but the public header.
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "messages.h"

namespace tool {
namespace {

// Further commands slot in here, each in a file of its own.
constexpr Command kCommands[] = {
    {"l", "[-v] ARCHIVE [NAMES]", "list the entries of an archive", ListCommand},
    {"v", "ARCHIVE [NAMES]", "list with the attributes (as l -v)", FullListCommand},
    {"x", "ARCHIVE [NAMES] [-w DIR] [-f]", "extract with stored paths", ExtractCommand},
    {"e", "ARCHIVE [NAMES] [-w DIR] [-f]", "extract without paths", ExtractFlatCommand},
    {"p", "ARCHIVE [NAMES]", "write the entries' contents to standard output", PrintCommand},
    {"t", "ARCHIVE [NAMES]", "check every entry", TestCommand},
    {"a", "ARCHIVE PATHS [-h0|-h1|-h2]", "add files and folders (replacing), then pack",
     AddCommand},
    {"u", "ARCHIVE PATHS [-h0|-h1|-h2]", "add only files newer than their entries, then pack",
     UpdateCommand},
    {"d", "ARCHIVE NAMES", "delete entries and pack the archive", DeleteCommand},
    {"c", "[--type TYPE] ARCHIVE [PATHS]", "create an archive, add the paths and pack it",
     CreateCommand},
};

// PrintUsage writes this with fputs, not as a format, so a percent sign here would need no
// doubling.
constexpr char kOptions[] =
    "names: an entry's stored path, '/' or '\\' between its parts, letters A-Z in any\n"
    "  case; '*' matches any run of characters (also '/'), '?' one character; x and e\n"
    "  also match an entry by its name alone. A name that matches nothing fails (status 1).\n"
    "options:\n"
    "  -q            no progress bars and no per-file messages (errors are still shown)\n"
    "  -v            l: also show each entry's attributes as letters, '-' where unset:\n"
    "                R read-only, H hidden, S system, V volume label, D folder, A archive;\n"
    "                other bits follow in hex (\"-----A+0100\")\n"
    "  -w DIR        x, e: extract into DIR (made when missing), not the current folder\n"
    "  -f            x, e: overwrite existing files (otherwise each is skipped, named on\n"
    "                stderr, and the status is 1)\n"
    "  -h0|-h1|-h2   a, u: the header level of the new entries (default -h2)\n"
    "  -lh5|-lh6|-lh7  a, u, c (lha): the method of the new entries, an 8, 32 or 64 KiB\n"
    "                window (default -lh5)\n"
    "  --type TYPE   c: lha (default), zip, arc, pak or arc-headers\n"
    "  --            the arguments after it are names, also those starting with '-'\n"
    "  -h, --help    show this text\n"
    "  --version     show the version\n"
    "an archive that ends inside an entry or a header is reported as cut short (truncated)\n"
    "after the entries that could be read; l, v, t, x, e and p then end with status 1,\n"
    "and a, u and d change nothing.\n"
    "exit status: 0 success, 1 failure, 2 bad arguments\n";

// Applied to the first remaining argument only: "-h" or "help" after a command's name is passed on
// to that command.
bool IsHelp(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 ||
           std::strcmp(arg, "help") == 0;
}

}  // namespace

// The second character is looked at only once the first is known to be '-', so an empty argument
// is not read past its end; it counts as a name.
bool IsOption(const char* arg) {
    return arg[0] == '-' && arg[1] != 0;
}

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: arclha [-q] COMMAND ARGUMENTS\n"
                 "       arclha --help | --version\n"
                 "commands:\n");
    // The table's order is the order in the usage text. The longest arguments text has 29
    // characters and the column 31; a longer one would push its summary to the right, not be cut.
    for (const Command& command : kCommands) {
        std::fprintf(out, "  %s %-31s %s\n", command.name, command.arguments, command.summary);
    }
    std::fputs(kOptions, out);
}

int Usage() {
    PrintUsage(stderr);
    return kExitUsage;
}

// Returns the usage status, so a command can return this call's result directly.
int BadOption(const char* option) {
    std::fprintf(stderr, "arclha: unknown option %s\n", Quoted(option).c_str());
    return Usage();
}

}  // namespace tool

int main(int argc, char** argv) {
    // -q may stand anywhere before "--"; the commands never see it. --help there as well.
    std::vector<char*> args;
    // Cleared by "--" and not set again. In "arclha -q d x.lzh -- -q" the first -q silences the
    // messages and is dropped, while the second is kept as the name of an entry to delete.
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        // The "--" itself is not skipped but falls through to push_back, because the command needs
        // it to know where its own options end.
        if (options && std::strcmp(argv[i], tool::kEndOfOptions) == 0) options = false;
        if (options && std::strcmp(argv[i], "-q") == 0) {
            tool::SetQuiet(true);
            continue;
        }
        // Returns before any command is looked up, so a command line with --help in it changes no
        // archive.
        if (options && std::strcmp(argv[i], "--help") == 0) {
            tool::PrintUsage(stdout);
            return tool::kExitOk;
        }
        args.push_back(argv[i]);
    }
    // Has to precede the uses of args[0] below; a lone "-q" leaves the list empty and ends here.
    if (args.empty()) return tool::Usage();
    if (tool::IsHelp(args[0])) {
        tool::PrintUsage(stdout);
        return tool::kExitOk;
    }
    if (std::strcmp(args[0], "--version") == 0) {
        std::printf("arclha %s\n", ARCLHA_VERSION);
        return tool::kExitOk;
    }
    args.push_back(nullptr);  // argv's own terminator, for commands that look for it
    // Leaves out the command's name and the null just added. For d, x.lzh, -- and -q the vector
    // has 5 elements, so the command gets a count of 3 and a pointer to x.lzh.
    const int count = int(args.size()) - 2;
    for (const tool::Command& command : tool::kCommands) {
        if (std::strcmp(args[0], command.name) == 0) return command.run(count, args.data() + 1);
    }
    // Reached only when no command matched. Both this and the unknown command end with the usage
    // text and status 2.
    if (tool::IsOption(args[0])) return tool::BadOption(args[0]);
    std::fprintf(stderr, "arclha: unknown command %s\n", tool::Quoted(args[0]).c_str());
    return tool::Usage();
}
