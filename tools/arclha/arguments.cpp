/*
 * Sorts a command's arguments in one pass into options, the archive and the rest, writing each
 * option's result straight into the variable its OptionSpec points at.
 */
#include "arguments.h"

#include <cstring>

#include "commands.h"

namespace tool {

int ParseArguments(int argc, char** argv, std::initializer_list<OptionSpec> options, Arguments* out,
                   size_t maxRest) {
    bool optionsEnd = false;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnd && std::strcmp(arg, kEndOfOptions) == 0) {
            optionsEnd = true;
            continue;
        }
        const OptionSpec* taken = nullptr;
        if (!optionsEnd && IsOption(arg)) {
            for (const OptionSpec& option : options)
                if (std::strcmp(arg, option.name) == 0) taken = &option;
            if (taken == nullptr) return BadOption(arg);
            if (taken->value != nullptr) {
                // A non-null target means the option was already given, so callers must start it
                // at null. The next argument is taken whatever it looks like: "-w -f" yields the
                // value "-f".
                if (i + 1 >= argc || *taken->value != nullptr) return Usage();
                *taken->value = argv[++i];
            } else {
                *taken->set = true;
            }
        } else if (out->archive == nullptr) {
            out->archive = arg;
        } else {
            out->rest.emplace_back(arg);
        }
    }
    if (out->archive == nullptr || out->rest.size() > maxRest) return Usage();
    return kExitOk;
}

}  // namespace tool
