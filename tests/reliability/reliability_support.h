// What the reliability tests share: archives of stored entries, what a fresh open finds in
// a file, and a child process of this very program that packs an archive.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "api/extract_test_support.h"
#include "arclha.h"
#include "platform/test_hooks.h"

namespace reliability {

using namespace extract_test;

// A fault of the platform layer and the code the failed call reports: every kind a write
// path meets, with the codes of a full disk and of a bad medium for writes.
struct Fault {
    const char* name;
    arclha::platform::testing::FaultKind kind;
    uint32_t code;
};

inline constexpr Fault kFaults[] = {
    {"write (disk full)", arclha::platform::testing::FaultKind::kWrite, 112},
    {"write (media error)", arclha::platform::testing::FaultKind::kWrite, 29},
    {"seek", arclha::platform::testing::FaultKind::kSeek, 131},
    {"set end", arclha::platform::testing::FaultKind::kSetEnd, 112},
    {"flush", arclha::platform::testing::FaultKind::kFlush, 29},
    {"rename", arclha::platform::testing::FaultKind::kRename, 19},
    {"allocation", arclha::platform::testing::FaultKind::kAlloc, 0},
};

// Stored path -> bytes.
using Contents = std::map<std::string, Bytes>;

inline Contents ContentsOf(const std::vector<Entry>& entries) {
    Contents out;
    for (const Entry& e : entries) out[e.directory + e.name] = e.packed;
    return out;
}

// What a fresh, read-only open of the archive finds: every entry extracted. An entry that
// does not extract is recorded with "!" and its code, so that it never compares equal.
inline Contents FreshContents(const fs::path& archive, const TempDir& scratch) {
    Contents out;
    ARCLHA_HANDLE handle = nullptr;
    const int32_t opened = ZipOpen(LibraryPath(archive).c_str(), &handle, 0, nullptr);
    if (opened != 0) {
        out["! open"] = Bytes{uint8_t(opened & 0xFF)};
        return out;
    }
    uint8_t count[2] = {};
    ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, count, 2, nullptr);
    const std::string folder = LibraryPath(scratch.path());
    for (uint16_t i = 0; i < GetLe(count, 2); ++i) {
        std::vector<uint8_t> record(0xFFFF);
        ZipGetFileInfo(handle, nullptr, nullptr, i, ARCLHA_FILE_RECORD, record.data(),
                       uint16_t(record.size()), nullptr);
        const std::string path =
            std::string(reinterpret_cast<const char*>(record.data() + ARCLHA_INFO_DIRECTORY)) +
            reinterpret_cast<const char*>(record.data() + ARCLHA_INFO_NAME);
        const int32_t r = ZipExtractFile(handle, nullptr, i, folder.c_str(), "x.bin", 0, nullptr);
        if (r == 0) {
            out[path] = ReadAll(scratch / "x.bin");
        } else {
            out["! " + path] = Bytes{uint8_t(r & 0xFF)};
        }
        std::error_code ignored;
        fs::remove(scratch / "x.bin", ignored);
    }
    ZipClose(handle);
    return out;
}

// The names in the folder (a pack leaves no temporary file behind).
inline std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs this program as a child that opens the archive, deletes every second entry and
// packs, with the fault `kind` ("write", "flush", "rename" or "none") set to kill it at its
// nth call. The child's exit code (77 when killed).
int RunPackChild(const fs::path& archive, const std::string& kind, uint32_t nth);
// The child's side, called from main.
int PackChildMain(const char* archive, const char* kind, const char* nth);
// Arms the fault of `kind` ("write", "flush" or "rename"; anything else arms nothing) to kill
// this process at its nth call.
void ArmKill(const char* kind, uint32_t nth);

// Runs this program as a child that carries out a writing scenario on the archive ("add" of
// the source, "rename" of the first entry to a longer name, "create-lha", "create-zip" or
// "create-arc" over it with the source added) and packs, with the fault `kind` set to kill
// it at its nth call ("none": unharmed). The child's exit code (77 when killed).
int RunWriteChild(const std::string& scenario, const fs::path& archive, const fs::path& source,
                  const std::string& kind, uint32_t nth);
int WriteChildMain(const char* scenario, const char* archive, const char* source, const char* kind,
                   const char* nth);

}  // namespace reliability
