// Running peer programs from the interop tests: a shell command's exit status and output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace interop {

struct ShellRun {
    int status = -1;  // the exit status; -1 when the command did not exit normally
    std::string output;
};

// Runs the command with no input, its standard error joined to its output.
inline ShellRun Shell(const std::string& command) {
    ShellRun run;
    FILE* pipe = popen((command + " 2>&1 </dev/null").c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline bool HaveProgram(const char* name) {
    return Shell(std::string("command -v ") + name + " >/dev/null").status == 0;
}

// A path as one shell word.
inline std::string Quote(const std::filesystem::path& path) {
    std::string quoted = "'";
    for (char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace interop
