// The commands of the arclha host: one file per command, dispatched from main.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "arclha.h"

namespace tool {

// A command gets the arguments after its name, without the options main takes (-q); it
// returns the process's exit status (0 success, 1 failure, 2 bad arguments).
using CommandMain = int (*)(int argc, char** argv);

struct Command {
    const char* name;
    const char* arguments;  // shown in the usage text
    const char* summary;
    CommandMain run;
};

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int ListCommand(int argc, char** argv);
int FullListCommand(int argc, char** argv);
int PrintCommand(int argc, char** argv);
int UpdateCommand(int argc, char** argv);
int ExtractCommand(int argc, char** argv);
int ExtractFlatCommand(int argc, char** argv);
int TestCommand(int argc, char** argv);
int AddCommand(int argc, char** argv);
int DeleteCommand(int argc, char** argv);
int CreateCommand(int argc, char** argv);

// Adds the files and folders (walked) to the open archive, printing what it does; folders
// become entries of their own with recordFolders (ZIP). An entry of the same stored path is
// replaced; with onlyNewer only by a file newer than it. The number of paths that failed or
// were skipped for a fault.
int AddPaths(ARCLHA_HANDLE handle, ArclhaProgressBlock* block, uint32_t headerLevel,
             const char* archivePath, const std::vector<std::string>& paths, bool recordFolders,
             bool onlyNewer = false, uint32_t method = ARCLHA_METHOD_DEFAULT);

// The method of the -lh5, -lh6 and -lh7 options (lh: which are given; at most one), the
// default method when none is.
uint32_t MethodOption(const bool lh[3]);

// The end of a command's options: after "--" every argument is a name, also one that
// starts with '-'.
constexpr char kEndOfOptions[] = "--";
// True for an argument of the form of an option: '-' and more ("-" alone is a name).
bool IsOption(const char* arg);

// Prints the usage text (every command, its arguments and the options).
void PrintUsage(std::FILE* out);
// Prints the usage text to stderr and returns kExitUsage.
int Usage();
// Names an option the command does not take, prints the usage to stderr and returns
// kExitUsage.
int BadOption(const char* option);

}  // namespace tool
