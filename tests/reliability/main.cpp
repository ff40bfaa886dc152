// The reliability tests, and the child process that some of them kill part-way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/test_hooks.h"
#include "reliability_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace reliability {
namespace {

namespace hooks = arclha::platform::testing;

std::string OwnPath() {
#ifdef _WIN32
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, n);
#else
    char path[4096];
    // readlink writes no terminating zero, so the string is built from the returned length; a
    // failure gives an empty path.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
#endif
}

// Runs this program with the arguments after its path; the child's exit code.
int RunChild(const std::string& arguments) {
    // The path is quoted so that one with spaces stays a single word of the command line.
    const std::string command = "\"" + OwnPath() + "\" " + arguments;
#ifdef _WIN32
    // Started directly rather than through cmd.exe: under a loaded Wine, cmd now and then
    // fails to start a program it has just run (exit 9009), which says nothing of the library.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessA takes its command line through a non-const pointer, hence a copy of its own
    // to pass.
    std::string line = command;
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &process) != 0;
        if (!started) Sleep(200);
    }
    if (!started) return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    // Stays -1 if the exit code cannot be read, which callers take for neither success nor a kill.
    DWORD code = DWORD(-1);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(code);
#else
    const int status = std::system(command.c_str());
    // system() returns a wait status, not the exit code: on Linux an exit of 77 arrives as 77 *
    // 256 = 19712, and WEXITSTATUS turns it back into 77.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::string Quoted(const fs::path& path) {
    return "\"" + LibraryPath(path) + "\"";
}

}  // namespace

void ArmKill(const char* kind, uint32_t nth) {
    if (std::strcmp(kind, "write") == 0)
        hooks::InjectFault(hooks::FaultKind::kWrite, nth, hooks::kKillProcess);
    if (std::strcmp(kind, "flush") == 0)
        hooks::InjectFault(hooks::FaultKind::kFlush, nth, hooks::kKillProcess);
    if (std::strcmp(kind, "rename") == 0)
        hooks::InjectFault(hooks::FaultKind::kRename, nth, hooks::kKillProcess);
}

int RunPackChild(const fs::path& archive, const std::string& kind, uint32_t nth) {
    return RunChild("--pack-child " + Quoted(archive) + " " + kind + " " + std::to_string(nth));
}

// The order of these arguments must match the argv positions that main hands to WriteChildMain.
int RunWriteChild(const std::string& scenario, const fs::path& archive, const fs::path& source,
                  const std::string& kind, uint32_t nth) {
    return RunChild("--write-child " + scenario + " " + Quoted(archive) + " " + Quoted(source) +
                    " " + kind + " " + std::to_string(nth));
}

// Each failing stage has its own exit code (2 open, 3 delete, 4 pack or close), so a caller
// expecting 0 or the kill code can tell where the child stopped.
int PackChildMain(const char* archive, const char* kind, const char* nth) {
    ARCLHA_HANDLE handle = nullptr;
    if (ZipOpen(archive, &handle, ARCLHA_OPEN_READ_WRITE, nullptr) != 0) return 2;
    uint8_t count[2] = {};
    ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr);
    // Counts down so that a deletion cannot shift the indexes still to come. With 40 entries it
    // deletes 39, 37, ... 1 and keeps the even ones; AfterPackChild in the tests mirrors this
    // choice.
    for (int i = int(GetLe(count, 2)) - 1; i >= 0; i -= 2) {
        if (ZipDeleteFile(handle, nullptr, uint16_t(i)) != 0) return 3;
    }
    // Armed only now, so that the kill falls in the pack and not in the open or the deletions.
    ArmKill(kind, uint32_t(std::strtoul(nth, nullptr, 10)));
    const int32_t packed = ZipPack(handle);
    // Disarmed before the close: once nth exceeds the pack's calls the child exits with 0, which
    // ends the caller's sweep.
    hooks::ClearFaults();
    const int32_t closed = ZipClose(handle);
    return packed == 0 && closed == 0 ? 0 : 4;
}

}  // namespace reliability

int main(int argc, char** argv) {
    // Checked before GoogleTest starts, so a child does its one job and runs no tests. The count
    // of 5 is the program, the flag and three values.
    if (argc == 5 && std::strcmp(argv[1], "--pack-child") == 0)
        return reliability::PackChildMain(argv[2], argv[3], argv[4]);
    if (argc == 7 && std::strcmp(argv[1], "--write-child") == 0)
        return reliability::WriteChildMain(argv[2], argv[3], argv[4], argv[5], argv[6]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
