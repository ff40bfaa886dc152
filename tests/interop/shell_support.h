// Running peer programs from the interop tests: a shell command's exit status and output.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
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

// The peers a test runs, as ASSERT_TRUE(PeersInstalled({...})) takes them. The setup
// installs every one, so a missing peer is a broken machine: the test fails naming it
// instead of passing on what it never checked.
inline ::testing::AssertionResult PeersInstalled(std::initializer_list<const char*> names) {
    std::string missing;
    for (const char* name : names) {
        if (!HaveProgram(name)) missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    if (missing.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "peer not installed (not on PATH): " << missing;
}

// A path as one shell word.
inline std::string Quote(const std::filesystem::path& path) {
    std::string quoted = "'";
    for (char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace interop
