// libFuzzer target for extraction: the input is an archive file; every entry is extracted
// into a folder of its own, once with its stored path and once flat under a fixed name.
// Beside the sanitizers' checks: nothing may appear outside that folder, and a failed
// extraction leaves nothing behind in it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "arclha.h"

namespace {

namespace fs = std::filesystem;

// Bombs are cut here: every entry still decodes this far.
constexpr int32_t kMaxExtract = 1 << 20;
constexpr uint16_t kMaxEntries = 32;

struct Workspace {
    fs::path root;  // holds the archive and dest, nothing else
    fs::path archive;
    fs::path dest;
    std::string destText;
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

void MakeWorkspace(Workspace& w) {
    std::error_code error;
    fs::path base =
        fs::exists("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::random_device seed;
    w.root = base / ("arclha-fuzz-extract-" + std::to_string(seed()));
    w.archive = w.root / "input.lzh";
    w.dest = w.root / "dest";
    fs::create_directories(w.dest);
    w.destText = w.dest.string();
}

Workspace& Space() {
    static Workspace w;
    if (w.root.empty()) MakeWorkspace(w);
    return w;
}

[[noreturn]] void Fail(const char* what, const fs::path& path) {
    std::fprintf(stderr, "fuzz_extract: %s: %s\n", what, path.string().c_str());
    std::abort();
}

void CheckAndClear(const Workspace& w, bool mayHoldOutput) {
    for (auto& item : fs::directory_iterator(w.root))
        if (item.path() != w.archive && item.path() != w.dest) Fail("written outside", item.path());
    for (auto& item : fs::directory_iterator(w.dest)) {
        if (!mayHoldOutput) Fail("left behind by a failed extraction", item.path());
        std::error_code ignored;
        fs::permissions(item.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(item.path(), ignored);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LHA_SetMaxExtractSize(kMaxExtract);
    Space();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Workspace& w = Space();
    {
        std::ofstream out(w.archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    ARCLHA_HANDLE handle = nullptr;
    if (ZipOpen(w.archive.string().c_str(), &handle, 0, nullptr) != ARCLHA_OK) return 0;
    uint8_t count[2] = {0, 0};
    ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr);
    const uint16_t entries = uint16_t(count[0] | count[1] << 8);
    for (uint16_t i = 0; i < entries && i < kMaxEntries; ++i) {
        for (uint32_t usePaths : {1u, 0u}) {
            int32_t r = ZipExtractFile(handle, nullptr, i, w.destText.c_str(),
                                       usePaths ? nullptr : "out.bin", usePaths, nullptr);
            CheckAndClear(w, r == ARCLHA_OK);
        }
    }
    ZipClose(handle);
    return 0;
}
