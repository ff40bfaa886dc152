// The command line of one command: its options, the archive, and the names or paths after it.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace tool {

// An option a command takes: a flag ("-v": *set becomes true) or, with value, one that takes
// the next argument ("-w DIR": *value points at it; given twice, a usage error).
struct OptionSpec {
    const char* name;
    bool* set = nullptr;
    const char** value = nullptr;
};

struct Arguments {
    const char* archive = nullptr;  // the first argument that is no option
    std::vector<std::string> rest;  // the arguments after it, in order
};

// kExitOk, or the exit status of bad arguments (the usage printed): an option the command
// does not take, a missing value, no archive, or more than `maxRest` arguments after it.
// After "--" every argument is a name, also one that starts with '-'.
int ParseArguments(int argc, char** argv, std::initializer_list<OptionSpec> options, Arguments* out,
                   size_t maxRest = size_t(-1));

}  // namespace tool
